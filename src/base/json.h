#pragma once
// JSON reading and writing with the rules the service's wire formats follow:
// keys match without regard to case (an exact match wins), unknown keys are
// ignored, missing keys and null values leave the target unchanged, and a
// value of the wrong JSON type records an error while the other fields are
// still filled. Text from outside may be invalid UTF-8: dumping replaces it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base::json {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Bounds on what one parse may build.
struct ParseLimits {
  // Deepest nesting of arrays and objects; deeper text fails (copying or
  // writing a value recurses once per level).
  size_t max_depth = 512;
  // Estimated bytes the parsed value takes in memory (0: no bound). Small
  // values cost far more than their text: "[[],[],..." builds ~16 times
  // its size, so text from clients is parsed with a bound.
  size_t max_bytes = 0;
};

// Parses text in one pass. Empty or blank input fails with "unexpected end
// of JSON input"; text over a limit fails with "invalid JSON: nested deeper
// than N levels" or "invalid JSON: needs more than N bytes of memory".
Result<Json> Parse(std::string_view text, const ParseLimits& limits = {});

// Compact text; invalid UTF-8 is replaced by U+FFFD.
std::string Dump(const Ordered& value);
std::string Dump(const Json& value);

// Reads the fields of one JSON object into a record. The first type error is
// kept (shared with nested readers); reading goes on after it.
class Reader {
 public:
  // `value` must outlive the reader. A value that is neither an object nor
  // null records an error at once.
  Reader(const Json& value, std::string type_name);

  // The value under key (exact match first, then case-insensitive), or null.
  const Json* Find(std::string_view key) const;

  void Field(std::string_view key, std::string& out);
  void Field(std::string_view key, int64_t& out);
  void Field(std::string_view key, int& out);
  void Field(std::string_view key, bool& out);
  // Any JSON value; absent stays absent (out is left null).
  void Field(std::string_view key, Json& out);

  // A nested record: decode(reader, out) reads its fields.
  template <typename T>
  void Object(std::string_view key, T& out, const std::function<void(Reader&, T&)>& decode) {
    const Json* v = Find(key);
    if (!v || v->is_null()) return;
    Reader sub(*v, std::string(key), error_);
    decode(sub, out);
  }

  // A list of records; `present` (optional) tells whether the key held a list.
  template <typename T>
  void List(std::string_view key, std::vector<T>& out, const std::function<void(Reader&, T&)>& decode,
            bool* present = nullptr) {
    const Json* v = Find(key);
    if (!v || v->is_null()) return;
    if (!v->is_array()) {
      TypeError(key, *v, "array");
      return;
    }
    if (present) *present = true;
    out.clear();
    for (const Json& item : *v) {
      T element{};
      Reader sub(item, std::string(key), error_);
      decode(sub, element);
      out.push_back(std::move(element));
    }
  }

  void StringList(std::string_view key, std::vector<std::string>& out);

  Status status() const;
  bool failed() const { return !error_->empty(); }

  // Records "json: cannot unmarshal <got> into field <type>.<key> of type <want>".
  void TypeError(std::string_view key, const Json& got, std::string_view want);

 private:
  Reader(const Json& value, std::string type_name, std::shared_ptr<std::string> error);

  const Json& value_;
  std::string type_name_;
  std::shared_ptr<std::string> error_;
};

// Decodes text into a record with decode; the parse error or the first type
// error is returned (fields read before and after it stay filled).
template <typename T>
Status DecodeText(std::string_view text, T& out, std::string type_name,
                  const std::function<void(Reader&, T&)>& decode, const ParseLimits& limits = {}) {
  auto parsed = Parse(text, limits);
  if (!parsed) return parsed.error();
  Reader reader(parsed.value(), std::move(type_name));
  decode(reader, out);
  return reader.status();
}

// The JSON type name used in error texts: "string", "number", "bool",
// "array", "object".
std::string KindName(const Json& value);

}  // namespace base::json
