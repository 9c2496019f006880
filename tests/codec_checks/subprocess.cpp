/*
 * Helpers for running an outside program from tests. find_program looks a name up in PATH.
 * run_program spawns the program with stdout and stderr on pipes and stdin on /dev/null, collects
 * both streams until they close or a deadline passes, kills the child on timeout and reaps it.
 * TempDir creates a unique directory under the system temp path and removes it with all its
 * contents when destroyed.
 */
#include "tests/codec_checks/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

// The current environment, passed unchanged to the child.
extern char** environ;

namespace codec_checks {

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  // Directories are tried in PATH order and the first executable match wins; empty entries are
  // skipped.
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  RunResult r;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child except where dup2 installs them as stdout and
  // stderr. On any setup failure, r is returned as default-constructed.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // The child reads end-of-file on stdin.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must already be a path, such as one from
  // find_program.
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return r;
  }

  // One deadline covers the whole run, not each poll.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  bool timed_out = false;
  while (open_fds > 0) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores negative descriptors, so a stream already at end-of-file is skipped.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      // End-of-file or a read error closes that stream; the loop ends when both are closed.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // On timeout the child is killed before waitpid, so waitpid does not block on it.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // An exit code is set only when the child exits normally within the limit; a signal or timeout
  // leaves r.exit_code at its default.
  if (::waitpid(pid, &status, 0) == pid && !timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "codec_checks.XXXXXX").string();
  // mkdtemp fills in the X's in place; on failure path_ stays empty.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps cleanup from throwing in the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace codec_checks
