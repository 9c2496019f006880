// Little-endian byte reading and writing. A short input is an error (an empty
// optional), never a silent zero; lengths are patched in after the body is written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reads two bytes at p, low byte first, so 34 12 gives 0x1234. The caller must ensure both bytes
// exist.
inline std::uint16_t load_u16le(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to u32 before shifting, so the top byte's shift by 24 stays in unsigned
// arithmetic.
inline std::uint32_t load_u32le(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Two u32 loads, with the lower address forming the low half.
inline std::uint64_t load_u64le(const std::uint8_t* p) noexcept {
  return static_cast<std::uint64_t>(load_u32le(p)) | (static_cast<std::uint64_t>(load_u32le(p + 4)) << 32);
}

// Reads forward through a borrowed view whose bytes the caller must keep alive. Every read checks
// remaining first, and on short input it returns empty without moving the offset.
class ByteReader {
 public:
  explicit ByteReader(ByteView data) noexcept : data_(data) {}

  std::size_t offset() const noexcept { return pos_; }
  // pos_ never passes data_.size(), because every advance is checked first, so this subtraction
  // cannot wrap.
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  bool empty() const noexcept { return remaining() == 0; }

  std::optional<std::uint8_t> u8() noexcept {
    if (remaining() < 1) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<std::uint16_t> u16() noexcept {
    if (remaining() < 2) return std::nullopt;
    auto v = load_u16le(data_.data() + pos_);
    pos_ += 2;
    return v;
  }
  std::optional<std::uint32_t> u32() noexcept {
    if (remaining() < 4) return std::nullopt;
    auto v = load_u32le(data_.data() + pos_);
    pos_ += 4;
    return v;
  }
  std::optional<std::uint64_t> u64() noexcept {
    if (remaining() < 8) return std::nullopt;
    auto v = load_u64le(data_.data() + pos_);
    pos_ += 8;
    return v;
  }
  // Reinterprets the four bytes' bit pattern as a float, with no numeric conversion.
  std::optional<float> f32() noexcept {
    auto bits = u32();
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
  }
  // The returned view points into the reader's data; no bytes are copied.
  std::optional<ByteView> bytes(std::size_t n) noexcept {
    if (remaining() < n) return std::nullopt;
    auto v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
  }
  // Returns false without moving on short input, so a caller can treat false as a length running
  // past the end.
  bool skip(std::size_t n) noexcept {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }
  // Everything not yet read; it is empty once the reader is at the end.
  ByteView rest() const noexcept { return data_.subspan(pos_); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// Appends little-endian fields to a buffer it owns. Each append returns the writer, so calls
// chain.
class ByteWriter {
 public:
  ByteWriter() = default;
  // Only preallocates; size() still starts at 0.
  explicit ByteWriter(std::size_t reserve) { buf_.reserve(reserve); }

  ByteWriter& u8(std::uint8_t v) {
    buf_.push_back(v);
    return *this;
  }
  ByteWriter& u16(std::uint16_t v) {
    buf_.push_back(static_cast<std::uint8_t>(v));
    buf_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  ByteWriter& u32(std::uint32_t v) {
    // Byte i is v shifted right by 8*i, so 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  ByteWriter& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Writes the float's raw bits, so 1.5f goes out as 00 00 c0 3f.
  ByteWriter& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  ByteWriter& bytes(ByteView v) {
    buf_.insert(buf_.end(), v.begin(), v.end());
    return *this;
  }
  ByteWriter& text(std::string_view s) {
    buf_.insert(buf_.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& zeros(std::size_t n) {
    buf_.insert(buf_.end(), n, 0);
    return *this;
  }

  // Overwrite a 16-bit field written earlier (a length known only after the body).
  void patch_u16(std::size_t at, std::uint16_t v) noexcept {
    // at and at + 1 must already have been written; there is no bounds check.
    buf_[at] = static_cast<std::uint8_t>(v);
    buf_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }

  std::size_t size() const noexcept { return buf_.size(); }
  const Bytes& view() const noexcept { return buf_; }
  // Moves the buffer out, and is callable only on an rvalue, as in std::move(w).take().
  Bytes take() && noexcept { return std::move(buf_); }

 private:
  Bytes buf_;
};

// Lower-case two-digit hex bytes joined by `sep` ("00 1a ff").
inline std::string hex_bytes(ByteView data, std::string_view sep = " ") {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Two digits per byte plus one separator each, which is one separator more than the output uses.
  out.reserve(data.size() * (2 + sep.size()));
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += sep;
    // High nibble first, then low, so 0x1A gives "1a".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace platform
