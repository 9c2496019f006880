/*
 * Runs the scripted peer behind FakeEnipPeer on a single I/O thread. A State held by shared_ptr
 * owns the io_context, a listening acceptor, the scripts and, under a mutex, one Connection record
 * per accepted socket. accept_loop gives each socket the next id and a script, then spawns serve
 * to walk that script's steps. read_frame records every complete frame before serve sees it, and
 * drain keeps recording once the steps end. The test thread reads the records only through the
 * locked accessors, and the free helpers below build the frames, Reply closures and Steps that
 * scripts are made of.
 */
#include "tests/support/fake_enip_peer.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/runtime.hpp"
#include "zel_enip/packets/cpf.hpp"

namespace tarnwick_test {

namespace pk = zel_enip::packets;
using asio::ip::tcp;

namespace {
using platform::rt::kAsTuple;

// What the test thread can see of one connection: its frames in arrival order, and closed. Only
// mark_closed sets closed, after a failed read (the client's end of stream or an error); a Close
// step or a failed write leaves it false.
struct Connection {
  std::vector<Frame> frames;
  bool closed = false;
};
}  // namespace

// Walks the two-item layout that rr_data writes. It skips the CPF prefix and the first item's
// type, reads that item's length, and skips that many bytes plus the second item's type. It then
// returns as many bytes as the second item's length says. In rr_data output the first length is 0,
// so the second item starts right after it. Any read past the end of the data gives an empty
// result, never a partial one.
Bytes Frame::cip() const {
  platform::ByteReader r(data());
  if (!r.skip(pk::kCpfPrefixSize + 2)) return {};
  auto first = r.u16();
  if (!first || !r.skip(*first + 2)) return {};
  auto second = r.u16();
  if (!second) return {};
  auto bytes = r.bytes(*second);
  if (!bytes) return {};
  return Bytes(bytes->begin(), bytes->end());
}

// Shared by the FakeEnipPeer and the I/O thread's lambda, so it lives as long as either one holds
// it; the peer's destructor stops and joins the thread first.
struct FakeEnipPeer::State : std::enable_shared_from_this<State> {
  explicit State(std::vector<Script> s) : scripts(std::move(s)) {}

  asio::io_context io;
  // Port 0 lets the system pick a free port, which port() reads back. The acceptor listens from
  // construction, so a client may connect as soon as the FakeEnipPeer exists, even before
  // accept_loop first runs.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<Script> scripts;
  std::thread thread;

  // Guards connections only; scripts is set in the constructor and afterwards read on the I/O
  // thread alone. It is mutable so the const accessors can lock it.
  mutable std::mutex lock;
  std::vector<Connection> connections;

  // id is valid here because accept_loop appends the record before it spawns serve for that id.
  void record(std::size_t id, Frame frame) {
    std::lock_guard g(lock);
    connections[id].frames.push_back(std::move(frame));
  }
  void mark_closed(std::size_t id) {
    std::lock_guard g(lock);
    connections[id].closed = true;
  }

  // nullopt at the end of the stream or on an error.
  asio::awaitable<std::optional<Frame>> read_frame(tcp::socket& socket, std::size_t id) {
    // Reads the fixed-size header, then resizes raw to the header size plus header.length and
    // reads exactly that body; a zero length skips the second read. A frame is recorded only when
    // both reads succeed, so a stream cut mid-frame leaves no partial record.
    Frame frame;
    frame.raw.resize(pk::kEnipHeaderSize);
    const auto head = co_await asio::async_read(socket, asio::buffer(frame.raw), kAsTuple);
    if (std::get<0>(head)) co_return std::nullopt;
    frame.header = *pk::parse_enip_header(frame.raw);
    frame.raw.resize(pk::kEnipHeaderSize + frame.header.length);
    if (frame.header.length > 0) {
      const auto body = co_await asio::async_read(
          socket, asio::buffer(frame.raw.data() + pk::kEnipHeaderSize, frame.header.length), kAsTuple);
      if (std::get<0>(body)) co_return std::nullopt;
    }
    record(id, frame);
    co_return frame;
  }

  // Keeps receiving after the steps end, or after a Silent step, without answering, so the test
  // still sees later frames. client_closed turns true only once this loop reads the end of the
  // stream.
  asio::awaitable<void> drain(tcp::socket& socket, std::size_t id) {
    for (;;) {
      auto frame = co_await read_frame(socket, id);
      if (!frame) break;
    }
    mark_closed(id);
  }

