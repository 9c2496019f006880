// Strict JSON reading and compact JSON writing over nlohmann::ordered_json.
//
// Reading is exact about kinds and ranges (5.5, true, -1 and 70000 are all refused
// for a u16) and fails with one stable message in the usual forms:
//   invalid type: <what was found>, expected <expectation>
//   invalid value: <what was found>, expected <expectation>
//   invalid length <n>, expected <length text>
//   missing field `<name>`
//   unknown variant `<name>`, expected one of `<a>`, `<b>`, ...
//
// A type becomes readable and writable by a Codec specialisation; a record type
// only needs a Schema: one field table that serves both the reader (by field name
// or by position) and the writer (keys in declaration order).
//
//   template <> struct platform::json::Schema<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr auto fields = std::make_tuple(required("x", &Point::x), field("y", &Point::y));
//   };
//
// A field made with `field` takes the value of a default-constructed record when
// it is absent; a `required` one makes the read fail.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.hpp"

namespace platform::json {

using Json = nlohmann::ordered_json;

// ---- Writer ----------------------------------------------------------------

// Compact JSON text: no spaces, keys in stored order, integers in decimal, floats in
// their shortest round-trip form, non-finite numbers as null, strings with only the
// quotation mark, the backslash and control characters escaped and invalid UTF-8
// replaced by U+FFFD. Never throws on content.
std::string write_json(const Json& value);

// The shortest text that reads back as the same double ("0.1", "1e-7", "3").
std::string shortest_text(double value);

// A 32-bit float as a JSON number that the writer prints as the float's shortest
// form (1.5f -> 1.5, 0.1f -> 0.1); null when the value is not finite.
Json float_value(float value);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// ill-formed subpart).
std::string valid_utf8(std::string_view text);

// ---- Reader messages -------------------------------------------------------

// What a JSON value is, as the messages name it: "integer `5`", "string \"a\"", "map".
std::string describe(const Json& value);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error unknown_variant(std::string_view name, const std::vector<std::string_view>& variants);

// Parses JSON text; a syntax error fails with "invalid JSON at byte <n>".
Result<Json> parse_json(std::string_view text);

// ---- Codecs ----------------------------------------------------------------

// Codec<T>: static std::string expecting(); static Result<T> read(const Json&);
// static Json write(const T&).
template <class T, class = void>
struct Codec;

template <class T>
Result<T> from_json(const Json& value) {
  return Codec<T>::read(value);
}

template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

// Raw text in, value out: the entry point for untrusted text.
template <class T>
Result<T> from_json_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::move(parsed).error();
  return from_json<T>(*parsed);
}

template <>
struct Codec<Json> {
  static std::string expecting() { return "any value"; }
  static Result<Json> read(const Json& value) { return value; }
  static Json write(const Json& value) { return value; }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static Result<bool> read(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, expecting());
    return value.get<bool>();
  }
  static Json write(bool value) { return value; }
};

template <class T>
inline constexpr bool is_json_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> && sizeof(T) <= 8;

// Integers: a JSON integer inside the type's range; a float counts only when it
// has no fraction (3.0), so 5.5 is refused as a type and 70000 as a u16 value.
template <class T>
struct Codec<T, std::enable_if_t<is_json_integer_v<T>>> {
  using Limits = std::numeric_limits<T>;

  // Appended, not "i" + std::to_string(...): g++ 12 at -O3 reports a false
  // -Wrestrict overlap for a literal prepended to a temporary string.
  static std::string expecting() {
    std::string name(std::is_signed_v<T> ? "i" : "u");
    name += std::to_string(sizeof(T) * 8);
    return name;
  }

  static Result<T> read(const Json& value) {
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(Limits::max())) return invalid_value(value, expecting());
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      if (v < 0 && std::is_unsigned_v<T>) return invalid_value(value, expecting());
      if (v >= 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))
        return invalid_value(value, expecting());
      if constexpr (std::is_signed_v<T>) {
        if (v < static_cast<std::int64_t>(Limits::min())) return invalid_value(value, expecting());
      }
      return static_cast<T>(v);
    }
    if (value.is_number_float()) {
      const double d = value.get<double>();
      if (!std::isfinite(d) || std::trunc(d) != d) return invalid_type(value, expecting());
      // [lo, hi) with both ends exact powers of two (or zero), so the test is exact.
      const double lo = static_cast<double>(Limits::min());
      const double hi = std::ldexp(1.0, Limits::digits);
      if (d < lo || d >= hi) return invalid_value(value, expecting());
      return static_cast<T>(d);
    }
    return invalid_type(value, expecting());
  }

  static Json write(T value) { return value; }
};

// The float nearest to `value`; beyond the largest float, infinity (never undefined).
float nearest_float(double value);

