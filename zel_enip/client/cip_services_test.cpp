/*
 * Tests the CIP services, the identity read and the instance listing against a FakeEnipPeer on
 * loopback. Each case starts a fresh peer whose script answers RegisterSession with kHandle and
 * then serves the requests. It connects an EnipClient, runs the call to completion with block_on,
 * and checks the result or its display text. The requests are checked as well: cip_requests takes
 * the CIP payload of every SendRRData frame the peer recorded on its first connection, so their
 * count shows where a call stopped asking.
 */
#include "zel_enip/client/cip_services.hpp"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/client/identity.hpp"
#include "zel_enip/client/instance_listing.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::client::cip_services_test {
namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace tarnwick_test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The handle every script registers; later replies echo whatever handle the request carries.
constexpr std::uint32_t kHandle = 0x00C0FFEE;
// Both limits are generous, so only a broken call under test can run into them.
constexpr ClientLimits kRoomy{kRoomyLimit, kRoomyLimit};

// A failed connect throws with the error's text, so the test stops there instead of running on
// without a client.
EnipClient connect_to(const FakeEnipPeer& peer, ClientLimits limits = kRoomy) {
  types::EnipConfig config;
  config.host = peer.host();
  config.port = peer.port();
  auto client = rt::block_on(EnipClient::connect(config, limits));
  if (!client) throw std::runtime_error(client.error().display());
  return std::move(client).value();
}

// A CIP reply: service with the reply bit, status, no additional status, data.
Bytes cip_reply(std::uint8_t service, Bytes data, std::uint8_t status = 0) {
  // Prepended to data, so the status sits at byte 2 and the additional-status count at byte 3 is
  // zero.
  const std::uint8_t head[] = {static_cast<std::uint8_t>(service | 0x80), 0x00, status, 0x00};
  data.insert(data.begin(), std::begin(head), std::end(head));
  return data;
}

// The CIP requests the peer received on its first connection, in order.
std::vector<Bytes> cip_requests(const FakeEnipPeer& peer) {
  // Only SendRRData frames are taken, so the RegisterSession frame is never among them.
  std::vector<Bytes> out;
  for (const auto& f : peer.frames(0))
    if (f.header.command == pk::kCmdSendRRData) out.push_back(f.cip());
  return out;
}

// Answers each request by a key taken from it (nothing listed: status 0x14).
Reply reply_by(std::function<int(const Bytes& cip)> key, std::map<int, Bytes> replies) {
  // Looks up the answer by the key the function computes from the request's CIP bytes. A key not
  // in the map gets a 0x14 status reply for the request's own service, and an empty request uses
  // service 0.
  return [key = std::move(key), replies = std::move(replies)](const Frame& req) {
    const Bytes cip = req.cip();
    const auto found = replies.find(key(cip));
    const Bytes answer = found != replies.end() ? found->second : cip_reply(cip.empty() ? 0 : cip[0], {}, 0x14);
    return rr_reply(answer)(req);
  };
}

// ---- identity --------------------------------------------------------------

// Attribute number: the last byte of a Get_Attribute_Single path.
int attribute_of(const Bytes& cip) { return cip.empty() ? -1 : cip.back(); }

// Attributes 1 to 6 are answered little-endian: the vendor, device type 12, product code 0x1234
// with one extra byte, revision 3.7, status 0x60 and serial 0x12345678. Attribute 7 is not listed,
// so reply_by answers it with 0x14.
std::map<int, Bytes> identity_replies(std::uint16_t vendor) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributeSingle;
  return {
      {1, cip_reply(s, {static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8)})},
      {2, cip_reply(s, {0x0C, 0x00})},
      {3, cip_reply(s, {0x34, 0x12, 0xFF})},
      {4, cip_reply(s, {3, 7, 9})},  // a third byte is ignored
      {5, cip_reply(s, {0x60, 0x00})},
      {6, cip_reply(s, {0x78, 0x56, 0x34, 0x12})},
  };
}