  // Runs one connection's steps in order. A step without read_request hands its Reply a default
  // Frame. A failed write ends the coroutine without marking the connection closed. A repeat step
  // never advances at, so it answers every further request until a read fails.
  asio::awaitable<void> serve(tcp::socket socket, std::size_t id, Script script) {
    std::size_t at = 0;
    while (at < script.size()) {
      const Step& step = script[at];
      Frame request;
      if (step.read_request) {
        auto got = co_await read_frame(socket, id);
        if (!got) {
          mark_closed(id);
          co_return;
        }
        request = std::move(*got);
      }
      // The timer runs on the same io_context, so a delay on one connection does not hold up the
      // others.
      if (step.delay.count() > 0) {
        asio::steady_timer timer(io, step.delay);
        co_await timer.async_wait(kAsTuple);
      }
      if (step.reply) {
        const Bytes out = step.reply(request);
        // A Reply that returns no bytes sends nothing, but the step still goes on to its then.
        if (!out.empty()) {
          const auto sent = co_await asio::async_write(socket, asio::buffer(out), kAsTuple);
          if (std::get<0>(sent)) co_return;
        }
      }
      if (step.then == Step::Then::Close) {
        std::error_code ignored;
        // This is the peer's own close. The path returns before drain, so client_closed stays
        // false for it.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        co_return;
      }
      // Silent leaves the loop with the socket open; drain then records later requests without
      // answering them.
      if (step.then == Step::Then::Silent) break;
      if (!step.repeat) ++at;
    }
    co_await drain(socket, id);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto accepted = co_await acceptor.async_accept(kAsTuple);
      // An accept error, such as after the io_context is stopped, ends the loop.
      if (std::get<0>(accepted)) co_return;
      tcp::socket socket = std::move(std::get<1>(accepted));
      std::error_code ignored;
      // Turns off Nagle's algorithm so each small reply goes out at once instead of waiting to be
      // coalesced.
      socket.set_option(tcp::no_delay(true), ignored);
      std::size_t id;
      {
        std::lock_guard g(lock);
        id = connections.size();
        connections.emplace_back();
      }
      // Connection i gets scripts[i], and later ones get the last script. With three scripts,
      // connection 5 runs scripts[2]. With no scripts, the empty script sends serve straight to
      // drain.
      Script script = scripts.empty() ? Script{} : scripts[std::min(id, scripts.size() - 1)];
      // serve takes the socket by value, so the detached coroutine owns it for the whole
      // connection.
      asio::co_spawn(io, serve(std::move(socket), id, std::move(script)), asio::detached);
    }
  }
};

// accept_loop is queued before the thread starts, so io.run() has work and does not return at
// once. The lambda holds its own copy of the State pointer.
FakeEnipPeer::FakeEnipPeer(std::vector<Script> scripts) : state_(std::make_shared<State>(std::move(scripts))) {
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([s = state_] { s->io.run(); });
}

