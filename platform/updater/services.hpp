// The self-update service ("plugin:updater|…") and the process service
// ("plugin:process|…") as the shell's page services.
//
//   updater|check                        -> null or {rid, currentVersion, version, date, body}
//   updater|download {rid, onEvent}      -> null once the package is downloaded and verified
//   updater|install {rid}                -> null once it is in the program's place
//   updater|download_and_install {rid, onEvent}
//   resources|close {rid}                drops the update's handle and stops its download
//   process|exit {code}                  leaves the event loop with that status
//   process|restart                      replaces the process with the program; answers only a failure
// Progress on onEvent: {"event":"Started","data":{"contentLength"?}},
// {"event":"Progress","data":{"chunkLength"}}, {"event":"Finished"}.
#pragma once

#include <memory>

#include "platform/base/result.hpp"
#include "platform/shell/api.hpp"
#include "platform/updater/process.hpp"
#include "platform/updater/updater.hpp"

namespace platform::updater {

// Long work runs on the runtime's threads for blocking work, never on the UI
// thread or a loop; tests may run it inline.
using JobRunner = std::function<void(std::function<void()>)>;
JobRunner runtime_jobs();

// The handlers themselves, for the shell and for tests. The update's handle is a
// resource of the page's, so the resources service closes it.
struct UpdateServices {
  shell::ServiceHandler updater;
  shell::ServiceHandler resources;
};
UpdateServices update_services(std::shared_ptr<const Updater> updater, JobRunner run_job = runtime_jobs());
shell::ServiceHandler process_service(std::shared_ptr<ProcessControl> process);

shell::Json download_event_json(const DownloadEvent& event);

}  // namespace platform::updater
