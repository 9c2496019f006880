// Restarts itself through the process service until it has run N times; each
// run appends its process id to the count file. Usage: probe <count file> <N>.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/shell/api.hpp"
#include "platform/updater/services.hpp"

namespace {

using namespace platform;

// Stands in for the shell: "leaving the loop" is remembered.
class LoopApp final : public shell::AppHandle {
 public:
  bool left = false;
  void emit(std::string_view, shell::Json) override {}
  bool has_window(std::string_view) override { return false; }
  Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  Result<void> focus_window(std::string_view) override { return {}; }
  Result<void> close_window(std::string_view) override { return {}; }
  Result<void> set_window_size_px(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
  Result<void> center_window(std::string_view) override { return {}; }
  std::optional<shell::MonitorInfo> primary_monitor() override { return std::nullopt; }
  Result<void> exit_loop(int) override {
    left = true;
    return {};
  }
};

class Answer final : public shell::Responder {
 public:
  std::string error;
  void resolve(shell::Json) override {}
  void reject(std::string e) override { error = std::move(e); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string file = argv[1];
  const int wanted = std::atoi(argv[2]);
  {
    std::ofstream(file, std::ios::app) << ::getpid() << "\n";
  }
  std::ifstream in(file);
  int runs = 0;
  for (std::string line; std::getline(in, line);) ++runs;
  if (runs >= wanted) return 0;

  auto process = updater::ProcessControl::of_this_process();
  if (!process) return 65;
  auto app = std::make_shared<LoopApp>();
  auto answer = std::make_shared<Answer>();
  updater::process_service(*process)(shell::ServiceCall{"restart", shell::Json::object(), "main", answer, {}, app});
  if (!answer->error.empty() || !app->left || !(*process)->restart_requested()) {
    std::fprintf(stderr, "restart refused: %s\n", answer->error.c_str());
    return 66;
  }
  auto error = (*process)->exec();
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 67;
}