// Only attribute 7's reply changes from case to case, and every case must still succeed. A
// failing, short or odd product-name reply only empties or trims the name; it never fails the
// read.
TEST(GetIdentity, ReadsSevenAttributesAndTheProductName) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributeSingle;
  struct Case {
    const char* name;
    Bytes attribute7;  // the whole CIP reply
    std::string product_name;
  };
  // Attribute 7 is a length byte followed by text. For example, {5, 'A', 'B'} claims five bytes
  // with only two present and gives an empty name, while status 0x06 is taken like success.
  const std::vector<Case> cases = {
      {"trailing NULs removed", cip_reply(s, {4, 'A', 'B', 0, 0}), "AB"},
      {"length beyond the data", cip_reply(s, {5, 'A', 'B'}), ""},
      {"zero length", cip_reply(s, {0}), ""},
      {"no data", cip_reply(s, {}), ""},
      {"invalid UTF-8 replaced", cip_reply(s, {2, 0xFF, 'A'}), "\xEF\xBF\xBD" "A"},
      {"NUL inside kept", cip_reply(s, {3, 'A', 0, 'B'}), std::string("A\0B", 3)},
      {"attribute not supported", cip_reply(s, {}, 0x14), ""},
      {"partial transfer accepted", cip_reply(s, {3, 'X', 'Y', 'Z'}, 0x06), "XYZ"},
      {"reply too short", Bytes{0x8E, 0x00}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Vendor 157 must come out with its name, and the other attribute replies stay as
    // identity_replies builds them.
    auto replies = identity_replies(157);
    replies[7] = c.attribute7;
    // serve_all answers every request by its attribute number, so the peer does not depend on the
    // order the client asks in.
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(attribute_of, replies))})});
    EnipClient client = connect_to(peer);
    auto info = rt::block_on(get_identity(client));
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->vendor_id, 157);
    EXPECT_EQ(info->vendor_name, "Wago");
    EXPECT_EQ(info->device_type, 12);
    EXPECT_EQ(info->product_code, 0x1234);
    EXPECT_EQ(info->revision_major, 3);
    EXPECT_EQ(info->revision_minor, 7);
    EXPECT_EQ(info->status, 0x60);
    EXPECT_EQ(info->serial_number, 0x12345678u);
    EXPECT_EQ(info->product_name, c.product_name);

    const auto requests = cip_requests(peer);
    // Seven requests in attribute order, each the service, a path size of three words, then class
    // 1, instance 1 and attribute a.
    ASSERT_EQ(requests.size(), 7u);
    for (std::uint8_t a = 1; a <= 7; ++a)
      EXPECT_THAT(requests[a - 1], ElementsAre(0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, a));
  }
}

TEST(GetIdentity, UnknownVendorIsNamedUnknown) {
  // With no attribute 7 reply listed, reply_by answers 0x14, which leaves the product name empty
  // without failing the read.
  FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(attribute_of, identity_replies(2)))})});
  EnipClient client = connect_to(peer);
  auto info = rt::block_on(get_identity(client));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->vendor_name, "Unknown");
  EXPECT_EQ(info->product_name, "");
}

TEST(GetIdentity, FirstFailureOfAttributesOneToSixEndsTheRead) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributeSingle;
  struct Case {
    int attribute;
    Bytes reply;
    std::string text;
  };
  // Case order does not matter, since each case gets a fresh peer. Attribute 4 with one byte is
  // too short for the two revision bytes, attribute 6 with two bytes is too short for a u32, and
  // the last reply has three bytes, under the four of a reply head.
  const std::vector<Case> cases = {
      {1, cip_reply(s, {0x01}), "Protocol error: short u16 attribute"},
      {2, cip_reply(s, {}), "Protocol error: short u16 attribute"},
      {5, cip_reply(s, {0x01}), "Protocol error: short u16 attribute"},
      {4, cip_reply(s, {0x14}), "Protocol error: short revision attribute"},
      {6, cip_reply(s, {0x78, 0x56}), "Protocol error: short u32 attribute"},
      {3, cip_reply(s, {}, 0x08), "Protocol error: CIP error: status=0x08, ext=0x00"},
      {1, Bytes{0x8E, 0x00, 0x00}, "Protocol error: CIP reply too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    auto replies = identity_replies(1);
    // Only the failing attribute's reply changes. Attributes are read in order from 1, so the
    // request count equals that attribute's number.
    replies[c.attribute] = c.reply;
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(attribute_of, replies))})});
    EnipClient client = connect_to(peer);
    auto info = rt::block_on(get_identity(client));
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().display(), c.text);
    // Nothing after the failing attribute is asked for.
    EXPECT_EQ(cip_requests(peer).size(), static_cast<std::size_t>(c.attribute));
  }
}

