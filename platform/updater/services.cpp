/*
 * Adapts Updater and ProcessControl to the shell's command handlers. UpdaterService gives each
 * offer found by check a numeric handle (rid) and keeps the offer, its staged package and a stop
 * source under one mutex; the network and disk work runs through the JobRunner. A busy flag admits
 * one download or install at a time, and close requests a stop and drops the entry, so a later
 * step finds it gone and fails as cancelled. process_service answers exit by leaving the app's
 * loop and restart by exec'ing the program, replying only when that fails.
 */
#include "platform/updater/services.hpp"

#include <map>
#include <mutex>
#include <stop_token>

#include <asio/post.hpp>

#include "platform/runtime/runtime.hpp"

namespace platform::updater {

namespace {

using shell::Json;
using shell::ServiceCall;

// Accepts only non-negative integers: -1, 2.5, a string or a missing key give nullopt, 3 gives 3.
std::optional<std::uint64_t> unsigned_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
    return std::nullopt;
  return it->get<std::uint64_t>();
}

// The offers the page holds handles of, and the package each has staged.
class UpdaterService : public std::enable_shared_from_this<UpdaterService> {
 public:
  UpdaterService(std::shared_ptr<const Updater> updater, JobRunner run_job)
      : updater_(std::move(updater)), run_job_(std::move(run_job)) {}

  void handle(ServiceCall call) {
    if (call.command == "check") {
      // check needs no handle and ignores the busy flag; it still leaves the calling thread
      // because it does network I/O.
      run_job_([self = shared_from_this(), call = std::move(call)] { self->check(call); });
      return;
    }
    // download_and_install sets both flags and runs both steps in one job.
    const bool download = call.command == "download" || call.command == "download_and_install";
    const bool install = call.command == "install" || call.command == "download_and_install";
    if (!download && !install) {
      call.responder->reject("Command plugin:updater|" + call.command + " not found");
      return;
    }
    auto rid = unsigned_arg(call.args, "rid");
    // The handle can still be closed before the job runs; download_install looks it up again under
    // the lock.
    if (!rid || !known(*rid)) {
      call.responder->reject("no update with this handle: check for an update first");
      return;
    }
    std::optional<std::uint64_t> channel = unsigned_arg(call.args, "onEvent");
    // Only downloads report progress, so install alone needs no channel.
    if (download && !channel) {
      call.responder->reject("invalid args `onEvent` for command `" + call.command + "`: expected a channel");
      return;
    }
    // exchange returns the previous value, so of concurrent calls only the first sees false and
    // proceeds; the job clears it when done.
    if (busy_.exchange(true)) {
      call.responder->reject("an update is already being downloaded or installed");
      return;
    }
    run_job_([self = shared_from_this(), call = std::move(call), rid = *rid, channel, download, install] {
      auto result = self->download_install(call, rid, channel, download, install);
      // Cleared before answering, so a page that reacts to the answer can start the next step at
      // once.
      self->busy_.store(false);
      if (result) {
        call.responder->resolve(nullptr);
      } else {
        call.responder->reject(result.error().chain());
      }
    });
  }

  // The page dropped the update's handle: its download stops and nothing of it is installed.
  void close(const ServiceCall& call) {
    auto rid = unsigned_arg(call.args, "rid");
    {
      std::lock_guard lock(mutex_);
      // A missing or invalid rid maps to end(), so both get the same rejection.
      auto it = rid ? offers_.find(*rid) : offers_.end();
      if (it == offers_.end()) {
        call.responder->reject("resource id " + (rid ? std::to_string(*rid) : std::string("?")) + " is invalid");
        return;
      }
      // A running download holds a token sharing this source's state, so it still sees the stop
      // after the entry is erased.
      it->second.stop.request_stop();
      offers_.erase(it);
    }
    call.responder->resolve(nullptr);
  }

 private:
  bool known(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return offers_.count(rid) != 0;
  }

  void check(const ServiceCall& call) {
    auto offer = updater_->check();
    if (!offer) {
      call.responder->reject(offer.error().chain());
      return;
    }
    if (!*offer) {
      call.responder->resolve(nullptr);
      return;
    }
    std::uint64_t rid;
    {
      std::lock_guard lock(mutex_);
      // Handles start at 1 and only grow, so a closed handle is never reused.
      rid = next_rid_++;
      offers_[rid].offer = **offer;
    }
    const auto& o = **offer;
    Json answer{{"rid", rid}, {"currentVersion", updater_->settings().current_version}, {"version", o.version}};
    // An empty pub_date becomes JSON null.
    answer["date"] = o.pub_date.empty() ? Json(nullptr) : Json(o.pub_date);
    answer["body"] = o.notes;
    call.responder->resolve(std::move(answer));
  }

