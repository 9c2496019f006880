/*
 * Makes toolkit-free string decisions: a MIME type from the last path component's extension via a
 * fixed lowercase table, the asset key for a request path, a cleaned and length-capped download
 * name, the first free numbered download path, and the data directory root. Nothing here touches
 * the file system except through the existence check the caller passes to unique_download_path.
 */
#include "platform/shell/files.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace platform::shell {

namespace {

// Keys are lowercase and without the dot, because mime_type_for lowercases the extension before a
// linear scan; the 22 in the type is the entry count.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMimeTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"xml", "application/xml"},
    {"csv", "text/csv; charset=utf-8"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7F, as in UTF-8 names, from reaching tolower as
  // negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // Steps back over continuation bytes (10xxxxxx) so the cut ends before a sequence starts. For
  // example, "ääb" is C3 A4 C3 A4 62; with limit 3, s[3] is A4, so end becomes 2 and the result is
  // "ä".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is searched only in the last component, so a dot in a folder name gives no extension.
  // Only the text after the last dot counts, so ".tar.gz" looks up "gz".
  auto dot = file.find_last_of('.');
  if (dot != std::string_view::npos) {
    std::string ext = lower(file.substr(dot + 1));
    for (const auto& [e, type] : kMimeTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

std::string asset_key_for(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  return std::string(request_path);
}

std::string download_file_name(std::string_view suggested) {
  auto cut = suggested.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string name;
  for (char c : last) {
    auto u = static_cast<unsigned char>(c);
    // Drops control bytes and DEL; bytes from 0x80 up are kept, so UTF-8 names pass unchanged.
    if (u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  // Leading dots and spaces both go, so ".bashrc" becomes "bashrc" and ".." becomes empty, which
  // then yields "download".
  std::size_t start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "download";
  // Room for " (999)" within the usual 255-byte name limit.
  constexpr std::size_t kMaxName = 240;
  if (name.size() > kMaxName) {
    auto dot = name.find_last_of('.');
    // An extension is kept only when it is at most 16 bytes including the dot; the stem is cut to
    // leave room for it.
    std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    name = std::string(utf8_prefix(name, kMaxName - ext.size())) + ext;
  }
  return name;
}

std::string unique_download_path(std::string_view dir, std::string_view name,
                                 const std::function<bool(const std::string&)>& exists) {
  std::string base(dir);
  if (base.empty() || base.back() != '/') base += '/';
  std::string first = base + std::string(name);
  if (!exists(first)) return first;
  auto dot = name.find_last_of('.');
  // A leading dot is no extension here, so ".env" is numbered as ".env (1)".
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
  std::string candidate;
  for (int n = 1; n <= 999; ++n) {
    candidate = base + std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    if (!exists(candidate)) return candidate;
  }
  // When all 999 numbered names are taken, "stem (999).ext" is returned even though exists
  // reported it.
  return candidate;
}

std::string data_directory(std::string_view identifier, const char* xdg_data_home, const char* home) {
  std::string root;
  // Only an absolute XDG_DATA_HOME is used; a null, empty or relative one falls back to HOME.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    root = xdg_data_home;
  } else {
    root = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/" + std::string(identifier);
}

}  // namespace platform::shell
