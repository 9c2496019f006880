// Dispatch of one CIP request: first by class (the Template object takes every
// service addressed to it), then by service. Unconnected Send to the Connection
// Manager is unwrapped here so that standard clients reach the tag services.
#include "zel_enip/server/router.hpp"

#include <array>

#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/paths.hpp"
#include "zel_enip/server/router_support.hpp"

namespace zel_enip::server {

namespace {

struct RouteArgs {
  const ServerStatePtr& state;
  const LogSender& log;
  ByteView request;
};

using Handler = platform::rt::Task<Bytes> (*)(const RouteArgs&);

struct ClassRoute {
  std::uint16_t class_id;
  std::uint8_t service;
  Handler handler;
};

struct ServiceRoute {
  std::uint8_t service;
  Handler handler;
};

platform::rt::Task<Bytes> template_attributes(const RouteArgs& a) {
  co_return handle_template_attributes(*a.state, a.request, a.log);
}
platform::rt::Task<Bytes> template_read(const RouteArgs& a) {
  co_return handle_template_read(*a.state, a.request, a.log);
}
platform::rt::Task<Bytes> read_tag(const RouteArgs& a) { return handle_read_tag(a.state, a.log, a.request); }
platform::rt::Task<Bytes> write_tag(const RouteArgs& a) { return handle_write_tag(a.state, a.log, a.request); }
platform::rt::Task<Bytes> attribute_all(const RouteArgs& a) {
  return handle_get_attribute_all(a.state, a.log, a.request);
}
platform::rt::Task<Bytes> instance_list(const RouteArgs& a) {
  return handle_get_instance_attribute_list(a.state, a.log, a.request);
}
platform::rt::Task<Bytes> attribute_single(const RouteArgs& a) { co_return handle_get_attribute_single(a.request); }

// Classes whose requests are decided before the service is looked at; any
// service not listed for such a class is answered 0x08.
constexpr std::array<ClassRoute, 2> kClassRoutes{{
    {kClassTemplate, kServiceGetAttributeList, template_attributes},
    {kClassTemplate, kServiceReadTag, template_read},
}};

constexpr std::array<ServiceRoute, 6> kServiceRoutes{{
    {kServiceReadTag, read_tag},
    {kServiceReadTagFragmented, read_tag},
    {kServiceWriteTag, write_tag},
    {kServiceGetInstanceAttributeList, instance_list},
    {kServiceGetAttributesAll, attribute_all},
    {kServiceGetAttributeSingle, attribute_single},
}};

bool is_routed_class(std::uint16_t class_id) noexcept {
  for (const auto& r : kClassRoutes) {
    if (r.class_id == class_id) return true;
  }
  return false;
}

platform::rt::Task<Bytes> route(const ServerStatePtr& state, const LogSender& log, ByteView request, int depth);

// Unconnected Send data: priority/tick, time-out ticks, u16 message size, the
// message, a pad byte when the size is odd, then the route path, which a single
// adapter ignores. The embedded request's reply is the Unconnected Send's reply.
platform::rt::Task<Bytes> unconnected_send(const ServerStatePtr& state, const LogSender& log, ByteView request,
                                           ByteView path, int depth) {
  if (depth > 0) co_return cip_status_reply(kServiceUnconnectedSend, kStatusNotSupported);
  const auto data = request.subspan(2 + path.size());
  if (data.size() < 4) co_return cip_status_reply(kServiceUnconnectedSend, kStatusNotEnoughData);
  const std::size_t size = platform::load_u16le(data.data() + 2);
  if (data.size() < 4 + size) co_return cip_status_reply(kServiceUnconnectedSend, kStatusNotEnoughData);
  co_return co_await route(state, log, data.subspan(4, size), depth + 1);
}

platform::rt::Task<Bytes> route(const ServerStatePtr& state, const LogSender& log, ByteView request, int depth) {
  if (request.empty()) co_return cip_status_reply(0x00, kStatusFailure);
  const std::uint8_t service = request[0];
  if (request.size() < 2) co_return cip_status_reply(service, kStatusFailure);

  const RouteArgs args{state, log, request};
  const auto target = parse_cip_class_instance_attr(request);
  if (target && is_routed_class(target->class_id)) {
    for (const auto& r : kClassRoutes) {
      if (r.class_id == target->class_id && r.service == service) co_return co_await r.handler(args);
    }
    co_return cip_status_reply(service, kStatusNotSupported);
  }
  if (service == kServiceUnconnectedSend && target && target->class_id == kClassConnectionManager &&
      target->instance == 1) {
    co_return co_await unconnected_send(state, log, request, *request_path(request), depth);
  }
  for (const auto& r : kServiceRoutes) {
    if (r.service == service) co_return co_await r.handler(args);
  }
  co_return cip_status_reply(service, kStatusNotSupported);
}

}  // namespace

Bytes cip_status_reply(std::uint8_t service, std::uint8_t status) {
  return std::move(detail::reply_head(service, status)).take();
}

Bytes cip_extended_status_reply(std::uint8_t service, std::uint8_t status, std::uint16_t extended) {
  platform::ByteWriter out(6);
  out.u8(static_cast<std::uint8_t>(service | 0x80)).u8(0).u8(status).u8(1).u16(extended);
  return std::move(out).take();
}

platform::rt::Task<Bytes> route_cip(ServerStatePtr state, LogSender log, Bytes request) {
  co_return fit_cip_reply(co_await route(state, log, request, 0));
}

}  // namespace zel_enip::server
