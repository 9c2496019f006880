/*
 * Test helpers that build an update fixture with shell tools and run a node HTTPS server.
 * UpdateServer's constructor runs the fixture script in dir, spawns the server with its stdout on
 * a pipe, and reads the "port N" line it prints; port_ stays 0 when any step fails, which
 * running() reports. sign and public_key use the key files the script left in dir, and the
 * destructor stops and reaps the server.
 */
#include "platform/updater/update_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace platform::updater::testing {

namespace {
// A string literal joined at compile time with the TW_SOURCE_DIR macro.
constexpr const char* kSupport = TW_SOURCE_DIR "/tests/support";
}

// std::system returns the shell's wait status, which is 0 only when the command exited with 0.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  // Inside single quotes only a quote needs care: it closes, adds an escaped quote and reopens, so
  // "it's" becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool tools_present(std::string& missing) {
  for (const char* tool : {"openssl", "minisign", "node"}) {
    // Stops at the first tool not found on PATH and reports it.
    if (!shell(std::string("command -v ") + tool + " >/dev/null 2>&1")) {
      missing = tool;
      return false;
    }
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  // Truncates any earlier content; write errors are not reported.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string base64_of(const std::string& bytes) {
  static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each three bytes form 24 bits read as four 6-bit indices, so "Man" becomes "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

UpdateServer::UpdateServer(std::string dir, std::string routes_file) : dir_(std::move(dir)) {
  if (!shell(std::string("sh ") + kSupport + "/make_update_fixture.sh " + shell_quoted(dir_))) return;
  int pipe_fds[2];
  // O_CLOEXEC keeps the read end out of the child; the dup2 copy on descriptor 1 does not inherit
  // the flag, so the child keeps its stdout.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::string script = std::string(kSupport) + "/update_server.mjs";
  std::vector<std::string> args{"node", script, dir_, routes_file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp finds node on PATH.
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  // A failed spawn leaves pid_ at -1 so the destructor sends no signal, while out_ is still closed
  // there.
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // "port N\n" within a bounded wait, with room for node to start on a busy machine.
  std::string line;
  pollfd p{out_, POLLIN, 0};
  // Each poll waits up to 30 seconds; the loop ends on a newline, a timeout, a poll error or
  // end-of-file.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
    char buf[64];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  // Any other first output leaves port_ at 0, so running() is false.
  if (line.starts_with("port ")) port_ = std::atoi(line.c_str() + 5);
}

UpdateServer::~UpdateServer() {
  // SIGTERM stops the server and waitpid reaps it, so no zombie outlives the test.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool UpdateServer::sign(const std::string& file, const std::string& key, const std::string& trusted_comment,
                        bool legacy) const {
  // "-l" makes the legacy form and "-t" sets the trusted comment; stdin from /dev/null means a
  // prompt cannot wait on the terminal.
  return shell("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " +
               shell_quoted(dir_ + "/" + key + ".sec") + " -m " + shell_quoted(file) + " -x " +
               shell_quoted(file + ".minisig") + " -t " + shell_quoted(trusted_comment) + " </dev/null");
}

// The whole .pub file as base64, the form parse_public_key_base64 takes.
std::string UpdateServer::public_key(const std::string& key) const { return base64_of(read_file(dir_ + "/" + key + ".pub")); }

}  // namespace platform::updater::testing
