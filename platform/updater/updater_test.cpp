/*
 * Runs the self-updater end to end against one local HTTPS test server. SetUpTestSuite writes the
 * packages and their minisign signatures into a temporary root, then writes a routes document that
 * maps each case's check path and package path to a canned answer. Each test builds settings that
 * point at its own route name and runs check, then download, then install. Afterwards it inspects
 * the install directory for the program's contents and for leftover temporary files. Later tests
 * drive the same flow through the update services, using handles and a page channel, and through
 * the process service's exit and restart commands.
 */
#include "platform/updater/updater.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/updater/loop_app_fake.hpp"
#include "platform/updater/process.hpp"
#include "platform/updater/services.hpp"
#include "platform/updater/update_fixture.hpp"

namespace platform::updater::updater_test {
namespace {

using namespace std::chrono_literals;
namespace t = testing;

// The trusted comment for the good packages. It binds the offered version 1.4.5 to the linux
// x86_64 build that settings() describes, so a package signed with it passes both the version
// check and the platform check.
constexpr const char* kComment = "version:1.4.5 target:linux arch:x86_64";
// Below the 200000-byte download limit that settings() sets, so the good package fits while the
// 300000-byte zero routes exceed it.
constexpr std::size_t kPackageSize = 100'000;

// Lists the entry names in `dir` without . and .., sorted so tests can compare them against a
// fixed vector. A directory that cannot be opened yields an empty list rather than an error.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One server for the suite: a route per case, packages signed at start.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once per suite. A missing tool or a server that does not start records skip_reason
  // instead of failing, and SetUp then skips each UpdaterTest case. The shared state lives in heap
  // pointers that are created here and freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    std::string missing;
    if (!t::tools_present(missing)) {
      skip_reason = new std::string(missing + " is not installed");
      return;
    }
    // mkdtemp fills in the X's in place, so the template must be a writable array, not a string
    // literal.
    char dir_template[] = "/tmp/tw-update-test-XXXXXX";
    root = new std::string(::mkdtemp(dir_template));
    routes = new std::string(*root + "/routes.json");
    // The server reads its routes from this file, so writing the file later changes its answers
    // without a restart.
    server = new t::UpdateServer(*root + "/fixture", *routes);
    if (!server->running()) {
      skip_reason = new std::string("the test update server did not start");
      return;
    }
    make_packages();
  }

  // Deleting a null pointer does nothing, so this also works after a skipped start. The root
  // directory is removed only if it was created.
  static void TearDownTestSuite() {
    delete server;
    if (root) t::shell("rm -rf " + t::shell_quoted(*root));
    delete root;
    delete routes;
    delete all_routes;
    delete skip_reason;
  }

  // Each call makes a fresh install directory, numbered by `installs`, that holds an executable
  // placeholder program. Tests with loops call SetUp again so that each case starts from an
  // untouched program in an otherwise empty directory.
  void SetUp() override {
    if (skip_reason) GTEST_SKIP() << *skip_reason;
    program_dir = *root + "/install-" + std::to_string(++installs);
    t::shell("mkdir -p " + t::shell_quoted(program_dir));
    program = program_dir + "/tarnwick";
    t::write_file(program, "the running program");
    // The executable bit is checked after install: the replacing program must keep the old one's
    // mode.
    t::shell("chmod 755 " + t::shell_quoted(program));
  }

  static std::string file(const std::string& name) { return *root + "/" + name; }
  static std::string signature_of(const std::string& name) { return t::base64_of(t::read_file(file(name) + ".minisig")); }

