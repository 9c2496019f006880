#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/json/json.hpp"

namespace platform::json {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or, when it is
// ill-formed, the negated length of its maximal ill-formed subpart (at least 1).
int utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if (b < lo || b > hi) return -i;
    lo = 0x80, hi = 0xBF;
  }
  return need + 1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends the sequence at s[i] (or U+FFFD for an ill-formed one); gives the next index.
std::size_t append_utf8(std::string& out, std::string_view s, std::size_t i) {
  const int n = utf8_sequence(s.substr(i));
  if (n > 0) {
    out.append(s.substr(i, static_cast<std::size_t>(n)));
    return i + static_cast<std::size_t>(n);
  }
  out += kReplacement;
  return i + static_cast<std::size_t>(-n);
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i = append_utf8(out, s, i);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

template <class T>
void append_integer(std::string& out, T value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// to_chars writes exponents as "e+38" and "e-07"; the shortest text has neither
// the plus sign nor the leading zeros.
std::string trim_exponent(const char* first, const char* last) {
  std::string text(first, last);
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::size_t digits = e + 1;
  std::string head = text.substr(0, e + 1);
  if (text[digits] == '-') head += '-';
  if (text[digits] == '+' || text[digits] == '-') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  return head + text.substr(digits);
}

// Containers are walked with an explicit stack, so a deeply nested value cannot
// exhaust the call stack.
struct Frame {
  const Json* container;
  Json::const_iterator next;
};

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (std::isfinite(d)) out += shortest_text(d);
      else out += "null";
      break;
    }
    case Json::value_t::string: append_string(out, *value.get_ptr<const std::string*>()); break;
    case Json::value_t::binary: {
      out += '[';
      bool first = true;
      for (const auto b : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        append_integer(out, static_cast<unsigned>(b));
      }
      out += ']';
      break;
    }
    default: out += "null"; break;  // null and discarded
  }
}

void append_value(std::string& out, const Json& root) {
  std::vector<Frame> stack;
  auto open = [&](const Json& value) {
    if (value.is_array() || value.is_object()) {
      out += value.is_array() ? '[' : '{';
      stack.push_back({&value, value.cbegin()});
    } else {
      append_scalar(out, value);
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    const auto it = top.next++;
    if (top.container->is_object()) {
      append_string(out, it.key());
      out += ':';
    }
    open(*it);  // may grow the stack; `top` is not used afterwards
  }
}

}  // namespace

std::string shortest_text(double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return trim_exponent(buf, r.ptr);
}

Json float_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest to the float's shortest text has that same text as its
  // own shortest form, so the writer prints 0.1f as 0.1.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

std::string valid_utf8(std::string_view text) {
  // Most text is plain ASCII: copied whole.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) i = append_utf8(out, text, i);
  return out;
}

std::string write_json(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace platform::json
