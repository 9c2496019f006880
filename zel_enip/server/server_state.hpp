// The state one running adapter shares between its accept loop, its connection
// tasks, its cyclic producers and the commands: the tag table behind one async
// reader-writer mutex, and the structure templates it was started with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/shared_mutex.hpp"
#include "zel_enip/server/client_registry.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::server {

using types::CipDataType;
using types::CipTagDef;
using types::CipTemplateDef;
using types::CipValue;

struct CipTagEntry {
  // Any case may be stored here by a write, whatever data_type says.
  CipValue value;
  std::uint16_t element_count = 1;
  // Present: a structure tag whose value is the packed instance (Bytes).
  std::optional<std::uint16_t> template_id;
  // The declared type; never changed after the entry is made.
  CipDataType data_type = CipDataType::Dint;
  friend bool operator==(const CipTagEntry&, const CipTagEntry&) = default;
};

// std::string compares as unsigned bytes, so this is name order by bytes.
using TagTable = std::map<std::string, CipTagEntry>;

// What one server lets its clients take; tests shorten or lower them.
struct ServerLimits {
  // Clients served at once; more are refused at accept.
  std::size_t max_clients = 512;
  // A client that sends nothing for this long is closed (the encapsulation
  // inactivity time).
  std::chrono::milliseconds inactivity = std::chrono::seconds(120);
  // Cyclic producers (I/O connections) of one client connection, and of all.
  std::size_t max_io_per_client = 4;
  std::size_t max_io_total = 32;
  // Kernel send and receive buffer of each client socket: a client that never
  // reads its replies stalls its own connection after this much, instead of
  // having the server work through megabytes of its requests first.
  int socket_buffer_bytes = 64 * 1024;
};

// A count of places in use, shared by whoever holds one of its places.
using PlaceCount = std::shared_ptr<std::atomic<std::size_t>>;

// A counted place under a cap, given back when it is destroyed (the count lives
// as long as any place of it). Empty (not held) when the cap was reached.
class CappedSlot {
 public:
  CappedSlot() = default;
  static CappedSlot take(const PlaceCount& count, std::size_t cap) noexcept;
  CappedSlot(CappedSlot&& o) noexcept : count_(std::move(o.count_)) {}
  CappedSlot& operator=(CappedSlot&& o) noexcept {
    if (this != &o) {
      release();
      count_ = std::move(o.count_);
    }
    return *this;
  }
  CappedSlot(const CappedSlot&) = delete;
  CappedSlot& operator=(const CappedSlot&) = delete;
  ~CappedSlot() { release(); }
  explicit operator bool() const noexcept { return count_ != nullptr; }

 private:
  explicit CappedSlot(PlaceCount count) noexcept : count_(std::move(count)) {}
  void release() noexcept {
    if (count_) count_->fetch_sub(1, std::memory_order_acq_rel);
    count_.reset();
  }
  PlaceCount count_;
};

struct EnipServerState {
  EnipServerState(TagTable table, std::vector<CipTemplateDef> template_list, ServerLimits server_limits = {})
      : tags(std::move(table)), templates(std::move(template_list)), limits(server_limits) {}

  // Requests that only read share the lock; writes take it alone.
  platform::rt::SharedGuarded<TagTable> tags;
  // Fixed while the server runs.
  const std::vector<CipTemplateDef> templates;

  const ServerLimits limits;
  // Client connections and cyclic producers now running.
  const PlaceCount clients = std::make_shared<std::atomic<std::size_t>>(0);
  const PlaceCount io_connections = std::make_shared<std::atomic<std::size_t>>(0);
  // The running client connections, closed when the server stops.
  ClientRegistry client_links;
  // The first template with this id, or null.
  const CipTemplateDef* find_template(std::uint16_t template_id) const noexcept;
  // The instance size of a structure tag of this template id: that of the
  // first template with the id, 0 when none has it.
  std::uint16_t structure_size(std::uint16_t template_id) const;
};

using ServerStatePtr = std::shared_ptr<EnipServerState>;

// The first template of the list with this id, or null.
const CipTemplateDef* find_template(const std::vector<CipTemplateDef>& templates, std::uint16_t template_id) noexcept;

CipTagEntry entry_from_def(const CipTagDef& def);

// Definitions in list order; of two with one name the later wins.
TagTable build_tag_table(const std::vector<CipTagDef>& defs);

ServerStatePtr make_server_state(const std::vector<CipTagDef>& defs, std::vector<CipTemplateDef> templates,
                                 ServerLimits limits = {});

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms() noexcept;

// A session handle from the clock: ((s * 1e9 + ns) mod 2^32) * 0x9E3779B1 mod 2^32.
std::uint32_t rand_session_handle() noexcept;

}  // namespace zel_enip::server