TEST(GetIdentity, SessionFailureIsAProtocolErrorAndTheSessionStays) {
  // The first SendRRData answer carries only two data bytes, too few for the item layout, so the
  // first identity read fails at attribute 1. The second step then serves every later request on
  // the same connection.
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply_data({0x00, 0x00})),
                                              serve_all(reply_by(attribute_of, identity_replies(1)))})});
  EnipClient client = connect_to(peer);
  auto failed = rt::block_on(get_identity(client));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "Protocol error: SendRRData response too short");
  // The same session serves the next read.
  EXPECT_TRUE(rt::block_on(get_identity(client)).ok());
  EXPECT_EQ(peer.connection_count(), 1u);
}

// ---- generic services ------------------------------------------------------

TEST(GenericCip, SendsThePathWithOrWithoutAttribute) {
  struct Case {
    const char* name;
    std::uint8_t service;
    std::uint32_t instance;
    std::optional<std::uint16_t> attribute;
    Bytes data;
    Bytes request;
  };
  // Without an attribute the path is two words. Instance 300 (0x012C) needs the 16-bit form 0x25
  // 0x00 followed by its two bytes little-endian, and the data follows the path unchanged.
  const std::vector<Case> cases = {
      {"no attribute", 0x01, 1, std::nullopt, {}, {0x01, 0x02, 0x20, 0x01, 0x24, 0x01}},
      {"attribute 7", 0x0E, 1, 7, {}, {0x0E, 0x03, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07}},
      {"16-bit instance and data", 0x32, 300, std::nullopt, {0xAA, 0xBB},
       {0x32, 0x03, 0x20, 0x01, 0x25, 0x00, 0x2C, 0x01, 0xAA, 0xBB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply data is the single byte 0x05, whatever the service.
    FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(cip_reply(c.service, {0x05})))})});
    EnipClient client = connect_to(peer);
    auto data = rt::block_on(generic_cip(client, c.service, 1, c.instance, c.attribute, c.data));
    ASSERT_TRUE(data.ok()) << data.error().display();
    EXPECT_THAT(*data, ElementsAre(0x05));
    EXPECT_THAT(cip_requests(peer), ElementsAre(c.request));
  }
}

TEST(GenericCip, RepliesBecomeDataOrProtocolErrors) {
  struct Case {
    const char* name;
    Bytes reply;
    bool ok;
    Bytes data;
    std::string text;
  };
  // The byte after the status counts additional-status words. A count of 0x01 skips two bytes
  // (0xAB 0xCD) and leaves 0x42. A count of 5 with one byte left runs past the end and yields
  // empty data, still a success.
  const std::vector<Case> cases = {
      {"success", cip_reply(0x0E, {1, 2, 3}), true, {1, 2, 3}, ""},
      {"success without data", cip_reply(0x0E, {}), true, {}, ""},
      {"partial transfer", cip_reply(0x0E, {9, 8}, 0x06), true, {9, 8}, ""},
      {"additional status skipped", Bytes{0x8E, 0x00, 0x00, 0x01, 0xAB, 0xCD, 0x42}, true, {0x42}, ""},
      {"additional status beyond the reply", Bytes{0x8E, 0x00, 0x00, 0x05, 0x01}, true, {}, ""},
      {"service not supported", cip_reply(0x0E, {}, 0x08), false, {}, "Protocol error: CIP error: status=0x08, ext=0x00"},
      {"under 4 bytes", Bytes{0x8E, 0x00, 0x00}, false, {}, "Protocol error: CIP reply too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(c.reply))})});
    EnipClient client = connect_to(peer);
    // Every case asks for class 1, instance 1, attribute 1 with service 0x0E; only the reply
    // changes.
    auto data = rt::block_on(generic_cip(client, 0x0E, 1, 1, std::uint16_t{1}, {}));
    ASSERT_EQ(data.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*data, c.data);
    } else {
      EXPECT_EQ(data.error().display(), c.text);
    }
    EXPECT_EQ(cip_requests(peer).size(), 1u);
  }
}

