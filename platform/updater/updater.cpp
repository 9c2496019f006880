/*
 * Implements the update flow. check fetches an update document and keeps only a newer version;
 * download verifies the signature's trusted comment first, then streams the package into a staging
 * file beside the program while hashing it, and verifies the package signature; install makes the
 * staged file executable, gives it a name and renames it over the program. StagedPackage owns the
 * staging file's descriptor and, once named, its path, and discards both unless released.
 * comment_value reads the key:value words in which the signer states version, target and arch.
 */
#include "platform/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::updater {

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

Result<UpdateOffer> parse_offer(std::string_view body) {
  // Parsing without exceptions; malformed JSON yields a discarded value.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const char* const bad = "the update server's answer is not an update document";
  if (doc.is_discarded() || !doc.is_object()) return fail(bad);
  auto version = text("version");
  auto url = text("url");
  if (!version || !url) return fail(bad);
  auto signature = doc.find("signature");
  // The signature may be absent, null or a string; absent and null become "" and fail later as
  // "not signed", any other type fails now.
  if (signature != doc.end() && !signature->is_string() && !signature->is_null()) return fail(bad);
  return UpdateOffer{*version, *url, text("signature").value_or(""), text("notes").value_or(""),
                     text("pub_date").value_or("")};
}

// "/opt/app/tw" gives "/opt/app", "/tw" gives "/" and "tw" gives ".".
std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // EINTR retries; a write of 0 bytes counts as failure so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error("the package could not be written"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string temp_prefix(const std::string& program) {
  // "/opt/app/tw" gives "/opt/app/.tw.update-"; with no slash, rfind's npos plus one is 0 and the
  // whole name is used.
  return dir_of(program) + "/." + program.substr(program.rfind('/') + 1) + ".update-";
}

// An unnamed file in the program's folder, else a named one.
Result<StagedPackage> staging_file(const std::string& program) {
#if defined(O_TMPFILE)
  // The staging file stays in the program's directory so the final rename never crosses file
  // systems; an unnamed O_TMPFILE file vanishes on close if never linked.
  int fd = ::open(dir_of(program).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return StagedPackage("", fd);
  // These errors mean O_TMPFILE is not supported here, so a named file is tried; any other error
  // fails.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return fail(os_error("no temporary file beside the program"));
#endif
  std::string temp = temp_prefix(program) + "XXXXXX";
  // mkostemp fills in the XXXXXX and creates the file with mode 0600.
  int named = ::mkostemp(temp.data(), O_CLOEXEC);
  if (named < 0) return fail(os_error("no temporary file beside the program"));
  return StagedPackage(temp, named);
}

Result<std::vector<std::uint8_t>> read_back(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error("the package could not be read back"));
  // Sized from fstat; pread reads at explicit offsets, so the file position left by the writes
  // does not matter.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  while (at < out.size()) {
    ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error("the package could not be read back"));
    at += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace

std::string build_target() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "unknown";
#endif
}

std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#else
  return "unknown";
#endif
}

