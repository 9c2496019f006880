// Command arguments reach the JSON readers from the page as text. Every reader
// must refuse bad input with a message and never throw; what one reads, its
// writer writes and the reader reads back unchanged.
#include <cmath>
#include <string_view>
#include <type_traits>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/types/json.hpp"

namespace {

using namespace zel_enip::types;
using platform::json::Json;

// A Real beyond the float range reads as an infinity, which is written as null and
// cannot be read back; such values stay out of the round trip.
bool finite(const CipValue& v) {
  const float* f = v.get_if<float>();
  return f == nullptr || std::isfinite(*f);
}
template <class T>
bool finite(const T& v) {
  if constexpr (std::is_same_v<T, CipTagDef>) {
    return finite(v.initial_value);
  } else if constexpr (std::is_same_v<T, ServerTagRow>) {
    return finite(std::get<2>(v));
  } else if constexpr (requires { v.begin(); typename T::value_type; } && !std::is_same_v<T, std::string>) {
    for (const auto& item : v)
      if (!finite(item)) return false;
    return true;
  } else {
    return true;
  }
}

template <class T>
void check_reader(const Json& value) {
  const auto read = from_json<T>(value);
  if (!read) {
    FUZZ_CHECK(!read.error().message().empty());
    return;
  }
  if (!finite(*read)) return;
  const std::string text = write_json(to_json(*read));
  const auto again = from_json_text<T>(text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(write_json(to_json(*again)) == text);
}

template <class... Ts>
void check_readers(const Json& value) {
  (check_reader<Ts>(value), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(from_json_text<Json>(text).ok() == !value.is_discarded());
  if (value.is_discarded()) return 0;

  check_readers<CipDataType, CipValue, CipTag, CipTagDef, EnipConfig, EnipServerConfig, ForwardOpenParams,
                EnipDevice, IdentityInfo, ForwardOpenResult, PacketRecord, EnipServerLogEntry, std::vector<CipTag>,
                std::vector<CipValue>, std::vector<CipTagDef>, ServerTagRow>(value);
  // The page's arguments arrive as one object; each key's value is read on its own.
  if (value.is_object()) {
    for (const auto& item : value) check_readers<CipTag, CipValue>(item);
  }
  return 0;
}
