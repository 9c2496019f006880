// The page's word that an I/O reader has ended and why ("enip://io-ended"):
// told once, by whichever comes first of the reader's own end and the command
// that stopped it. io_stop takes the word without telling: the page asked.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/shell/api.hpp"

namespace tarnwick_lib {

inline constexpr std::string_view kIoEndedByDeviceText = "The device closed the I/O connection";
inline constexpr std::string_view kIoFrameNotUnderstoodPrefix = "I/O frame not understood: ";
inline constexpr std::string_view kIoEndedByDisconnectText = "Ended by disconnect";
inline constexpr std::string_view kIoEndedByConnectText = "Ended by a new connect";
inline constexpr std::string_view kIoEndedBySessionLossText = "Ended with the lost session";
inline constexpr std::string_view kIoReplacedText = "Replaced by a new I/O connection";

class IoEndNotice {
 public:
  explicit IoEndNotice(std::shared_ptr<platform::shell::AppHandle> app) : app_(std::move(app)) {}

  // Takes the word: true for the first caller only.
  bool claim() noexcept { return !told_.exchange(true); }
  // Emits {"reason": reason} unless the word was taken before.
  void tell(std::string_view reason) noexcept;

 private:
  std::shared_ptr<platform::shell::AppHandle> app_;
  std::atomic<bool> told_{false};
};

}  // namespace tarnwick_lib