  Result<void> download_install(const ServiceCall& call, std::uint64_t rid, std::optional<std::uint64_t> channel,
                                bool download, bool install) {
    const char* const cancelled = "the update was cancelled";
    UpdateOffer offer;
    std::optional<StagedPackage> staged;
    std::stop_token stop;
    {
      std::lock_guard lock(mutex_);
      auto it = offers_.find(rid);
      if (it == offers_.end()) return fail(cancelled);
      offer = it->second.offer;
      stop = it->second.stop.get_token();
      // Install alone takes the package staged by an earlier download; a download resets any
      // earlier one, whose destructor discards its file.
      if (!download) staged = std::move(it->second.staged);
      it->second.staged.reset();
    }
    if (download) {
      auto fetched = updater_->download(
          offer, [&](const DownloadEvent& e) { call.send(*channel, download_event_json(e)); }, stop);
      if (!fetched) return fetched.error();
      staged = std::move(*fetched);
    }
    // Install without an earlier download on this handle has nothing to install.
    if (!staged) return fail("the update has not been downloaded");
    // A close during the download ends here; the staged package is discarded when it leaves scope.
    if (stop.stop_requested()) return fail(cancelled);
    // A download-only call stores the package back under its handle for a later install, unless
    // the handle was closed meanwhile.
    if (!install) {
      std::lock_guard lock(mutex_);
      auto it = offers_.find(rid);
      if (it == offers_.end()) return fail(cancelled);
      it->second.staged = std::move(staged);
      return {};
    }
    return updater_->install(std::move(*staged));
  }

  // One offer per handle; staged holds the verified package between a download and an install.
  struct Entry {
    UpdateOffer offer;
    std::optional<StagedPackage> staged;
    std::stop_source stop;
  };
  std::shared_ptr<const Updater> updater_;
  JobRunner run_job_;
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> offers_;
  std::uint64_t next_rid_ = 1;
  // True from a download or install being admitted until its job finishes.
  std::atomic<bool> busy_{false};
};

}  // namespace

JobRunner runtime_jobs() {
  // Hands each job to the runtime's pool for blocking work.
  return [](std::function<void()> job) { rt::post_blocking(std::move(job)); };
}

Json download_event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started: {
      Json data = Json::object();
      // contentLength appears only when the server sent a length.
      if (event.length) data["contentLength"] = *event.length;
      return Json{{"event", "Started"}, {"data", std::move(data)}};
    }
    case DownloadEvent::Kind::Progress:
      return Json{{"event", "Progress"}, {"data", {{"chunkLength", event.length.value_or(0)}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  // Finished, and any value outside the enum, end up here.
  return Json{{"event", "Finished"}};
}

UpdateServices update_services(std::shared_ptr<const Updater> updater, JobRunner run_job) {
  auto service = std::make_shared<UpdaterService>(std::move(updater), std::move(run_job));
  return {[service](ServiceCall call) { service->handle(std::move(call)); },
          [service](ServiceCall call) {
            // The resources handler knows only close; every other command is refused.
            if (call.command == "close") {
              service->close(call);
            } else {
              call.responder->reject("Command plugin:resources|" + call.command + " not found");
            }
          }};
}

shell::ServiceHandler process_service(std::shared_ptr<ProcessControl> process) {
  return [process](ServiceCall call) {
    if (call.command == "exit") {
      int code = 0;
      // The exit code defaults to 0 when absent or not an integer.
      if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) code = it->get<int>();
      auto left = call.app->exit_loop(code);
      if (left) {
        call.responder->resolve(nullptr);
      } else {
        call.responder->reject(left.error().message());
      }
      return;
    }
    if (call.command != "restart") {
      call.responder->reject("Command plugin:process|" + call.command + " not found");
      return;
    }
    // A missing or non-executable program is reported without attempting exec; on success exec
    // never returns, so the only reply is its failure.
    if (auto ready = process->check_restartable(); !ready) {
      call.responder->reject(ready.error().message());
      return;
    }
    // In place, while the windows still stand: the loop is never left for an
    // image that does not start, and the page hears why it did not.
    call.responder->reject(process->exec().message());
  };
}

}  // namespace platform::updater