// Any JSON number, rounded to the nearest float.
template <>
struct Codec<float> {
  static std::string expecting() { return "f32"; }
  static Result<float> read(const Json& value);
  static Json write(float value) { return float_value(value); }
};

template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static Result<double> read(const Json& value) {
    if (!value.is_number()) return invalid_type(value, expecting());
    return value.get<double>();
  }
  static Json write(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static Result<std::string> read(const Json& value) {
    if (!value.is_string()) return invalid_type(value, expecting());
    return value.get<std::string>();
  }
  // Stored already valid, so that no later dump of this value can fail on it.
  static Json write(const std::string& value) { return valid_utf8(value); }
};

// Absent (where a caller knows about absence) or null: none.
template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = Codec<T>::read(value);
    if (!inner) return std::move(inner).error();
    return std::optional<T>(std::move(*inner));
  }
  static Json write(const std::optional<T>& value) { return value ? Codec<T>::write(*value) : Json(nullptr); }
};

// Lists, byte lists (arrays of integers 0-255, never a string) included.
template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) return invalid_type(value, expecting());
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = Codec<T>::read(element);
      if (!item) return std::move(item).error();
      out.push_back(std::move(*item));
    }
    return out;
  }
  static Json write(const std::vector<T>& value) {
    Json out = Json::array();
    // Exactly as many nodes as elements: a byte list of megabytes takes 16 bytes a byte.
    out.get_ref<Json::array_t&>().reserve(value.size());
    for (const auto& item : value) out.push_back(Codec<T>::write(item));
    return out;
  }
};

// Fixed-size rows, written and read as arrays of exactly that many elements.
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  using Tuple = std::tuple<Ts...>;
  static constexpr std::size_t kSize = sizeof...(Ts);

  static std::string expecting() { return "a tuple of size " + std::to_string(kSize); }

  static Result<Tuple> read(const Json& value) {
    if (!value.is_array()) return invalid_type(value, expecting());
    Tuple out;
    std::optional<Error> error;
    read_elements(value, out, error, std::index_sequence_for<Ts...>{});
    if (error) return std::move(*error);
    if (value.size() > kSize) return invalid_length(value.size(), "fewer elements in array");
    return out;
  }

  static Json write(const Tuple& value) {
    Json out = Json::array();
    std::apply([&](const auto&... item) { (out.push_back(to_json(item)), ...); }, value);
    return out;
  }

 private:
  template <std::size_t... I>
  static void read_elements(const Json& value, Tuple& out, std::optional<Error>& error, std::index_sequence<I...>) {
    (read_element<I>(value, out, error) && ...);
  }
  template <std::size_t I>
  static bool read_element(const Json& value, Tuple& out, std::optional<Error>& error) {
    if (I >= value.size()) {
      error = invalid_length(I, expecting());
      return false;
    }
    auto item = Codec<std::tuple_element_t<I, Tuple>>::read(value[I]);
    if (!item) {
      error = std::move(item).error();
      return false;
    }
    std::get<I>(out) = std::move(*item);
    return true;
  }
};

// ---- Enumerations without data -------------------------------------------

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// Reads a unit variant: its name as a string, or an object whose only key is the
// name and whose value is null. `expected` names the enumeration ("enum CipDataType").
template <class E, std::size_t N>
Result<E> read_enum(const Json& value, std::string_view expected, const EnumName<E> (&names)[N]) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object()) {
    if (value.size() != 1) return invalid_value(value, "map with a single key");
    const auto only = value.begin();
    if (!only.value().is_null()) return invalid_type(only.value(), "unit variant");
    name = &only.key();
  } else {
    return invalid_type(value, expected);
  }
  for (const auto& entry : names)
    if (entry.name == *name) return entry.value;
  std::vector<std::string_view> all;
  for (const auto& entry : names) all.push_back(entry.name);
  return unknown_variant(*name, all);
}

template <class E, std::size_t N>
std::string_view enum_name(E value, const EnumName<E> (&names)[N]) {
  for (const auto& entry : names)
    if (entry.value == value) return entry.name;
  return {};
}

// ---- Records ----------------------------------------------------------------

template <class S, class M>
struct FieldDef {
  std::string_view name;
  M S::*member;
  bool required;
};

// A field that a reader must find.
template <class S, class M>
constexpr FieldDef<S, M> required(std::string_view name, M S::*member) {
  return {name, member, true};
}

// A field that takes its default-constructed record's value when absent.
template <class S, class M>
constexpr FieldDef<S, M> field(std::string_view name, M S::*member) {
  return {name, member, false};
}

// Specialise with `name` (the record's name in messages) and `fields` (a tuple of
// FieldDef in declaration order).
template <class S>
struct Schema;

template <class S>
concept Described = requires {
  { Schema<S>::name } -> std::convertible_to<std::string_view>;
  Schema<S>::fields;
};

