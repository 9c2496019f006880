// The self-update service's work: ask the update server whether a newer signed
// package exists, download it beside the installed program, verify it against
// the compiled-in key and put it in the program's place in one rename.
//
// The server's answer to GET <endpoint> is 204 (no update) or 200 with
//   {"version": "1.4.5", "url": "https://…", "signature": "<base64 of the .minisig file>",
//    "notes": "…", "pub_date": "…"}          (notes and pub_date optional)
// The signature's trusted comment must hold "version:<version>", "target:<target>"
// and "arch:<arch>" (space-separated, other words allowed), so the version is
// bound by the signature and not only by the unsigned document.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/base/result.hpp"
#include "platform/updater/https_get.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/version.hpp"

namespace platform::updater {

struct UpdaterSettings {
  std::string endpoint;    // may hold {{target}}, {{arch}} and {{current_version}}
  std::string public_key;  // base64 of a minisign public-key file
  std::string current_version;
  std::string target;        // "linux"
  std::string arch;          // "x86_64"
  std::string program_path;  // the installed program that an update replaces
  std::string ca_file;       // empty: the system's certificate store
  HttpsLimits check_limits{std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(15), 64 * 1024};
  // Two hours in all: a 256 MiB package at 300 kbit/s, while a server that
  // trickles a byte now and then cannot hold the update for the whole run.
  HttpsLimits download_limits{std::chrono::seconds(10), std::chrono::hours(2), std::chrono::seconds(30),
                              256ull * 1024 * 1024};
};

// What this build is: the build target and processor of the placeholders.
std::string build_target();
std::string build_arch();

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the .minisig file, empty when the server sent none
  std::string notes;
  std::string pub_date;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> length;  // Started: the content length, when known; Progress: the chunk
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// A verified package in a temporary file beside the program; removed unless installed.
// Where the file system allows, the file has no name until install, so a process
// that ends without unwinding (exit, exec, crash) leaves nothing behind.
class StagedPackage {
 public:
  StagedPackage() = default;
  StagedPackage(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&& other) noexcept;
  ~StagedPackage();
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void release() { path_.clear(); }  // installed: nothing left to remove
  // Gives an unnamed file a fresh name beside `program`; a named one keeps its own.
  Result<void> name_beside(const std::string& program);

 private:
  void discard();
  std::string path_;
  int fd_ = -1;
};

class Updater {
 public:
  static Result<std::shared_ptr<Updater>> create(UpdaterSettings settings);

  const UpdaterSettings& settings() const { return settings_; }
  std::string check_url() const;
  // None when the server has no newer package.
  Result<std::optional<UpdateOffer>> check() const;
  // Downloads and verifies; the running program is not touched. A stop request
  // ends the download with "the download was cancelled".
  Result<StagedPackage> download(const UpdateOffer& offer, const DownloadProgress& progress,
                                 std::stop_token stop = {}) const;
  // Puts a verified package in the program's place.
  Result<void> install(StagedPackage package) const;

 private:
  explicit Updater(UpdaterSettings settings, PublicKey key, Version current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}
  Result<Signature> checked_signature(const UpdateOffer& offer) const;

  UpdaterSettings settings_;
  PublicKey key_;
  Version current_;
};

// The words of a trusted comment as key:value pairs; the value of `key` or none.
std::optional<std::string> comment_value(std::string_view comment, std::string_view key);

}  // namespace platform::updater
