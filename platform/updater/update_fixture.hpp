// Test support: a throw-away CA and signing keys made at test time, and the
// small HTTPS update server (node) on 127.0.0.1 with an ephemeral port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::updater::testing {

// False (with the reason) when openssl, minisign or node is missing.
bool tools_present(std::string& missing);

// Runs a command through /bin/sh; true when it exited 0.
bool shell(const std::string& command);
// Not "quoted": argument lookup would find std::quoted wherever <iomanip> is in.
std::string shell_quoted(const std::string& text);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string base64_of(const std::string& bytes);

class UpdateServer {
 public:
  // Makes the CA and keys in `dir` and starts the server on `routes_file`.
  UpdateServer(std::string dir, std::string routes_file);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool running() const { return port_ != 0; }
  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& dir() const { return dir_; }
  // Signs `file` with key "key" or "other" into `file`.minisig; `legacy` for the old form.
  bool sign(const std::string& file, const std::string& key, const std::string& trusted_comment, bool legacy = false) const;
  // The public key as the configuration carries it (base64 of the key file).
  std::string public_key(const std::string& key = "key") const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

}  // namespace platform::updater::testing
