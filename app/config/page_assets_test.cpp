/*
 * Tests the embedded page table against the page build, and PageAssets against hand-made tables.
 * The page_assets() tests check path order, contents against the files under TW_PAGE_DIST, the
 * document's references and the script hash. The last test builds its own brotli entries to show
 * that find locates each damaged entry while read refuses it.
 */
#include "app/config/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "app/config/csp_hash.hpp"

namespace tarnwick_config::page_assets_test {
namespace {

namespace fs = std::filesystem;

platform::Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

platform::Bytes brotli(std::string_view text) {
  // 16 bytes of room on top of brotli's worst-case bound; size is then updated to the bytes
  // actually written.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  platform::Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string embedded_path(std::string_view suffix) {
  // Returns the first matching asset path, or an empty string when none matches, which later
  // lookups then miss.
  for (const auto& a : page_assets().entries())
    if (a.path.starts_with("/assets/") && a.path.ends_with(suffix)) return std::string(a.path);
  return {};
}

TEST(EmbeddedPage, HoldsTheDocumentOneScriptAndOneStylesheetInPathOrder) {
  auto entries = page_assets().entries();
  ASSERT_EQ(entries.size(), 3u);
  int scripts = 0, styles = 0, documents = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      // Strictly increasing paths mean sorted with no duplicates, which find's binary search
      // needs.
      EXPECT_LT(entries[i - 1].path, entries[i].path);
    }
    scripts += entries[i].path.starts_with("/assets/") && entries[i].path.ends_with(".js");
    styles += entries[i].path.starts_with("/assets/") && entries[i].path.ends_with(".css");
    documents += entries[i].path == "/index.html";
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(documents, 1);
}

TEST(EmbeddedPage, DecompressesToTheFilesOfThePageBuild) {
  const fs::path dist = TW_PAGE_DIST;
  std::size_t files_on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) files_on_disk += e.is_regular_file();
  // Every regular file in the build output must be embedded, so a mismatch means a file was added
  // or dropped.
  EXPECT_EQ(files_on_disk, page_assets().entries().size());
  for (const auto& asset : page_assets().entries()) {
    SCOPED_TRACE(std::string(asset.path));
    // substr(1) drops the leading slash so the path joins under dist.
    platform::Bytes on_disk = read_file(dist / std::string(asset.path.substr(1)));
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(asset.size, on_disk.size());
    auto served = page_assets().read(asset.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, on_disk);
    // Files over 1000 bytes must compress to less than half their size.
    if (on_disk.size() > 1000) {
      EXPECT_LT(asset.compressed.size(), on_disk.size() / 2);
    }
  }
}

