/*
 * Table-driven checks of the toolkit-free file helpers: MIME lookup by extension, asset keys,
 * download-name cleaning and length capping, numbered download paths against an in-memory set of
 * taken paths, and the data directory fallbacks.
 */
#include "platform/shell/files.hpp"

#include <set>

#include <gtest/gtest.h>

namespace platform::shell::files_test {
namespace {

TEST(MimeTypes, ByExtensionCaseInsensitive) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-DqNlvg_-.js", "text/javascript; charset=utf-8"},
      {"/assets/index-BHJNSY8P.css", "text/css; charset=utf-8"},
      {"/icons/32x32.PNG", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/fonts/inter.woff", "font/woff"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},  // a dot in a folder is no extension
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AssetKeys, RootIsTheDocumentOtherPathsExact) {
  EXPECT_EQ(asset_key_for("/"), "/index.html");
  EXPECT_EQ(asset_key_for(""), "/index.html");
  EXPECT_EQ(asset_key_for("/assets/Index.JS"), "/assets/Index.JS");  // case kept for the exact lookup
}

// Separators of both kinds count, leading dots and spaces are stripped after the cut, and a name
// left empty becomes "download". "a\nb\x01" "c.txt" is split into two literals so the hex escape
// ends before c.
TEST(DownloadNames, KeepOnlyTheLastComponent) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"packets-2026-01-02T03-04-05.csv", "packets-2026-01-02T03-04-05.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.bat", "evil.bat"},
      {"dir/", "download"},
      {"..", "download"},
      {"", "download"},
      {"a\nb\x01" "c.txt", "abc.txt"},
      {"  spaced name.csv  ", "spaced name.csv"},
      {"Messwerte äöü.csv", "Messwerte äöü.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadNames, LongNamesAreCutKeepingTheExtensionAndUtf8) {
  std::string long_name;
  // Each ä is two bytes, so 400 bytes plus ".csv" must be cut. Ending in "ä.csv" shows the cut
  // kept whole characters and the extension.
  for (int i = 0; i < 200; ++i) long_name += "ä";  // 400 bytes
  long_name += ".csv";
  std::string name = download_file_name(long_name);
  EXPECT_LE(name.size(), 240u);
  EXPECT_TRUE(name.ends_with("ä.csv")) << name;
}

TEST(DownloadPaths, NumberedWhenTaken) {
  // log.csv and log (1).csv are taken, so the next free one is (2). README has no extension, so
  // its number goes at the end.
  std::set<std::string> taken{"/d/log.csv", "/d/log (1).csv", "/d/README"};
  auto exists = [&](const std::string& p) { return taken.count(p) > 0; };
  EXPECT_EQ(unique_download_path("/d", "new.csv", exists), "/d/new.csv");
  // A trailing slash on dir is not doubled.
  EXPECT_EQ(unique_download_path("/d/", "log.csv", exists), "/d/log (2).csv");
  EXPECT_EQ(unique_download_path("/d", "README", exists), "/d/README (1)");
  // Always taken: the search stops by itself.
  EXPECT_EQ(unique_download_path("/d", "x.csv", [](const std::string&) { return true; }), "/d/x (999).csv");
}

TEST(DataDirectory, XdgDataHomeOrHomeDefault) {
  // A trailing slash on XDG_DATA_HOME is trimmed; null, empty and relative values all fall back to
  // HOME/.local/share.
  EXPECT_EQ(data_directory("com.brenlow.tarnwick", "/tmp/xdg/", "/home/u"), "/tmp/xdg/com.brenlow.tarnwick");
  EXPECT_EQ(data_directory("com.brenlow.tarnwick", nullptr, "/home/u"), "/home/u/.local/share/com.brenlow.tarnwick");
  EXPECT_EQ(data_directory("id", "", "/home/u"), "/home/u/.local/share/id");
  EXPECT_EQ(data_directory("id", "relative/dir", "/home/u"), "/home/u/.local/share/id");
}

}  // namespace
}  // namespace platform::shell::files_test