TEST(SetAttributeSingle, SendsTheValueAndChecksOnlyTheStatus) {
  struct Case {
    Bytes data;
    Bytes reply;
    std::string result;
  };
  // Class 0xF5, instance 1, attribute 3. The value follows the path, the reply's data (0xEE in the
  // first case) is dropped, and only status 0x0E fails.
  const std::vector<Case> cases = {
      {{}, cip_reply(0x10, {0xEE}), "ok"},
      {{0x01, 0x02}, cip_reply(0x10, {}), "ok"},
      {{0x01}, cip_reply(0x10, {}, 0x0E), "Protocol error: CIP error: status=0x0E, ext=0x00"},
  };
  for (const auto& c : cases) {
    FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(c.reply))})});
    EnipClient client = connect_to(peer);
    auto set = rt::block_on(set_attribute_single(client, 0xF5, 1, 3, c.data));
    EXPECT_EQ(set.ok() ? "ok" : set.error().display(), c.result);
    Bytes request{0x10, 0x03, 0x20, 0xF5, 0x24, 0x01, 0x30, 0x03};
    request.insert(request.end(), c.data.begin(), c.data.end());
    EXPECT_THAT(cip_requests(peer), ElementsAre(request));
  }
}

// ---- instance listing ------------------------------------------------------

// Instance number of a Get_Attributes_All request with an 8-bit instance.
int instance_of(const Bytes& cip) { return cip.size() >= 6 ? cip[5] : -1; }

TEST(ListInstances, StopsAfterThreeMissesInARow) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  struct Case {
    const char* name;
    std::set<int> present;
    std::uint32_t max;
    std::vector<std::uint32_t> found;
    std::size_t requests;
  };
  // Three misses in a row end the scan. For {1, 2, 5}, instances 3 and 4 miss, 5 hits and resets
  // the count, then 6 to 8 miss: 8 requests. For {2}, instance 1 misses, 2 hits, then 3 to 5 miss:
  // 5 requests. max bounds the scan, so max 4 with all present stops after 4 requests.
  const std::vector<Case> cases = {
      {"gap of two crossed", {1, 2, 5}, 256, {1, 2, 5}, 8},
      {"gap of three ends", {1, 5}, 256, {1}, 4},
      {"first missing", {2}, 256, {2}, 5},
      {"none", {}, 256, {}, 3},
      {"max 0 sends nothing", {1, 2}, 0, {}, 0},
      {"all present up to max", {1, 2, 3, 4}, 4, {1, 2, 3, 4}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<int, Bytes> replies;
    // Each present instance answers {n, 0xAB}, so the data check below also shows that each
    // instance got its own reply.
    for (int n : c.present) replies[n] = cip_reply(s, {static_cast<std::uint8_t>(n), 0xAB});
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(instance_of, replies))})});
    EnipClient client = connect_to(peer);
    const auto listing = rt::block_on(list_instances(client, 0x04, c.max));
    EXPECT_FALSE(listing.stopped_early);
    std::vector<std::uint32_t> numbers;
    for (const auto& f : listing.instances) {
      numbers.push_back(f.instance);
      EXPECT_THAT(f.data, ElementsAre(static_cast<std::uint8_t>(f.instance), 0xAB));
    }
    EXPECT_EQ(numbers, c.found);
    const auto requests = cip_requests(peer);
    ASSERT_EQ(requests.size(), c.requests);
    if (!requests.empty()) {
      // The first request reads all attributes of class 0x04, instance 1, on a two-word path with
      // no attribute.
      EXPECT_THAT(requests[0], ElementsAre(0x01, 0x02, 0x20, 0x04, 0x24, 0x01));
    }
  }
}

