// Reading of records whose object form refuses a key given twice. A parsed
// document keeps only one of two equal keys, but a document built in code can
// hold both, and then neither may silently win.
#pragma once

#include <utility>

#include "platform/json/json.hpp"

namespace zel_enip::sim {

using platform::json::Json;

// Fails with "duplicate field `<key>`" for the first key that repeats.
platform::Result<void> check_unique_keys(const Json& value);

// Reads Fields (a record with a Schema that derives from Record) and hands back
// the Record, after the duplicate check on the object form.
template <class Record, class Fields>
platform::Result<Record> read_unique(const Json& value) {
  if (auto unique = check_unique_keys(value); !unique) return std::move(unique).error();
  auto read = platform::json::Codec<Fields>::read(value);
  if (!read) return std::move(read).error();
  return Record(std::move(*read));
}

}  // namespace zel_enip::sim
