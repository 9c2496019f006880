// A scanner session that the device ended: the page hears of it at once
// ("enip://session-lost"), and the session is taken out as disconnect takes
// it, unless a later connect has replaced it meanwhile.
//
// Locks: scanner.client, then io (the session's I/O ended), one at a time.
#pragma once

#include <memory>

#include "app/native/app_state.hpp"
#include "platform/shell/api.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"

namespace tarnwick_lib::scanner {

// The hook connect installs on the session whose stop is `session`.
zel_enip::client::LostHook session_lost_hook(std::shared_ptr<platform::shell::AppHandle> app,
                                             std::weak_ptr<AppState> state,
                                             std::shared_ptr<zel_enip::client::SessionStop> session);

// Takes the session whose stop is `session` out of scanner.client and ends the
// I/O connection: true then; false when that session is no longer installed.
rt::Task<bool> end_lost_session(AppStatePtr state, std::shared_ptr<zel_enip::client::SessionStop> session);

}  // namespace tarnwick_lib::scanner
