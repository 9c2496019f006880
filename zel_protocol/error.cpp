/*
 * Looks up each ProtocolError's name and display prefix in the case table by its kind, and builds
 * the display text as that prefix followed by the reason.
 */
#include "zel_protocol/error.hpp"

namespace zel_protocol::error {

namespace {

// case_of indexes the table by the kind.
constexpr bool cases_in_kind_order() {
  for (std::size_t i = 0; i < kProtocolErrorCases.size(); ++i) {
    if (static_cast<std::size_t>(kProtocolErrorCases[i].kind) != i) return false;
  }
  return true;
}
// The table is indexed directly by the kind's number, so a reordered or missing row fails the
// build here instead of returning another case's text.
static_assert(cases_in_kind_order());

const ProtocolErrorCase& case_of(ProtocolErrorKind kind) noexcept {
  return kProtocolErrorCases[static_cast<std::size_t>(kind)];
}

}  // namespace

ProtocolError::ProtocolError(Kind kind, std::string reason)
    : kind_(kind), reason_(kind == Kind::NotConnected ? std::string() : std::move(reason)) {}

std::string_view ProtocolError::case_name() const noexcept { return case_of(kind_).name; }

std::string ProtocolError::display() const {
  std::string text(case_of(kind_).prefix);
  text += reason_;
  return text;
}

}  // namespace zel_protocol::error