TEST(ListInstances, EmptyDataAndErrorsAreMissesPartialTransferIsAHit) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  // Traced: instance 1 misses, 2 hits, 3 and 4 miss, and 5 hits after only two misses; then 6, 7
  // and 8 make three in a row, so 8 requests go out. Instance 4 shows that data alone is no hit
  // when the status is 0x05.
  std::map<int, Bytes> replies = {
      {1, cip_reply(s, {})},                 // success without data: miss
      {2, cip_reply(s, {7}, 0x06)},          // partial transfer: hit
      {3, Bytes{0x81, 0x00}},                // too short: miss
      {4, cip_reply(s, {1}, 0x05)},          // path destination unknown: miss
      {5, cip_reply(s, {5})},                // hit after two misses
      {6, cip_reply(s, {}, 0x16)},           // object does not exist: miss
      {7, cip_reply(s, {}, 0x16)},
      {8, cip_reply(s, {}, 0x16)},
  };
  FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(instance_of, replies))})});
  EnipClient client = connect_to(peer);
  const auto found = rt::block_on(list_instances(client, 0x04, 256));
  EXPECT_THAT(found.instances, ElementsAre(ClassInstance{2, {7}}, ClassInstance{5, {5}}));
  EXPECT_EQ(cip_requests(peer).size(), 8u);
}

// Regression: a class whose instance 1 refuses Get_Attributes_All (0x08) was
// listed empty. An instance that answers anything but "does not exist" (0x16)
// or "path destination unknown" (0x05) is there, listed without data, on a
// device that answers absent instances so; this system's adapter refuses every
// instance alike, and nothing it refuses is listed.
TEST(ListInstances, AnInstanceThatRefusesTheServiceExists) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  struct Case {
    const char* name;
    std::map<int, Bytes> replies;
    std::vector<ClassInstance> found;
  };
  // In the first case, instance 1 is refused with 0x08 but still listed without data; then 2, 3
  // and 4 (0x16 from the filler) are three misses. In the last case every other instance answers
  // 0x08, and none of those is listed.
  const std::vector<Case> cases = {
      {"refused, then absent", {{1, cip_reply(s, {}, 0x08)}, {2, cip_reply(s, {}, 0x16)}, {3, cip_reply(s, {}, 0x05)}},
       {ClassInstance{1, {}}}},
      {"among instances with data",
       {{1, cip_reply(s, {1})}, {2, cip_reply(s, {}, 0x0C)}, {3, cip_reply(s, {3})}, {4, cip_reply(s, {}, 0x16)}},
       {ClassInstance{1, {1}}, ClassInstance{2, {}}, ClassInstance{3, {3}}}},
      {"every instance refused alike", {{1, cip_reply(s, {9})}}, {ClassInstance{1, {9}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Instances not listed answer 0x08 in the last case, 0x16 otherwise.
    const bool alike = c.replies.size() == 1;
    auto replies = c.replies;
    // emplace keeps the replies a case lists and fills in only the instances among 1 to 8 that it
    // lacks.
    for (int n = 1; n <= 8; ++n) replies.emplace(n, cip_reply(s, {}, alike ? 0x08 : 0x16));
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(instance_of, replies))})});
    EnipClient client = connect_to(peer);
    const auto listing = rt::block_on(list_instances(client, 0x02, 256));
    EXPECT_EQ(listing.instances, c.found);
    EXPECT_FALSE(listing.stopped_early);
  }
}

// Regression: a session that closed mid-scan gave three misses and a listing
// that looked complete. A failed exchange now ends the scan and says so.
TEST(ListInstances, ABrokenSessionEndsTheScanAndSaysSo) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  // The second step reads instance 2's request and closes without answering, so that exchange
  // fails. The scan keeps instance 1 and sends nothing more.
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(cip_reply(s, {1}))), answer_and_close()})});
  EnipClient client = connect_to(peer);
  const auto found = rt::block_on(list_instances(client, 0x04, 256));
  EXPECT_THAT(found.instances, ElementsAre(ClassInstance{1, {1}}));
  EXPECT_EQ(found.stopped_early.value_or("none"), "Stopped at instance 2: Read SendRRData header failed");
  EXPECT_EQ(cip_requests(peer).size(), 2u);
}

