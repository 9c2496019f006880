// Runs an outside checker (tshark, node) without a shell and collects what it prints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace codec_checks {

struct RunResult {
  int exit_code = -1;  // -1 when the program could not start, was killed or timed out
  std::string out;
  std::string err;
};

// The full path of `name` found on PATH, or none.
std::optional<std::string> find_program(const std::string& name);

// Runs argv[0] (a path) with the arguments; the child is killed after `limit`.
RunResult run_program(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// A fresh private directory under the system temp dir, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const noexcept { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace codec_checks
