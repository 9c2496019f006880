// The program as the update test builds it: its own version number, and the
// update server, key and certificate authority that the test made, read from a
// file at a path compiled into this test build only.
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/native/run.hpp"

// Each of the two builds links its own.
extern const char* const kTestVersion;

int main() {
  tarnwick_lib::TestBuildOptions test;
  test.version = kTestVersion;
  test.updater = [](platform::updater::UpdaterSettings& s) {
    std::ifstream in(TW_UPDATE_FIXTURE);
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (!doc.is_object()) return;
    s.endpoint = doc.value("endpoint", s.endpoint);
    s.public_key = doc.value("pubkey", s.public_key);
    s.ca_file = doc.value("ca", s.ca_file);
  };
  tarnwick_lib::run(test);
}
