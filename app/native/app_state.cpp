/*
 * Builds a fresh AppState and gives each of its seven cells a new empty value, in field order; the
 * scanner's control comes from its member initializer instead.
 */
#include "app/native/app_state.hpp"

namespace tarnwick_lib {

AppStatePtr make_app_state() {
  auto state = std::make_shared<AppState>();
  state->scanner.client = rt::make_cell<std::optional<EnipClient>>();
  state->scanner.current_config = rt::make_cell<std::optional<zel_enip::types::EnipConfig>>();
  state->adapter = rt::make_cell<AdapterServerState>();
  state->sim_device = rt::make_cell<std::optional<EnipSimDevice>>();
  state->sim_points = rt::make_cell<std::vector<SimPointDef>>();
  state->scanner_tasks = rt::make_cell<ScannerTasks>();
  state->io = rt::make_cell<std::optional<IoState>>();
  return state;
}

}  // namespace tarnwick_lib
