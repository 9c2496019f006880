// The simulator's point and structure JSON as sim_start receives it: every
// reader refuses bad input with a message; points become tags and a structure
// becomes a template whose packed tag and definition agree with its layout.
#include <string_view>
#include <vector>

#include "app/native/sim_points.hpp"
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/sim/device.hpp"
#include "zel_enip/sim/sim_point.hpp"

namespace {

using platform::json::Json;
using tarnwick_lib::SimUdtDef;
using zel_enip::sim::SimPointDef;

template <class T>
std::optional<T> read(const Json& value) {
  auto r = platform::json::Codec<T>::read(value);
  if (!r) {
    FUZZ_CHECK(!r.error().message().empty());
    return std::nullopt;
  }
  return std::move(*r);
}

void check_points(const std::vector<SimPointDef>& points) {
  const auto tags = zel_enip::sim::sim_tag_defs(points, {});
  FUZZ_CHECK(tags.size() <= points.size());
  for (const auto& p : points) {
    const auto point = zel_enip::sim::Point::from_def(p);
    FUZZ_CHECK(!point.source.empty());
    static_cast<void>(zel_enip::sim::display_text(point, p.base));
  }
}

void check_structure(const SimUdtDef& udt) {
  const auto built = tarnwick_lib::build_sim_structure(udt);
  if (!built) {
    FUZZ_CHECK(!built.error().message().empty());
    return;
  }
  const auto& t = built->templ;
  FUZZ_CHECK(t.check_size().ok());
  FUZZ_CHECK(t.members.size() == udt.members.size());
  FUZZ_CHECK(built->tag.template_id == t.template_id);
  const auto* bytes = built->tag.initial_value.get_if<platform::Bytes>();
  FUZZ_CHECK(bytes != nullptr && bytes->size() == t.structure_size_bytes());
  FUZZ_CHECK(t.build_definition_blob().size() % 4 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  if (auto points = read<std::vector<SimPointDef>>(value)) check_points(*points);
  if (auto udt = read<SimUdtDef>(value)) check_structure(*udt);
  if (auto udts = read<std::vector<SimUdtDef>>(value)) {
    for (const auto& u : *udts) check_structure(u);
  }
  // sim_start's whole argument object: points and structures under their keys.
  if (value.is_object()) {
    for (const auto& item : value) {
      if (auto points = read<std::vector<SimPointDef>>(item)) check_points(*points);
      if (auto udts = read<std::vector<SimUdtDef>>(item)) {
        for (const auto& u : *udts) check_structure(u);
      }
    }
  }
  return 0;
}