  // legacy, other and old hold the good package's bytes and differ only in how they are signed. So
  // each of their failures comes from the signature alone, not from the content.
  static void make_packages() {
    std::string package(kPackageSize, '\0');
    // A byte pattern that varies with position, so a flipped bit or a truncation changes the
    // content the signature covers.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 131 + 7) & 0xff);
    t::write_file(file("package"), package);
    std::string flipped = package;
    // One bit in the middle no longer matches the signed bytes.
    flipped[kPackageSize / 2] ^= 0x01;
    t::write_file(file("flipped"), flipped);
    t::write_file(file("legacy"), package);
    t::write_file(file("other"), package);
    t::write_file(file("old"), package);
    // `ok` records whether all four signings succeeded, and the cases that need the packages
    // assert it first. The && stops at the first failed signing. legacy is signed with the extra
    // argument true and must still download and install like the good package.
    ok = server->sign(file("package"), "key", kComment) && server->sign(file("legacy"), "key", kComment, true) &&
         server->sign(file("other"), "other", kComment) &&
         server->sign(file("old"), "key", "version:1.4.3 target:linux arch:x86_64");
    // The flipped package is served with the good package's signature.
    t::shell("cp " + t::shell_quoted(file("package.minisig")) + " " + t::shell_quoted(file("flipped.minisig")));

    // Builds an update document in the server's answer format. An empty signature leaves the key
    // out, which the unsigned case relies on.
    auto doc = [](const std::string& version, const std::string& url, const std::string& signature) {
      nlohmann::json d{{"version", version}, {"url", url}, {"notes", "Fixes"}};
      if (!signature.empty()) d["signature"] = signature;
      return d;
    };
    const std::string good = signature_of("package");
    nlohmann::json r;
    // Each check route sits under the path that the settings endpoint expands to for `name`:
    // /<name>/linux/x86_64/1.4.4 once the placeholders are filled from settings().
    auto check = [&](const std::string& name, nlohmann::json route) {
      r["/" + name + "/linux/x86_64/1.4.4"] = std::move(route);
    };
    check("none", {{"status", 204}});
    // The current version is 1.4.4, so the 1.4.3 and 1.4.4 offers must yield no offer, while the
    // 1.4.5 offer yields one.
    check("older", {{"json", doc("1.4.3", "{{base}}/pkg/package", good)}});
    check("equal", {{"json", doc("1.4.4", "{{base}}/pkg/package", good)}});
    check("valid", {{"json", doc("1.4.5", "{{base}}/pkg/package", good)}});
    check("legacy", {{"json", doc("1.4.5", "{{base}}/pkg/legacy", signature_of("legacy"))}});
    check("flipped", {{"json", doc("1.4.5", "{{base}}/pkg/flipped", good)}});
    check("other-key", {{"json", doc("1.4.5", "{{base}}/pkg/other", signature_of("other"))}});
    check("unsigned", {{"json", doc("1.4.5", "{{base}}/pkg/package", "")}});
    // old is signed by the right key, but its trusted comment names 1.4.3 while the document
    // offers 1.4.5.
    check("replay", {{"json", doc("1.4.5", "{{base}}/pkg/old", signature_of("old"))}});
    check("truncated", {{"json", doc("1.4.5", "{{base}}/pkg/truncated", good)}});
    check("oversize", {{"json", doc("1.4.5", "{{base}}/pkg/oversize", good)}});
    check("oversize-chunked", {{"json", doc("1.4.5", "{{base}}/pkg/oversize-chunked", good)}});
    check("stalled", {{"json", doc("1.4.5", "{{base}}/pkg/stalled", good)}});
    check("trickle", {{"json", doc("1.4.5", "{{base}}/pkg/trickle", good)}});
    check("flaky", {{"json", doc("1.4.5", "{{base}}/pkg/flaky", good)}});
    // A plain HTTP address on loopback port 1. It must be refused for its scheme, so the port
    // never matters.
    check("plain-http", {{"json", doc("1.4.5", "http://127.0.0.1:1/pkg/package", good)}});
    check("redirect-http", {{"json", doc("1.4.5", "{{base}}/pkg/to-http", good)}});
    check("redirect-https", {{"json", doc("1.4.5", "{{base}}/pkg/to-https", good)}});
    check("garbage", {{"text", "<html>not json</html>"}});
    check("wrong-kind", {{"json", {{"version", 145}, {"url", "{{base}}/pkg/package"}}}});
    // A 100000-byte body above the 65536-byte check limit, sent without a content length. The
    // limit must therefore apply while reading, not only to a header.
    check("huge", {{"zeros", 100'000}, {"contentLength", false}});
    check("server-error", {{"status", 500}});
    // The stall route stops sending. The trickle route keeps sending one byte every 100 ms, so
    // only the overall limit can end it.
    check("check-stalled", {{"json", doc("1.4.5", "{{base}}/pkg/package", good)}, {"mode", "stall"}, {"chunk", 10}});
    check("check-trickle", {{"json", doc("1.4.5", "{{base}}/pkg/package", good)}, {"chunk", 1}, {"delayMs", 100}});
    check("check-to-http", {{"status", 302}, {"location", "http://127.0.0.1:1/valid/linux/x86_64/1.4.4"}});
    // {{base}} becomes the server's own address, as the offer URL check in
    // CheckAnswersOnlyANewerVersion shows. The package is served in chunks of 4096 bytes.
    r["/pkg/package"] = {{"file", file("package")}, {"chunk", 4096}};
    r["/pkg/legacy"] = {{"file", file("legacy")}};
    r["/pkg/to-http"] = {{"status", 302}, {"location", "http://127.0.0.1:1/pkg/package"}};
    r["/pkg/to-https"] = {{"status", 302}, {"location", "{{base}}/pkg/package"}};
    r["/pkg/flipped"] = {{"file", file("flipped")}};
    r["/pkg/other"] = {{"file", file("other")}};
    r["/pkg/old"] = {{"file", file("old")}};
    // Truncate mode sends fewer bytes than the file holds, and download must report that the
    // download was cut short.
    r["/pkg/truncated"] = {{"file", file("package")}, {"mode", "truncate"}};
    // 300000 zero bytes against the 200000-byte limit, once with a content length and once
    // without.
    r["/pkg/oversize"] = {{"zeros", 300'000}};
    r["/pkg/oversize-chunked"] = {{"zeros", 300'000}, {"contentLength", false}};
    r["/pkg/stalled"] = {{"file", file("package")}, {"mode", "stall"}};
    // Bytes keep coming, never a stall, and the whole takes 50 s.
    r["/pkg/trickle"] = {{"file", file("package")}, {"chunk", 200}, {"delayMs", 100}};
    // Starts as a truncating route. The handle test rewrites it with change_route before each of
    // its phases.
    r["/pkg/flaky"] = {{"file", file("package")}, {"mode", "truncate"}};
    t::write_file(*routes, r.dump());
    // Kept in memory so that change_route can replace one entry and write out the whole document
    // again.
    all_routes = new nlohmann::json(r);
  }

  // Changes one route while the server runs (it reads the routes at every request).
  static void change_route(const std::string& path, nlohmann::json route) {
    (*all_routes)[path] = std::move(route);
    // The whole routes file is rewritten; the server picks it up on its next request.
    t::write_file(*routes, all_routes->dump());
  }

  // Points the endpoint at route `name` and leaves the placeholders for the updater to fill in.
  // The key and the CA file come from the test server, so its signatures and certificate are
  // accepted.
  UpdaterSettings settings(const std::string& name) const {
    UpdaterSettings s;
    s.endpoint = server->base() + "/" + name + "/{{target}}/{{arch}}/{{current_version}}";
    s.public_key = server->public_key();
    s.current_version = "1.4.4";
    s.target = "linux";
    s.arch = "x86_64";
    s.program_path = program;
    s.ca_file = server->dir() + "/ca.pem";
    // Room for a loaded machine; a stalled route stalls for good, so only
    // its case waits the stall limit out.
    s.download_limits = {20s, 30s, 3s, 200'000};
    // The second limit is the overall one and the last is the byte limit. The download's 200000
    // bytes admit the 100000-byte package and refuse the 300000-byte routes; the check's 64 * 1024
    // is the 65536 named in the huge case's error.
    s.check_limits = {20s, 30s, 3s, 64 * 1024};
    return s;
  }

  // A failed create is recorded as a non-fatal failure together with the error chain.
  std::shared_ptr<Updater> updater(const std::string& name) const {
    auto u = Updater::create(settings(name));
    EXPECT_TRUE(u) << (u ? "" : u.error().chain());
    return u ? *u : nullptr;
  }

  // Heap-allocated, so they exist only once the suite starts, and TearDownTestSuite frees them.
  // `installs` numbers the install directories across the whole suite.
  static inline std::string* skip_reason = nullptr;
  static inline std::string* root = nullptr;
  static inline std::string* routes = nullptr;
  static inline nlohmann::json* all_routes = nullptr;
  static inline t::UpdateServer* server = nullptr;
  static inline bool ok = false;
  static inline int installs = 0;
  std::string program_dir, program;
};

// Only a strictly newer version is offered. A 204, an older or an equal answer gives success with
// an empty optional, not an error.
TEST_F(UpdaterTest, CheckAnswersOnlyANewerVersion) {
  ASSERT_TRUE(ok);
  struct Case {
    std::string name;
    bool offered;
  };
  for (const Case& c : std::vector<Case>{{"none", false}, {"older", false}, {"equal", false}, {"valid", true}}) {
    auto offer = updater(c.name)->check();
    ASSERT_TRUE(offer) << c.name << ": " << offer.error().chain();
    EXPECT_EQ(offer->has_value(), c.offered) << c.name;
  }
  auto offer = updater("valid")->check();
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->version, "1.4.5");
  EXPECT_EQ((*offer)->url, server->base() + "/pkg/package");
  EXPECT_EQ((*offer)->notes, "Fixes");
}

TEST_F(UpdaterTest, FailedChecksSayWhy) {
  struct Case {
    std::string name;
    std::function<void(UpdaterSettings&)> change;
    std::string error;
  };
  // huge exceeds the 65536-byte check limit. check-trickle cuts the overall limit to 1 s against a
  // route that sends one byte per 100 ms, so the overall limit ends it while bytes are still
  // arriving.
  const std::vector<Case> cases{
      {"garbage", {}, "the update server's answer is not an update document"},
      {"wrong-kind", {}, "the update server's answer is not an update document"},
      {"huge", {}, "the download is larger than 65536 bytes"},
      {"server-error", {}, "the update server answered HTTP 500"},
      {"check-stalled", {}, "the download stalled or took too long"},
      {"check-trickle", [](UpdaterSettings& s) { s.check_limits.total = 1s; }, "the download stalled or took too long"},
      {"check-to-http", {}, "only HTTPS addresses are allowed"},
      {"plain endpoint", [](UpdaterSettings& s) { s.endpoint = "http://127.0.0.1:1/none/x"; },
       "only HTTPS addresses are allowed"},
      {"untrusted certificate", [](UpdaterSettings& s) { s.ca_file = s.program_path; },
       "the server's certificate is not trusted"},
  };
  for (const auto& c : cases) {
    // The two cases without a route of their own reuse valid and break the settings instead. One
    // uses a plain HTTP endpoint; the other uses as CA file the program, which holds no
    // certificate.
    auto s = settings(c.name == "plain endpoint" || c.name == "untrusted certificate" ? "valid" : c.name);
    if (c.change) c.change(s);
    auto u = Updater::create(s);
    ASSERT_TRUE(u);
    auto offer = (*u)->check();
    ASSERT_FALSE(offer) << c.name;
    EXPECT_EQ(offer.error().message(), c.error) << c.name << ": " << offer.error().chain();
  }
}

TEST_F(UpdaterTest, AValidUpdateStreamsWithProgressAndReplacesTheProgramWithTheVerifiedBytes) {
  ASSERT_TRUE(ok);
  // Three routes that must all succeed: the good package, legacy's signing, and a redirect from
  // one HTTPS address to another.
  for (const std::string name : {"valid", "legacy", "redirect-https"}) {
    // Calling SetUp again gives each route a fresh program directory, so the leftover-file check
    // sees only this case.
    SetUp();
    auto u = updater(name);
    auto offer = u->check();
    ASSERT_TRUE(offer && *offer) << name;
    std::vector<DownloadEvent> events;
    auto staged = u->download(**offer, [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(staged) << name << ": " << staged.error().chain();
    EXPECT_EQ(t::read_file(program), "the running program") << "nothing is installed before install()";
    // install takes the staged package by value, so it is moved in and the test keeps no handle to
    // it.
    ASSERT_TRUE(u->install(std::move(*staged)));

    EXPECT_EQ(t::read_file(program), t::read_file(file("package"))) << name;
    // The temporary package must have taken the program's place, leaving only the program's name
    // in the directory.
    EXPECT_EQ(files_in(program_dir), std::vector<std::string>{"tarnwick"}) << "no temporary file is left";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << "the new program keeps the old one's mode";

    // The expected sequence is Started with the full length, then only Progress events whose chunk
    // lengths add up to the package size, then Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().length, std::optional<std::uint64_t>(kPackageSize));
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t sum = 0;
    // Skips the first and last events, which are Started and Finished.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
      sum += events[i].length.value_or(0);
    }
    EXPECT_EQ(sum, kPackageSize);
  }
}

// Each bad case must fail at download and leave the program and its directory as they were.
TEST_F(UpdaterTest, ABadPackageIsNeverInstalledAndTheProgramStaysUntouched) {
  ASSERT_TRUE(ok);
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases{
      {"flipped", "the package's signature does not verify"},
      {"other-key", "the package is signed by another key"},
      {"unsigned", "the package is not signed"},
      {"replay", "the signature is for version 1.4.3, not 1.4.5"},
      {"truncated", "the download was cut short"},
      {"oversize", "the download is larger than 200000 bytes"},
      {"oversize-chunked", "the download is larger than 200000 bytes"},
      {"stalled", "the download stalled or took too long"},
      {"plain-http", "only HTTPS addresses are allowed"},
      {"redirect-http", "only HTTPS addresses are allowed"},
  };
  for (const auto& c : cases) {
    SetUp();
    auto u = updater(c.name);
    auto offer = u->check();
    ASSERT_TRUE(offer && *offer) << c.name;
    auto staged = u->download(**offer, [](const DownloadEvent&) {});
    ASSERT_FALSE(staged) << c.name;
    // Compared with starts_with, because some errors carry detail after the expected text.
    EXPECT_TRUE(staged.error().message().starts_with(c.error)) << c.name << ": " << staged.error().chain();
    EXPECT_EQ(t::read_file(program), "the running program") << c.name;
    EXPECT_EQ(files_in(program_dir), std::vector<std::string>{"tarnwick"}) << c.name << ": no temporary file is left";
  }
}

// The program ends without unwinding (std::_Exit, exec on restart, a crash) while a
// package is on its way or staged: nothing may be left beside the program.
TEST_F(UpdaterTest, AProgramThatEndsAbruptlyLeavesNoPackageBesideIt) {
  ASSERT_TRUE(ok);
  struct Case {
    std::string name;
    bool end_mid_download;
  };
  for (const Case& c : std::vector<Case>{{"staged, not installed", false}, {"mid-download", true}}) {
    SetUp();
    auto u = updater("valid");
    auto offer = u->check();
    ASSERT_TRUE(offer && *offer) << c.name;
    // The forked child has its own copy of the updater and the offer. std::_Exit runs no
    // destructors, so StagedPackage never gets to remove a file. That happens either from the
    // first Progress event, mid-download, or after a successful download with the package staged.
    pid_t pid = ::fork();
    if (pid == 0) {
      auto staged = u->download(**offer, [&](const DownloadEvent& e) {
        if (c.end_mid_download && e.kind == DownloadEvent::Kind::Progress) std::_Exit(0);
      });
      std::_Exit(staged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Status 0 proves the case ran as meant: the mid-download case exits 0 from the callback, and
    // the staged case exits 0 only if download succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    EXPECT_EQ(t::read_file(program), "the running program") << c.name;
    EXPECT_EQ(files_in(program_dir), std::vector<std::string>{"tarnwick"}) << c.name << ": no temporary file is left";
  }
}

// No check runs here: each offer is built directly with version 1.4.5.
TEST_F(UpdaterTest, TheSignedCommentMustBindVersionAndPlatform) {
  struct Case {
    std::string comment;
    std::string error;
  };
  const std::vector<Case> cases{
      {"timestamp:1 file:package", "the signature does not name the package's version"},
      {"version:1.4.4 target:linux arch:x86_64", "the signature is for version 1.4.4, not 1.4.5"},
      {"version:1.4.5 target:darwin arch:x86_64", "the package is not for linux x86_64"},
      {"version:1.4.5 target:linux arch:aarch64", "the package is not for linux x86_64"},
  };
  for (const auto& c : cases) {
    // Re-signing the same package with a different comment means only the comment decides the
    // error.
    ASSERT_TRUE(server->sign(file("package"), "key", c.comment));
    UpdateOffer offer{"1.4.5", server->base() + "/pkg/package", signature_of("package"), "", ""};
    auto staged = updater("valid")->download(offer, [](const DownloadEvent&) {});
    ASSERT_FALSE(staged) << c.comment;
    EXPECT_EQ(staged.error().message(), c.error) << c.comment;
  }
  // Offered as older than it is signed: still refused, the signature names the version.
  ASSERT_TRUE(server->sign(file("package"), "key", kComment));
  // The package is re-signed with kComment just above, so target and arch match and only the
  // offer's claim of 1.4.6 is wrong.
  UpdateOffer lying{"1.4.6", server->base() + "/pkg/package", signature_of("package"), "", ""};
  auto staged = updater("valid")->download(lying, [](const DownloadEvent&) {});
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message(), "the signature is for version 1.4.5, not 1.4.6");

  // The trusted comment edited after signing, the signatures left as they were.
  const std::string signed_file = t::read_file(file("package") + ".minisig");
  // The edits keep both signatures from the file and change only the trusted comment line.
  // Minisign's global signature covers that comment, so even one added word or a trailing space
  // must fail.
  const std::string line = std::string("trusted comment: ") + kComment + "\n";
  ASSERT_NE(signed_file.find(line), std::string::npos);
  struct Edit {
    std::string version;
    std::string comment;
  };
  // The first edit makes the comment name 1.4.6, matching the offer. It would pass the version
  // check if the comment itself were not verified.
  for (const Edit& e : std::vector<Edit>{{"1.4.6", "version:1.4.6 target:linux arch:x86_64"},
                                         {"1.4.5", "version:1.4.5 target:linux arch:x86_64 channel:beta"},
                                         {"1.4.5", "version:1.4.5 target:linux arch:x86_64 "}}) {
    std::string edited = signed_file;
    edited.replace(edited.find(line), line.size(), "trusted comment: " + e.comment + "\n");
    UpdateOffer offer{e.version, server->base() + "/pkg/package", t::base64_of(edited), "", ""};
    auto refused = updater("valid")->download(offer, [](const DownloadEvent&) {});
    ASSERT_FALSE(refused) << e.comment;
    EXPECT_EQ(refused.error().message(), "the signature's trusted comment does not verify") << e.comment;
  }
  EXPECT_EQ(t::read_file(program), "the running program");
}

// A server that sends a little now and then never stalls; the overall limit ends
// it. The default limit still lets the largest package through a slow line.
TEST_F(UpdaterTest, ATricklingDownloadEndsAtTheOverallLimit) {
  ASSERT_TRUE(ok);
  // UpdaterSettings{} gives the header's default limits, not the shortened ones from settings().
  const HttpsLimits defaults = UpdaterSettings{}.download_limits;
  ASSERT_GT(defaults.total.count(), 0) << "the download has no overall limit";
  // With the count in seconds, the arithmetic is 7200 × 300000 / 8 = 270000000 bytes. That is just
  // above 256 MiB, which is 268435456 bytes.
  EXPECT_GE(std::uint64_t(defaults.total.count()) * 300'000 / 8, defaults.max_bytes) << "256 MiB at 300 kbit/s fits";

  auto s = settings("trickle");
  // Long enough for bytes to arrive however busy the machine, far short of the whole.
  s.download_limits.total = 5s;
  auto u = Updater::create(s);
  ASSERT_TRUE(u);
  auto offer = (*u)->check();
  ASSERT_TRUE(offer && *offer);
  // At 200 bytes per 100 ms, five seconds let through roughly 10000 of the 100000 bytes. So the
  // received count falls strictly between zero and the package size.
  std::uint64_t received = 0;
  auto staged = (*u)->download(**offer, [&](const DownloadEvent& e) {
    if (e.kind == DownloadEvent::Kind::Progress) received += e.length.value_or(0);
  });
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message(), "the download stalled or took too long");
  EXPECT_GT(received, 0u) << "bytes were arriving";
  EXPECT_LT(received, kPackageSize);
  EXPECT_EQ(t::read_file(program), "the running program");
  EXPECT_EQ(files_in(program_dir), std::vector<std::string>{"tarnwick"});
}

// The service as the page calls it: handles, progress messages on the channel, settled answers.
class CapturingResponder : public shell::Responder {
 public:
  // Holds whichever of resolve or reject the handler called. Tests read it after the call returns
  // or after the jobs are joined.
  std::optional<shell::Json> value;
  std::optional<std::string> error;
  void resolve(shell::Json v) override { value = std::move(v); }
  void reject(std::string e) override { error = std::move(e); }
};

TEST_F(UpdaterTest, TheServiceHandsOutHandlesAndSendsProgressOnThePagesChannel) {
  ASSERT_TRUE(ok);
  // This job runner runs each job at once on the calling thread, so every answer has settled by
  // the time the handler returns.
  auto handler = update_services(updater("valid"), [](std::function<void()> job) { job(); }).updater;
  // Wraps a service call with a fresh responder. Messages that the handler sends on a channel are
  // collected into `sent` when a list is given.
  auto call = [&](std::string command, shell::Json args, std::vector<std::pair<std::uint64_t, shell::Json>>* sent) {
    auto r = std::make_shared<CapturingResponder>();
    handler(shell::ServiceCall{std::move(command), std::move(args), "main", r,
                               [sent](std::uint64_t channel, shell::Json m) {
                                 if (sent) sent->emplace_back(channel, std::move(m));
                               },
                               nullptr});
    return r;
  };
  // A handle that no check has handed out is refused.
  auto unknown = call("download_and_install", {{"rid", 1}, {"onEvent", 9}}, nullptr);
  EXPECT_EQ(unknown->error, "no update with this handle: check for an update first");

  auto checked = call("check", shell::Json::object(), nullptr);
  ASSERT_TRUE(checked->value) << checked->error.value_or("");
  EXPECT_EQ((*checked->value)["version"], "1.4.5");
  EXPECT_EQ((*checked->value)["currentVersion"], "1.4.4");
  // The handle from check names this offer for download_and_install.
  const auto rid = (*checked->value)["rid"];

  std::vector<std::pair<std::uint64_t, shell::Json>> sent;
  auto installed = call("download_and_install", {{"rid", rid}, {"onEvent", 9}}, &sent);
  ASSERT_TRUE(installed->value) << installed->error.value_or("");
  ASSERT_GE(sent.size(), 3u);
  // Started carries the content length under data, and every message must arrive on channel 9, the
  // onEvent value.
  EXPECT_EQ(sent.front().second, shell::Json({{"event", "Started"}, {"data", {{"contentLength", kPackageSize}}}}));
  EXPECT_EQ(sent[1].second["event"], "Progress");
  EXPECT_EQ(sent.back().second, shell::Json({{"event", "Finished"}}));
  for (const auto& [channel, message] : sent) EXPECT_EQ(channel, 9u);
  EXPECT_EQ(t::read_file(program), t::read_file(file("package")));

  // With no length, data is an empty object instead of holding a contentLength key.
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::Started, std::nullopt}),
            shell::Json({{"event", "Started"}, {"data", shell::Json::object()}}))
      << "no content length: the key is left out";
}

// Jobs on threads of their own, as the runtime runs them; joined before answers are read.
class ThreadJobs {
 public:
  // Joining in the destructor means no thread outlives the test, even when an assertion returns
  // early.
  ~ThreadJobs() { join(); }
  // Each job starts its own thread at once. join waits for all of them and clears the list, so the
  // runner can be used again.
  JobRunner runner() {
    return [this](std::function<void()> job) { threads_.emplace_back(std::move(job)); };
  }
  void join() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// "Later" closes the update's handle while its download runs; a failed download
// is tried again on the same handle without a restart.
TEST_F(UpdaterTest, ClosingTheHandleStopsItsDownloadAndAFailedOneCanBeTriedAgain) {
  ASSERT_TRUE(ok);
  ThreadJobs jobs;
  auto services = update_services(updater("flaky"), jobs.runner());
  std::atomic<int> progress{0};
  auto call = [&](const shell::ServiceHandler& handler, std::string command, shell::Json args) {
    auto r = std::make_shared<CapturingResponder>();
    handler(shell::ServiceCall{std::move(command), std::move(args), "main", r,
                               [&](std::uint64_t, shell::Json m) {
                                 if (m["event"] == "Progress") ++progress;
                               },
                               nullptr});
    return r;
  };
  auto check = [&] {
    auto checked = call(services.updater, "check", shell::Json::object());
    jobs.join();
    EXPECT_TRUE(checked->value && checked->value->is_object()) << checked->error.value_or("");
    return checked->value ? (*checked->value)["rid"] : shell::Json();
  };

  // In this phase the route trickles 200 bytes every 100 ms, so the download is still running when
  // its handle is closed.
  change_route("/pkg/flaky", {{"file", file("package")}, {"chunk", 200}, {"delayMs", 100}});
  const auto first = check();
  auto downloading = call(services.updater, "download_and_install", {{"rid", first}, {"onEvent", 3}});
  // Waits up to 3000 × 10 ms = 30 s for the first Progress message.
  for (int i = 0; i < 3000 && progress == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(progress, 0) << "the download is under way";
  // Closing the handle through the resources service stops the running download. Its answer is
  // read only after join.
  auto closed = call(services.resources, "close", {{"rid", first}});
  EXPECT_TRUE(closed->value) << closed->error.value_or("");
  jobs.join();
  EXPECT_EQ(downloading->error, "the download was cancelled");
  EXPECT_EQ(t::read_file(program), "the running program");
  EXPECT_EQ(files_in(program_dir), std::vector<std::string>{"tarnwick"}) << "no temporary file is left";
  // The closed handle is gone: download no longer finds it, and a second close reports it as id 1.
  EXPECT_EQ(call(services.updater, "download_and_install", {{"rid", first}, {"onEvent", 3}})->error,
            "no update with this handle: check for an update first");
  EXPECT_EQ(call(services.resources, "close", {{"rid", first}})->error, "resource id 1 is invalid");

  change_route("/pkg/flaky", {{"file", file("package")}, {"mode", "truncate"}});
  // A second check gives a new handle. The truncating route makes its first download fail, and the
  // same handle then succeeds once the route serves the whole file.
  const auto second = check();
  auto failed = call(services.updater, "download_and_install", {{"rid", second}, {"onEvent", 3}});
  jobs.join();
  ASSERT_TRUE(failed->error);
  EXPECT_TRUE(failed->error->starts_with("the download was cut short")) << *failed->error;

  change_route("/pkg/flaky", {{"file", file("package")}});
  auto again = call(services.updater, "download_and_install", {{"rid", second}, {"onEvent", 3}});
  jobs.join();
  EXPECT_TRUE(again->value) << again->error.value_or("");
  EXPECT_EQ(t::read_file(program), t::read_file(file("package")));
}

// The helper gets a count file and 3. The expected file holds the forked child's pid on three
// lines, so all three runs were one process, each restart replacing the program in place.
TEST(ProcessService, RestartReExecutesTheSameProcessUntilTheProbeHasRunThreeTimes) {
  char dir_template[] = "/tmp/tw-restart-XXXXXX";
  std::string dir = ::mkdtemp(dir_template);
  std::string count = dir + "/runs";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(TW_RESTART_PROBE, TW_RESTART_PROBE, count.c_str(), "3", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += std::to_string(pid) + "\n";
  EXPECT_EQ(t::read_file(count), expected) << "three runs, one process: the program replaced itself";
  t::shell("rm -rf " + t::shell_quoted(dir));
}

// exit with code 3 and exit with no code reach the loop app as exits 3 and 0. An unknown command
// is refused with the command-not-found text.
TEST(ProcessService, ExitLeavesTheLoopWithTheGivenStatus) {
  auto process = ProcessControl::of_this_process();
  ASSERT_TRUE(process);
  auto app = std::make_shared<t::LoopApp>();
  auto service = process_service(*process);
  auto call = [&](std::string command, shell::Json args) {
    auto r = std::make_shared<CapturingResponder>();
    service(shell::ServiceCall{std::move(command), std::move(args), "main", r, {}, app});
    return r;
  };
  EXPECT_TRUE(call("exit", {{"code", 3}})->value);
  EXPECT_TRUE(call("exit", shell::Json::object())->value);
  EXPECT_EQ(app->exits, (std::vector<int>{3, 0}));
  EXPECT_EQ(call("kill", shell::Json::object())->error, "Command plugin:process|kill not found");
}

TEST(ProcessService, ARestartThatCannotWorkIsReportedAndTheLoopKeepsRunning) {
  struct Case {
    std::string program;
    std::string error;
  };
  char dir_template[] = "/tmp/tw-restart-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  // Mode 0644: the file exists but is not executable.
  t::write_file(dir + "/plain", "not a program");
  ::chmod((dir + "/plain").c_str(), 0644);
  // Passes every check a file allows, and still no program starts from it.
  t::write_file(dir + "/garbage", "not a program either");
  ::chmod((dir + "/garbage").c_str(), 0755);
  // Failures that are found before starting say "cannot be started". A file that passes those
  // checks but that exec refuses says "could not be started". In each case the call is rejected
  // and no exit is recorded.
  const std::vector<Case> cases{
      {dir + "/missing", "the program cannot be started again: No such file or directory"},
      {dir + "/plain", "the program cannot be started again: " + dir + "/plain is not executable"},
      {dir, "the program cannot be started again: " + dir + " is not executable"},
      {dir + "/garbage", "the program could not be started again: Exec format error"},
  };
  for (const auto& c : cases) {
    auto process = std::make_shared<ProcessControl>(c.program, std::vector<std::string>{c.program});
    auto r = std::make_shared<CapturingResponder>();
    auto app = std::make_shared<t::LoopApp>();
    process_service(process)(shell::ServiceCall{"restart", shell::Json::object(), "main", r, {}, app});
    EXPECT_EQ(r->error, c.error);
    EXPECT_TRUE(app->exits.empty()) << "the event loop runs on";
  }
  t::shell("rm -rf " + t::shell_quoted(dir));
}

}  // namespace
}  // namespace platform::updater::updater_test
