// Which of the shell's own page services a window's page may call. The
// program's own commands are outside this check. Only the resolved outcome of
// the grant is modelled: the service commands it allows and the windows it
// covers; the services' full permission catalogues are theirs, not ours.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnwick_config {

struct ServiceGrant {
  std::string_view service;                    // "window"
  std::span<const std::string_view> commands;  // sorted: "center", "set_size", …
};

struct PagePermissions {
  std::span<const std::string_view> windows;  // labels the grant covers
  std::span<const ServiceGrant> services;     // sorted by service
};

// The grant compiled into the program.
const PagePermissions& page_permissions();

// True if a page of the window `window_label` may call `service_command`, given
// as the page sends it ("plugin:window|center"). Remote pages get nothing.
bool is_allowed(const PagePermissions& permissions, std::string_view window_label, std::string_view service_command,
                bool local_page = true);
bool is_allowed(std::string_view window_label, std::string_view service_command, bool local_page = true);

std::size_t allowed_command_count(const PagePermissions& permissions);

}  // namespace tarnwick_config