// A device that answers every instance, or with huge records, must not make one
// listing gather without bound; the answer says that it stopped early and why.
TEST(ListInstances, CountAndBytesAreCappedAndTheStopIsSaid) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  struct Case {
    const char* name;
    std::size_t record_size;
    std::size_t listed;
    std::string reason;
  };
  // With 65,000-byte records, 16 of them make 1,040,000 bytes, under 1,048,576, and the 17th would
  // pass that. So the scan stops at instance 17 without listing it. max is 100000, so only the
  // caps can end these scans.
  const std::vector<Case> cases = {
      {"every instance present", 2, kMaxListedInstances, "Stopped after 4096 instances"},
      {"65,000-byte records", 65000, kMaxListedBytes / 65000,
       "Stopped at instance 17: more than 1048576 bytes of instance data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every request gets the same record whatever its instance, so no instance ever misses.
    const Reply reply = rr_reply(cip_reply(s, Bytes(c.record_size, 0x5A)));
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply)})});
    EnipClient client = connect_to(peer);
    const auto found = rt::block_on(list_instances(client, 0x04, 100000));
    EXPECT_EQ(found.instances.size(), c.listed);
    std::size_t bytes = 0;
    for (const auto& f : found.instances) bytes += f.data.size();
    EXPECT_LE(bytes, kMaxListedBytes);
    EXPECT_EQ(found.stopped_early.value_or("none"), c.reason);
  }
}

TEST(ListInstances, ADeviceThatStopsAnsweringEndsTheScanWithinOneLimit) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(cip_reply(s, {1}))), silent()})});
  // The client's second limit is cut to kRunOutLimit. The second step reads instance 2's request
  // and never answers, so that limit must be what ends the scan.
  EnipClient client = connect_to(peer, {kRoomyLimit, kRunOutLimit});
  const auto start = std::chrono::steady_clock::now();
  const auto found = rt::block_on(list_instances(client, 0x04, 256));
  // Under twice the limit, so only one wait ran out, not a second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * kRunOutLimit);
  EXPECT_THAT(found.instances, ElementsAre(ClassInstance{1, {1}}));
  EXPECT_EQ(found.stopped_early.value_or("none"), "Stopped at instance 2: No reply from the device within 5 s");
  // No further request went out behind the unanswered one.
  EXPECT_EQ(cip_requests(peer).size(), 2u);
}

// Regression: a class whose instances start above 3 (150 and 151), or a device
// that refuses every probe, was answered as a class without instances. The
// listing now says which instances it ended on and what each answered.
TEST(ListInstances, AnEndOnMissesSaysWhatTheDeviceAnswered) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  struct Case {
    const char* name;
    std::map<int, Bytes> replies;  // instances not listed answer `others`
    std::uint8_t others;
    std::uint32_t max;
    std::vector<std::uint32_t> found;
    std::optional<std::string> note;
  };
  // Instances 1 to 3 answer 0x05, so the scan ends before it reaches 150 and lists nothing. The
  // note names the range and groups equal answers, adding each group's instances in parentheses
  // once the answers differ. With max 2, a single miss at instance 2 still gets a note, while
  // ending on a hit at the maximum gives none.
  const std::vector<Case> cases = {
      {"instances only from 150", {{150, cip_reply(s, {1})}, {151, cip_reply(s, {2})}}, 0x05, 256, {},
       "no answer with data for instances 1\u20133: 0x05 path destination unknown"},
      {"every probe refused", {}, 0x08, 256, {}, "no answer with data for instances 1\u20133: 0x08 service not supported"},
      {"a different answer each",
       {{1, cip_reply(s, {})}, {2, Bytes{0x81, 0x00}}, {3, cip_reply(s, {}, 0xE3)}}, 0x16, 256, {},
       "no answer with data for instances 1\u20133: 0x00 success without data (1), a 2-byte reply (2), status 0xE3 (3)"},
      {"answers grouped in order",
       {{1, cip_reply(s, {1})}, {2, cip_reply(s, {}, 0x08)}}, 0x16, 256, {1, 2},
       "no answer with data for instances 2\u20134: 0x08 service not supported (2), 0x16 object does not exist (3\u20134)"},
      {"the maximum right after a miss", {{1, cip_reply(s, {1})}}, 0x16, 2, {1},
       "no answer with data for instance 2: 0x16 object does not exist"},
      {"the maximum on a hit", {{1, cip_reply(s, {1})}, {2, cip_reply(s, {2})}}, 0x16, 2, {1, 2}, std::nullopt},
      {"max 0", {}, 0x16, 0, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = c.replies;
    // Instances 1 to 8 that a case does not list answer with its others status, so every scan
    // meets its three misses within them.
    for (int n = 1; n <= 8; ++n) replies.emplace(n, cip_reply(s, {}, c.others));
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply_by(instance_of, replies))})});
    EnipClient client = connect_to(peer);
    const auto listing = rt::block_on(list_instances(client, 0x04, c.max));
    std::vector<std::uint32_t> numbers;
    for (const auto& f : listing.instances) numbers.push_back(f.instance);
    EXPECT_EQ(numbers, c.found);
    EXPECT_EQ(listing.ended_on_misses, c.note);
    EXPECT_FALSE(listing.stopped_early);
  }
}

