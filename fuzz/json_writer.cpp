// Texts from devices and clients (product names, tag names in the adapter's log,
// STRING values) reach the JSON writer unchecked; so do REAL values. The writer
// must always give JSON that a strict parser reads back to the same content.
#include <bit>
#include <cmath>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/types/json.hpp"

using namespace zel_enip::types;
using platform::json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const float real = std::bit_cast<float>(platform::load_u32le(data));
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

  EnipServerLogEntry entry{1, "write", text, text};
  const std::string written = write_json(to_json(entry));
  const Json back = Json::parse(written, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!back.is_discarded());
  FUZZ_CHECK(back["tag_name"].get<std::string>() == platform::json::valid_utf8(text));
  FUZZ_CHECK(written.find_first_of("\n\r\t") == std::string::npos);

  const std::string value_text = write_json(to_json(std::vector<CipValue>{CipValue::of_real(real),
                                                                         CipValue::of_string(text)}));
  const auto values = from_json_text<std::vector<CipValue>>(value_text);
  if (!std::isfinite(real)) {
    FUZZ_CHECK(!values.ok());  // {"Real":null} does not read back
    return 0;
  }
  FUZZ_CHECK(values.ok());
  const float* again = (*values)[0].get_if<float>();
  FUZZ_CHECK(again != nullptr && *again == real);  // -0 reads back as 0, which is equal
  FUZZ_CHECK(*(*values)[1].get_if<std::string>() == platform::json::valid_utf8(text));
  return 0;
}
