// Restarts itself through the process service until it has run N times; each
// run appends its process id to the count file. Usage: probe <count file> <N>.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/shell/api.hpp"
#include "platform/updater/loop_app_fake.hpp"
#include "platform/updater/services.hpp"

namespace {

using namespace platform;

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
  auto app = std::make_shared<updater::testing::LoopApp>();
  auto answer = std::make_shared<Answer>();
  // Answers only when the program did not start again.
  updater::process_service(*process)(shell::ServiceCall{"restart", shell::Json::object(), "main", answer, {}, app});
  std::fprintf(stderr, "restart failed: %s\n", answer->error.c_str());
  return app->exits.empty() ? 66 : 67;
}