// A listing that stopped early says that, not the misses before it.
TEST(ListInstances, AStopIsNotReportedAsMisses) {
  constexpr std::uint8_t s = pk::cip_service::kGetAttributesAll;
  // Instance 1 misses with 0x16 and the second request gets a close instead of a reply. One miss
  // comes before the stop, and only the stop is reported.
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(cip_reply(s, {}, 0x16))), answer_and_close()})});
  EnipClient client = connect_to(peer);
  const auto found = rt::block_on(list_instances(client, 0x04, 256));
  EXPECT_TRUE(found.instances.empty());
  EXPECT_EQ(found.stopped_early.value_or("none"), "Stopped at instance 2: Read SendRRData header failed");
  EXPECT_FALSE(found.ended_on_misses);
}

TEST(ListInstances, ResultObjectHasDataBeforeInstance) {
  // The JSON puts data before instance, and a listing writes null for both empty optionals.
  EXPECT_EQ(types::write_json(types::to_json(ClassInstance{3, {1, 2}})), R"({"data":[1,2],"instance":3})");
  EXPECT_EQ(types::write_json(types::to_json(InstanceListing{{ClassInstance{3, {1}}}, std::nullopt, std::nullopt})),
            R"({"instances":[{"data":[1],"instance":3}],"stopped_early":null,"ended_on_misses":null})");
}

// ---- Forward Open and Forward Close -----------------------------------------

Bytes forward_open_data(std::size_t size) {
  // The first 16 bytes are the connection ids 0x80000001 and 0x00000102, then the triad 0x1234,
  // 42, 0xDEADBEEF, all little-endian. The rest is zero-filled up to size.
  Bytes data{0x01, 0x00, 0x00, 0x80, 0x02, 0x01, 0x00, 0x00, 0x34, 0x12, 0x2A, 0x00, 0xEF, 0xBE, 0xAD, 0xDE};
  data.resize(size, 0x00);
  return data;
}

// The success reply's data with one byte of its triad (at `at`) one more.
Bytes other_triad(std::size_t at) {
  // Offsets 8, 10 and 12 hold the low bytes of the serial, the vendor id and the originator
  // serial. For example, at 8 the serial 0x1234 (4660) becomes 4661.
  Bytes data = forward_open_data(26);
  ++data[at];
  return data;
}

