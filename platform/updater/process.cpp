/*
 * Records this process's executable path and argument list from /proc and later re-executes them
 * in place. of_this_process reads both once; check_restartable tests the file before exec replaces
 * the process image, and exec returns only with the error from a failed execv.
 */
#include "platform/updater/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__linux__)
#include <linux/close_range.h>
#endif

namespace platform::updater {

Result<std::shared_ptr<ProcessControl>> ProcessControl::of_this_process() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL; one byte is left spare and n is used as the length.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return fail(std::string("the program's own file is unknown: ") + std::strerror(errno));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // cmdline holds each argument followed by a NUL, so "a\0b\0" yields "a" and "b" and the final
  // NUL adds no empty argument.
  for (std::size_t at = 0; at < all.size();) {
    auto end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  std::string program(path, static_cast<std::size_t>(n));
  // An empty or unreadable cmdline still gives execv an argv[0], the program path.
  if (arguments.empty()) arguments.push_back(program);
  return std::make_shared<ProcessControl>(std::move(program), std::move(arguments));
}

Result<void> ProcessControl::check_restartable() const {
  struct stat st {};
  if (::stat(program_.c_str(), &st) != 0)
    return fail("the program cannot be started again: " + std::string(std::strerror(errno)));
  // access checks execute permission for the real user; directories and other non-regular files
  // are refused.
  if (!S_ISREG(st.st_mode) || ::access(program_.c_str(), X_OK) != 0)
    return fail("the program cannot be started again: " + program_ + " is not executable");
  return {};
}

Error ProcessControl::exec() const {
  std::vector<char*> argv;
  for (const auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Buffered stdio output would be lost when exec replaces the process memory.
  std::fflush(nullptr);
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  // Sockets and listeners of this run must not live on in the next one.
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  ::execv(program_.c_str(), argv.data());
  // execv returns only on failure, leaving its reason in errno.
  return fail("the program could not be started again: " + std::string(std::strerror(errno)));
}

}  // namespace platform::updater