template <class S>
struct Codec<S, std::enable_if_t<Described<S>>> {
  static constexpr std::size_t kFields = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<S>::fields)>>;

  static std::string expecting() { return "struct " + std::string(Schema<S>::name); }

  static std::string length_text() {
    return expecting() + " with " + std::to_string(kFields) + (kFields == 1 ? " element" : " elements");
  }

  static Result<S> read(const Json& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return invalid_type(value, expecting());
  }

  static Json write(const S& record) {
    Json out = Json::object();
    // Room for every field first: growing the ordered object copies the fields
    // already in it (its key is const), a megabyte-large one included.
    out.get_ref<Json::object_t&>().reserve(kFields);
    std::apply([&](const auto&... f) { ((out[std::string(f.name)] = to_json(record.*f.member)), ...); },
               Schema<S>::fields);
    return out;
  }

 private:
  template <class M>
  static bool read_into(const Json& value, M& member, std::optional<Error>& error) {
    auto item = Codec<M>::read(value);
    if (!item) {
      error = std::move(item).error();
      return false;
    }
    member = std::move(*item);
    return true;
  }

  static const Json* find_key(const Json& object, std::string_view key) {
    for (auto it = object.begin(); it != object.end(); ++it)
      if (it.key() == key) return &it.value();
    return nullptr;
  }

  // Present fields are read first, in declaration order; then the first absent
  // required field, in declaration order, is reported.
  static Result<S> read_object(const Json& value) {
    S out{};
    std::optional<Error> error;
    std::string_view first_missing;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             const Json* item = find_key(value, f.name);
             if (item == nullptr) {
               if (f.required && first_missing.empty()) first_missing = f.name;
               return true;
             }
             return read_into(*item, out.*f.member, error);
           }()) &&
           ...);
        },
        Schema<S>::fields);
    if (error) return std::move(*error);
    if (!first_missing.empty()) return missing_field(first_missing);
    return out;
  }

  // Elements in declaration order; a short array leaves the remaining fields at
  // their defaults unless one of them is required.
  static Result<S> read_array(const Json& value) {
    S out{};
    std::optional<Error> error;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (([&] {
             const std::size_t i = index++;
             if (i >= value.size()) {
               if (!f.required) return true;
               error = invalid_length(i, length_text());
               return false;
             }
             return read_into(value[i], out.*f.member, error);
           }()) &&
           ...);
        },
        Schema<S>::fields);
    if (error) return std::move(*error);
    if (value.size() > kFields) return invalid_length(value.size(), "fewer elements in array");
    return out;
  }
};

// ---- Command arguments --------------------------------------------------------

// The outcome of reading one key of a command's argument object: the value, or
// the key is missing, or its value does not read (with the reader's message).
template <class T>
class KeyRead {
 public:
  static KeyRead found(T value) { return KeyRead(std::move(value)); }
  static KeyRead missing() { return KeyRead(Status::Missing, {}); }
  static KeyRead invalid(std::string message) { return KeyRead(Status::Invalid, std::move(message)); }

  bool ok() const noexcept { return status_ == Status::Ok; }
  bool is_missing() const noexcept { return status_ == Status::Missing; }
  bool is_invalid() const noexcept { return status_ == Status::Invalid; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  // The reader's message when invalid.
  const std::string& message() const noexcept { return message_; }

 private:
  enum class Status { Ok, Missing, Invalid };
  explicit KeyRead(T value) : status_(Status::Ok), value_(std::move(value)) {}
  KeyRead(Status status, std::string message) : status_(status), message_(std::move(message)) {}

  Status status_;
  std::optional<T> value_;
  std::string message_;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Reads args[key] as T. For an optional T, an absent key or null is none; for any
// other T an absent key is missing (args that are not an object have no keys).
template <class T>
KeyRead<T> read_key(const Json& args, std::string_view key) {
  const Json* item = nullptr;
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (it.key() == key) {
        item = &it.value();
        break;
      }
    }
  }
  if (item == nullptr) {
    if constexpr (is_optional_v<T>) return KeyRead<T>::found(T());
    else return KeyRead<T>::missing();
  }
  auto read = Codec<T>::read(*item);
  if (!read) return KeyRead<T>::invalid(read.error().message());
  return KeyRead<T>::found(std::move(*read));
}

// The command bridge's texts for a rejected argument.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);

// read_key with the bridge's rejection texts: "command {} missing required key {}"
// and "invalid args `{}` for command `{}`: {}".
template <class T>
Result<T> read_arg(const Json& args, std::string_view command, std::string_view key) {
  auto read = read_key<T>(args, key);
  if (read.is_missing()) return fail(missing_key_text(command, key));
  if (read.is_invalid()) return fail(invalid_args_text(key, command, read.message()));
  return std::move(read).value();
}

}  // namespace platform::json