TEST(ForwardOpen, ParsesTheReplyOrNamesTheFailure) {
  constexpr std::uint8_t s = pk::cip_service::kForwardOpen;
  struct Case {
    const char* name;
    Bytes reply;
    std::string text;
  };
  // 26 data bytes parse, and 12 are too short. The mismatch texts give each triad in decimal, with
  // 0xDEADBEEF as 3735928559.
  const std::vector<Case> cases = {
      {"success", cip_reply(s, forward_open_data(26)), ""},
      {"12 data bytes", cip_reply(s, forward_open_data(12)), "Protocol error: ForwardOpen reply too short (12 bytes)"},
      {"connection in use", cip_reply(s, {}, 0x01), "Protocol error: CIP error: status=0x01, ext=0x00"},
      {"under 4 bytes", Bytes{0xD4, 0x00}, "Protocol error: CIP reply too short"},
      // Regression: a reply for another connection was answered as opened.
      {"another connection serial", cip_reply(s, other_triad(8)),
       "Protocol error: ForwardOpen reply does not match the request: connection serial/vendor id/originator serial "
       "4661/42/3735928559, sent 4660/42/3735928559"},
      {"another vendor id", cip_reply(s, other_triad(10)),
       "Protocol error: ForwardOpen reply does not match the request: connection serial/vendor id/originator serial "
       "4660/43/3735928559, sent 4660/42/3735928559"},
      {"another originator serial", cip_reply(s, other_triad(12)),
       "Protocol error: ForwardOpen reply does not match the request: connection serial/vendor id/originator serial "
       "4660/42/3735928560, sent 4660/42/3735928559"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(c.reply))})});
    EnipClient client = connect_to(peer);
    types::ForwardOpenParams params;
    params.connection_serial = 0x1234;
    params.vendor_id = 42;
    params.originator_serial = 0xDEADBEEF;
    params.connection_path = {0x20, 0x04, 0x24, 0x65};
    auto opened = rt::block_on(forward_open(client, params));
    const auto requests = cip_requests(peer);
    // Each case sends exactly one Forward Open, whatever the reply.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], pk::cip_service::kForwardOpen);
    if (c.text.empty()) {
      ASSERT_TRUE(opened.ok()) << opened.error().display();
      EXPECT_EQ(opened->o_to_t_connection_id, 0x80000001u);
      EXPECT_EQ(opened->t_to_o_connection_id, 0x0102u);
      EXPECT_EQ(opened->connection_serial, 0x1234);
      EXPECT_EQ(opened->vendor_id, 42);
      EXPECT_EQ(opened->originator_serial, 0xDEADBEEFu);
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().display(), c.text);
    }
  }
}

TEST(ForwardClose, ChecksTheStatusAndTheConnectionItNames) {
  constexpr std::uint8_t s = pk::cip_service::kForwardClose;
  struct Case {
    const char* name;
    Bytes reply;
    std::string result;
  };
  // The request's triad: 0x1234, 42, 0xDEADBEEF; then application reply size and reserved.
  const std::vector<Case> cases = {
      {"the published reply", cip_reply(s, {0x34, 0x12, 0x2A, 0x00, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00}), "ok"},
      {"status only", cip_reply(s, {}), "ok"},
      {"refused", cip_reply(s, {}, 0x01), "Protocol error: CIP error: status=0x01, ext=0x00"},
      {"another connection", cip_reply(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       "Protocol error: ForwardClose reply does not match the request: connection serial/vendor id/originator serial "
       "513/1027/134678021, sent 4660/42/3735928559"},
      {"a triad cut short", cip_reply(s, {0x34, 0x12, 0x2A, 0x00}), "Protocol error: ForwardClose reply too short (4 bytes)"},
  };
  // In "another connection", bytes 1 to 8 read as serial 0x0201 (513), vendor 0x0403 (1027) and
  // originator serial 0x08070605 (134678021). The four bytes of the cut-short triad fall below the
  // eight it needs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(c.reply))})});
    EnipClient client = connect_to(peer);
    auto closed = rt::block_on(forward_close(client, 0x1234, 42, 0xDEADBEEF, {0x20, 0x04, 0x24, 0x65}));
    EXPECT_EQ(closed.ok() ? "ok" : closed.error().display(), c.result);
    const auto requests = cip_requests(peer);
    ASSERT_EQ(requests.size(), 1u);
    // Exactly one Forward Close goes out, whatever the reply.
    EXPECT_EQ(requests[0][0], pk::cip_service::kForwardClose);
  }
}

}  // namespace
}  // namespace zel_enip::client::cip_services_test