TEST(EmbeddedPage, DocumentLoadsExactlyTheEmbeddedAssetsFromItsHead) {
  auto doc = page_assets().read("/index.html");
  ASSERT_TRUE(doc.has_value());
  std::string html(doc->begin(), doc->end());
  // If "</head>" is missing, find returns npos and the whole document is searched.
  std::string head = html.substr(0, html.find("</head>"));
  std::string script = embedded_path(".js"), style = embedded_path(".css");
  EXPECT_NE(head.find("<script type=\"module\" crossorigin src=\"" + script + "\"></script>"), std::string::npos)
      << html;
  EXPECT_NE(head.find("<link rel=\"stylesheet\" crossorigin href=\"" + style + "\">"), std::string::npos) << html;
  EXPECT_NE(head.find("<title>Tarnwick</title>"), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  // Nothing else is fetched from /assets/.
  std::regex ref(R"re((src|href)="(/assets/[^"]*)")re");
  int refs = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    ++refs;
    EXPECT_NE(page_assets().find((*it)[2].str()), nullptr) << (*it)[2].str();
  }
  EXPECT_EQ(refs, 2);
}

TEST(EmbeddedPage, StylesheetCarriesTheThemeVariables) {
  auto css = page_assets().read(embedded_path(".css"));
  ASSERT_TRUE(css.has_value());
  std::string text(css->begin(), css->end());
  for (const char* part : {"--radius:6px", ".mono{"}) EXPECT_NE(text.find(part), std::string::npos) << part;
  // Each colour is declared once with its light and dark value.
  struct Pair {
    const char* var;
    const char* light;
    const char* dark;
  };
  for (const auto& p : {Pair{"--bg:", "#fff", "#09090b"}, Pair{"--accent:", "#137636", "#22c55e"},
                        Pair{"--hover-overlay:", "#0000000a", "#ffffff0a"}}) {
    const auto at = text.find(p.var);
    ASSERT_NE(at, std::string::npos) << p.var;
    // The declaration runs from the variable name to the next ';' or '}', and must hold both the
    // light and the dark value.
    const std::string decl = text.substr(at, text.find_first_of(";}", at) - at);
    EXPECT_NE(decl.find(p.light), std::string::npos) << decl;
    EXPECT_NE(decl.find(p.dark), std::string::npos) << decl;
  }
}

TEST(EmbeddedPage, LooksUpByExactCaseSensitivePathOnly) {
  std::string script = embedded_path(".js");
  std::string upper = script;
  // Upper-casing the script path gives a path that differs only in case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The near misses show that lookup does no normalising: no slash is added, and no trailing
  // slash, doubled slash or fragment is removed.
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {"/index.html", true},
      {script, true},
      {embedded_path(".css"), true},
      {"/INDEX.HTML", false},
      {"/Index.html", false},
      {upper, false},
      {"index.html", false},
      {"/index.html/", false},
      {"/index.htm", false},
      {"//index.html", false},
      {"/index.html#/sim", false},
      {"/assets/", false},
      {"/", false},
      {"", false},
      {"/missing.js", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(page_assets().find(c.path) != nullptr, c.found);
    EXPECT_EQ(page_assets().read(c.path).has_value(), c.found);
  }
}

TEST(EmbeddedPage, GlobalScriptHashIsTheScriptsSha256InPolicyForm) {
  auto hash = page_assets().global_script_hash();
  // 53 = 8 for "'sha256-" + 44 base64 characters for a 32-byte digest + 1 for the closing quote.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_TRUE(hash.starts_with("'sha256-")) << hash;
  EXPECT_TRUE(hash.ends_with("'")) << hash;
  auto script = page_assets().read(embedded_path(".js"));
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(hash, csp_sha256(*script));
  EXPECT_TRUE(page_assets().per_document_hashes().empty());
}

TEST(CspHash, MatchesKnownDigests) {
  // libsodium must be initialised before its hash functions are used.
  ASSERT_GE(sodium_init(), 0);
  // SHA-256 of "abc" and of empty input, both standard test vectors.
  EXPECT_EQ(csp_sha256(bytes_of("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(csp_sha256({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PageAssetsTable, RefusesEntriesThatDoNotDecompressToTheirSize) {
  const std::string text = "<!doctype html><p>hello</p>";
  const platform::Bytes good = brotli(text), empty = brotli("");
  // Dropping the last two bytes leaves a stream that stops before its end.
  platform::Bytes truncated(good.begin(), good.end() - 2);
  const platform::Bytes garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  // Rows are kept in path order because find searches them by binary search.
  const PageAsset table[] = {
      {"/empty.txt", empty, 0},
      {"/garbage", garbage, 6},
      {"/good.html", good, text.size()},
      {"/longer-than-said", good, text.size() - 1},
      {"/shorter-than-said", good, text.size() + 1},
      {"/truncated", truncated, text.size()},
  };
  // An empty hash is enough here, since only lookups and reads are tested.
  PageAssets assets(table, "");
  EXPECT_EQ(assets.read("/good.html"), bytes_of(text));
  EXPECT_EQ(assets.read("/empty.txt"), platform::Bytes{});
  // Every damaged kind is still found by path but refused by read: "/longer-than-said" fills
  // decompress's spare byte, and "/shorter-than-said" ends one byte early.
  for (const char* bad : {"/garbage", "/longer-than-said", "/shorter-than-said", "/truncated"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(assets.find(bad), nullptr);
    EXPECT_FALSE(assets.read(bad).has_value());
  }
  // A default-constructed table has no entries, so every lookup misses.
  EXPECT_FALSE(PageAssets().read("/good.html").has_value());
}

}  // namespace
}  // namespace tarnwick_config::page_assets_test
