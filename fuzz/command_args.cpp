// The argument object of every command as the page sends it: each reader
// refuses bad input with the bridge's text naming the command, never throws,
// and reads the same input the same way twice.
#include <string_view>

#include "app/native/command_args.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace tarnwick_lib;

template <class A>
void check(std::string_view command, const Json& args) {
  auto first = read_args<A>(command, args);
  auto second = read_args<A>(command, args);
  FUZZ_CHECK(first.ok() == second.ok());
  if (!first) {
    const auto& text = first.error().message();
    FUZZ_CHECK(text.find(command) != std::string::npos);
    FUZZ_CHECK(text == second.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json args = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  check<NoArgs>("browse_tags", args);
  check<ConnectArgs>("connect", args);
  check<ReadTagsArgs>("read_tags", args);
  check<WriteTagArgs>("write_tag", args);
  check<DiscoverDevicesArgs>("discover_devices", args);
  check<CipGetAttributeArgs>("cip_get_attribute", args);
  check<CipSetAttributeArgs>("cip_set_attribute", args);
  check<CipGenericArgs>("cip_generic", args);
  check<ForwardOpenArgs>("forward_open", args);
  check<ForwardOpenArgs>("io_open", args);
  check<ForwardCloseArgs>("forward_close", args);
  check<ListClassInstancesArgs>("list_class_instances", args);
  check<ServerStartArgs>("server_start", args);
  check<ServerWriteTagArgs>("server_write_tag", args);
  check<ServerSetTagsArgs>("server_set_tags", args);
  check<SimStartArgs>("sim_start", args);
  check<SimSetValueArgs>("sim_set_value", args);
  check<SimSetBoolArgs>("sim_set_bool", args);
  return 0;
}