FakeEnipPeer::~FakeEnipPeer() {
  // stop makes io.run() return on the I/O thread, and the join ensures no handler is still running
  // once the peer object is gone.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t FakeEnipPeer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string FakeEnipPeer::address() const { return host() + ":" + std::to_string(port()); }

std::size_t FakeEnipPeer::connection_count() const {
  std::lock_guard g(state_->lock);
  return state_->connections.size();
}

std::vector<Frame> FakeEnipPeer::frames(std::size_t connection) const {
  std::lock_guard g(state_->lock);
  if (connection >= state_->connections.size()) return {};
  return state_->connections[connection].frames;
}

bool FakeEnipPeer::client_closed(std::size_t connection) const {
  std::lock_guard g(state_->lock);
  return connection < state_->connections.size() && state_->connections[connection].closed;
}

// Checks once more after the time is up, so a condition that became true during the final sleep
// still counts. A zero limit means a single check.
bool FakeEnipPeer::wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// ---- helpers ----------------------------------------------------------------

Bytes enip_frame(std::uint16_t command, std::uint32_t session, std::uint32_t status, std::uint64_t context,
                 ByteView data) {
  platform::ByteWriter out(pk::kEnipHeaderSize + data.size());
  pk::EnipHeader header;
  header.command = command;
  header.length = static_cast<std::uint16_t>(data.size());
  header.session_handle = session;
  header.status = status;
  header.sender_context = context;
  pk::write_enip_header(out, header);
  out.bytes(data);
  return std::move(out).take();
}

// The null address item has length 0, and the data item carries cip. This is the layout Frame::cip
// reads back.
Bytes rr_data(ByteView cip) {
  platform::ByteWriter out;
  pk::write_cpf_prefix(out, 2);
  out.u16(pk::kItemNullAddress).u16(0);
  out.u16(pk::kItemUnconnectedData).u16(static_cast<std::uint16_t>(cip.size())).bytes(cip);
  return std::move(out).take();
}

// The handle goes into the header's session field, and the request's sender context is echoed so
// the client can match the reply. A nonzero status makes a failing registration.
Reply register_reply(std::uint32_t handle, std::uint32_t status) {
  return [=](const Frame& req) {
    return enip_frame(pk::kCmdRegisterSession, handle, status, req.header.sender_context, pk::kRegisterSessionData);
  };
}

Reply rr_reply(Bytes cip) { return rr_reply_data(rr_data(cip)); }

// The session handle and sender context come from the request, so the reply fits whatever session
// the client registered.
Reply rr_reply_data(Bytes data, std::uint32_t status) {
  return [data = std::move(data), status](const Frame& req) {
    return enip_frame(pk::kCmdSendRRData, req.header.session_handle, status, req.header.sender_context, data);
  };
}

// Ignores the request, so a test can send malformed data, several frames, or a frame with another
// session.
Reply raw_reply(Bytes bytes) {
  return [bytes = std::move(bytes)](const Frame&) { return bytes; };
}

// Every part sees the same request, and their outputs are joined into one buffer, so serve sends
// them in one write, back to back.
Reply concat(std::vector<Reply> parts) {
  return [parts = std::move(parts)](const Frame& req) {
    Bytes out;
    for (const auto& part : parts) {
      Bytes b = part(req);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  };
}

// A reply head with status 0 and no additional status words, then the type word 0x00C4
// (symbol_reply's DINT default) and the value.
Bytes dint_reply(std::int32_t value) {
  platform::ByteWriter out;
  out.u8(0xCC).u8(0).u8(0).u8(0).u16(0x00C4).u32(static_cast<std::uint32_t>(value));
  return std::move(out).take();
}

// ext_words counts 16-bit words, each sent as two zero bytes. For example, ext_words 2 gives the
// 4-byte head plus 4 zero bytes.
Bytes cip_status_reply(std::uint8_t service, std::uint8_t status, std::uint8_t ext_words) {
  Bytes out{service, 0x00, status, ext_words};
  out.insert(out.end(), std::size_t{ext_words} * 2, 0x00);
  return out;
}

// The name's length is a 32-bit count. An odd-length name gets one pad byte before the type word,
// so "abc" takes 4 + 3 + 1 bytes.
Bytes symbol_reply(const std::string& name, std::uint8_t status, std::uint16_t type_word) {
  platform::ByteWriter w;
  w.u8(0x81).u8(0).u8(status).u8(0).u32(static_cast<std::uint32_t>(name.size())).text(name);
  if (name.size() % 2 != 0) w.u8(0);
  w.u16(type_word);
  return std::move(w).take();
}

namespace {

// `size` bytes of `cip` from `at`, zeros where it ends.
Bytes field_at(const Bytes& cip, std::size_t at, std::size_t size) {
  // Bytes past the end of cip stay zero, so a misread offset still yields a field of the full
  // size.
  Bytes out(size, 0x00);
  for (std::size_t i = 0; i < size && at + i < cip.size(); ++i) out[i] = cip[at + i];
  return out;
}

// Where a request's fields start: after the service, the path size and the path.
std::size_t after_path(const Bytes& cip) { return cip.size() < 2 ? 0 : 2 + 2 * std::size_t{cip[1]}; }

}  // namespace

// The 16 echoed bytes are the two 4-byte connection ids and the 8-byte triad. They are followed by
// two 32-bit values of 1,000,000 and two zero bytes. misread shifts where the ids and triad are
// read, so with misread 1 every echoed field is taken one byte late.
Reply forward_open_echo(std::size_t misread) {
  return [misread](const Frame& req) {
    const Bytes cip = req.cip();
    // This system's layout: one time-out byte, then both ids and the triad.
    const Bytes echoed = field_at(cip, after_path(cip) + 1 + misread, 16);
    platform::ByteWriter w;
    w.u8(0xD4).u8(0).u8(0).u8(0).bytes(echoed).u32(1'000'000).u32(1'000'000).u8(0).u8(0);
    return rr_reply(std::move(w).take())(req);
  };
}

// Reads the 8-byte triad directly after the request path, shifted by misread, and adds two zero
// bytes; like forward_open_echo, the result is wrapped in a SendRRData reply.
Reply forward_close_echo(std::size_t misread) {
  return [misread](const Frame& req) {
    const Bytes cip = req.cip();
    platform::ByteWriter w;
    w.u8(0xCE).u8(0).u8(0).u8(0).bytes(field_at(cip, after_path(cip) + misread, 8)).u8(0).u8(0);
    return rr_reply(std::move(w).take())(req);
  };
}

// The acceptor closes when the function returns, so the port was just bound but nothing listens on
// it any more.
std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Step's fields in order: read_request, delay, reply, then, repeat.
Step answer(Reply reply) { return Step{true, {}, std::move(reply), Step::Then::Next, false}; }

Step answer_after(std::chrono::milliseconds delay, Reply reply) {
  return Step{true, delay, std::move(reply), Step::Then::Next, false};
}

Step silent() { return Step{true, {}, nullptr, Step::Then::Silent, false}; }

Step answer_and_close(Reply reply) { return Step{true, {}, std::move(reply), Step::Then::Close, false}; }

// repeat keeps this step current, so every later request gets the same reply and serve never moves
// past it.
Step serve_all(Reply reply) { return Step{true, {}, std::move(reply), Step::Then::Next, true}; }

// The first step answers RegisterSession, and the steps in after are moved in behind it.
Script session_script(std::uint32_t handle, std::vector<Step> after) {
  Script script;
  script.push_back(answer(register_reply(handle)));
  for (auto& step : after) script.push_back(std::move(step));
  return script;
}

}  // namespace tarnwick_test
