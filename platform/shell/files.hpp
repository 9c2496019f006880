// File-related decisions of the shell that need no toolkit: the MIME type of an
// embedded page file, the name and place of a download, the data directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::shell {

// By the file's extension, case-insensitive; unknown ones are "application/octet-stream".
std::string_view mime_type_for(std::string_view path);

// The embedded file that a request path names: "/" is the document.
std::string asset_key_for(std::string_view request_path);

// The page suggests a file name; only its last component is kept, without
// control characters or leading dots, never empty.
std::string download_file_name(std::string_view suggested);

// dir/name, or dir/"stem (n).ext" with the first n that `exists` does not report.
std::string unique_download_path(std::string_view dir, std::string_view name,
                                 const std::function<bool(const std::string&)>& exists);

// Where the web views keep their storage: $XDG_DATA_HOME/<identifier>, with
// XDG_DATA_HOME defaulting to $HOME/.local/share (a relative value is ignored).
std::string data_directory(std::string_view identifier, const char* xdg_data_home, const char* home);

}  // namespace platform::shell