// Scans space- or tab-separated words for the first "key:value"; for key "version", "target:linux
// version:1.4.5" gives "1.4.5", "version:" gives "" and "versions:1" does not match, since the
// character after the key must be ':'.
std::optional<std::string> comment_value(std::string_view comment, std::string_view key) {
  std::size_t at = 0;
  while (at < comment.size()) {
    auto end = comment.find_first_of(" \t", at);
    std::string_view word = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == ':')
      return std::string(word.substr(key.size() + 1));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// The source is left empty, so its destructor closes and unlinks nothing.
StagedPackage::StagedPackage(StagedPackage&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

StagedPackage& StagedPackage::operator=(StagedPackage&& other) noexcept {
  if (this != &other) {
    // The current file is dropped before taking the other's.
    discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

StagedPackage::~StagedPackage() { discard(); }

Result<void> StagedPackage::name_beside(const std::string& program) {
  // A named staging file needs no link.
  if (!path_.empty()) return {};
  std::random_device random;
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    std::string name = temp_prefix(program) + suffix;
    // Links the open unnamed file into the directory through its /proc descriptor path; up to 8
    // random names are tried, and only a name clash tries again.
    if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      path_ = std::move(name);
      return {};
    }
    if (errno != EEXIST) break;
  }
  return fail(os_error("the package could not be put beside the program"));
}

void StagedPackage::discard() {
  if (fd_ >= 0) ::close(fd_);
  // An unnamed file needs no unlink; a named one is removed, so a package dropped before install
  // leaves no file.
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}

Result<std::shared_ptr<Updater>> Updater::create(UpdaterSettings settings) {
  // A bad key or current version fails creation, before any request is made.
  auto key = parse_public_key_base64(settings.public_key);
  if (!key) return key.error();
  auto current = parse_version(settings.current_version);
  if (!current) return current.error();
  return std::shared_ptr<Updater>(new Updater(std::move(settings), *key, std::move(*current)));
}

std::string Updater::check_url() const {
  std::string url = settings_.endpoint;
  // Each placeholder is replaced wherever it occurs; "{{arch}}" on x86-64 becomes "x86_64".
  replace_all(url, "{{target}}", settings_.target);
  replace_all(url, "{{arch}}", settings_.arch);
  replace_all(url, "{{current_version}}", settings_.current_version);
  return url;
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  std::string body;
  HttpsOptions options{settings_.ca_file, settings_.check_limits, {}};
  auto head = https_get(
      check_url(), options,
      [](const HttpsHead& h) -> Result<void> {
        // 204 means the server has no update; any status besides 200 and 204 fails.
        if (h.status == 200 || h.status == 204) return {};
        return fail("the update server answered HTTP " + std::to_string(h.status));
      },
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      });
  if (!head) return head.error();
  if (head->status == 204) return std::optional<UpdateOffer>{};
  auto offer = parse_offer(body);
  if (!offer) return offer.error();
  auto version = parse_version(offer->version);
  if (!version) return fail("the update server offers an invalid version", version.error());
  // Older and equal versions are no update; the signed comment is checked again at download.
  if (compare(*version, current_) != std::strong_ordering::greater) return std::optional<UpdateOffer>{};
  return std::optional<UpdateOffer>(std::move(*offer));
}

Result<Signature> Updater::checked_signature(const UpdateOffer& offer) const {
  // Empty here means the document had no signature, or a null one.
  if (offer.signature.empty()) return fail("the package is not signed");
  auto signature = parse_signature_base64(offer.signature);
  if (!signature) return signature.error();
  // Key and comment first: a package signed by another key is never downloaded.
  if (auto comment = verify_comment(key_, *signature); !comment) return comment.error();
  const auto& comment = signature->trusted_comment;
  auto signed_version = comment_value(comment, "version");
  if (!signed_version) return fail("the signature does not name the package's version");
  // The signed version must equal the offered one as text, so "1.4.5" and "1.4.5+b" differ.
  if (*signed_version != offer.version)
    return fail("the signature is for version " + *signed_version + ", not " + offer.version);
  auto version = parse_version(*signed_version);
  // Repeats check's newer-version rule against the signed version, so an older package with a
  // valid signature is refused.
  if (!version || compare(*version, current_) != std::strong_ordering::greater)
    return fail("version " + *signed_version + " is not newer than " + settings_.current_version);
  // A missing target or arch gives nullopt, which never equals a setting, so it fails too.
  if (comment_value(comment, "target") != settings_.target || comment_value(comment, "arch") != settings_.arch)
    return fail("the package is not for " + settings_.target + " " + settings_.arch);
  return signature;
}

Result<StagedPackage> Updater::download(const UpdateOffer& offer, const DownloadProgress& progress,
                                        std::stop_token stop) const {
  if (!is_https_url(offer.url)) return fail("only HTTPS addresses are allowed");
  auto signature = checked_signature(offer);
  if (!signature) return signature.error();

  // The staging file is made before any package byte arrives, and any later failure discards it as
  // staged leaves scope.
  auto made = staging_file(settings_.program_path);
  if (!made) return made.error();
  StagedPackage staged = std::move(*made);
  const int fd = staged.fd();

  PackageHash hash;
  HttpsOptions options{settings_.ca_file, settings_.download_limits, std::move(stop)};
  auto head = https_get(
      offer.url, options,
      [&](const HttpsHead& h) -> Result<void> {
        if (h.status != 200) return fail("the update server answered HTTP " + std::to_string(h.status));
        progress({DownloadEvent::Kind::Started, h.content_length});
        return {};
      },
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        // Each chunk is written and then hashed, so the digest covers exactly the bytes written to
        // the staging file.
        if (auto written = write_all(fd, chunk); !written) return written;
        hash.update(chunk);
        progress({DownloadEvent::Kind::Progress, chunk.size()});
        return {};
      });
  if (!head) return head.error();
  progress({DownloadEvent::Kind::Finished, std::nullopt});

  const Digest digest = hash.finish();
  std::vector<std::uint8_t> whole;
  // Only the legacy form signs the whole package; it is read back from the file, so what was
  // written is what gets verified.
  if (!signature->prehashed) {
    auto bytes = read_back(fd);
    if (!bytes) return bytes.error();
    whole = std::move(*bytes);
  }
  if (auto ok = verify(key_, *signature, digest, whole); !ok) return ok.error();
  return staged;
}

Result<void> Updater::install(StagedPackage package) const {
  const std::string& program = settings_.program_path;
  struct stat st {};
  mode_t mode = 0755;
  // The new program takes the old one's permission bits, or 0755 when the old file cannot be
  // stat'ed.
  if (::stat(program.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(package.fd(), mode) != 0) return fail(os_error("the package could not be made executable"));
  // The data must be on disk before the rename, so the new program is never an incomplete file
  // under the program's name.
  if (::fsync(package.fd()) != 0) return fail(os_error("the package could not be written"));
  if (auto named = package.name_beside(program); !named) return named;
  // rename replaces the program in one step within the directory; release then stops the
  // destructor from unlinking the new program.
  if (::rename(package.path().c_str(), program.c_str()) != 0) return fail(os_error("the program could not be replaced"));
  package.release();
  // The rename itself reaches the disk with its folder.
  int dir = ::open(dir_of(program).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the directory is best effort; its failure does not fail the install.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform::updater
