// The one application state that every command shares: seven cells, each its
// own async mutex. Commands lock cells one after another and never wait on one
// cell while holding another.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/native/adapter_state.hpp"
#include "app/native/enip_client.hpp"
#include "app/native/scanner_control.hpp"
#include "app/native/scanner_tasks.hpp"
#include "app/native/sim_device.hpp"
#include "app/native/sim_points.hpp"
#include "platform/runtime/mutex.hpp"
#include "zel_enip/types/types.hpp"

namespace tarnwick_lib {

namespace rt = platform::rt;

struct ScannerState {
  rt::Cell<std::optional<EnipClient>> client;
  // The settings of the current or last connection.
  rt::Cell<std::optional<zel_enip::types::EnipConfig>> current_config;
  // Beside the cells: lets connect and disconnect end a stuck exchange
  // instead of waiting behind it.
  std::shared_ptr<ScannerControl> control = std::make_shared<ScannerControl>();
};

struct AppState {
  ScannerState scanner;
  rt::Cell<AdapterServerState> adapter;
  rt::Cell<std::optional<EnipSimDevice>> sim_device;
  rt::Cell<std::vector<SimPointDef>> sim_points;
  rt::Cell<ScannerTasks> scanner_tasks;
  rt::Cell<std::optional<IoState>> io;
};

using AppStatePtr = std::shared_ptr<AppState>;

// Every cell empty, in field order. Created once by run(); tests make their own.
AppStatePtr make_app_state();

}  // namespace tarnwick_lib
