/*
 * Parsing feeds the library's SAX events to a builder that charges an estimated memory cost before
 * it lets the DOM builder store anything, so a limit stops the parse early. Reading goes through
 * Reader: Find locates a member, the typed methods check its kind and range before they write the
 * target, and the first mismatch goes into an error string that nested readers share. Callers
 * therefore read all fields first and ask status() at the end.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace base::json {

namespace {

// Estimated memory of the parts of a parsed value (64-bit layout with the
// allocator's overhead; smaller on 32-bit targets).
constexpr size_t kValueBytes = 16;       // one value in its parent
constexpr size_t kArrayBytes = 40;       // the array's vector
constexpr size_t kArraySlackBytes = 16;  // an element's share of spare capacity
constexpr size_t kObjectBytes = 64;      // the object's map
constexpr size_t kMemberBytes = 80;      // a map node with its key string
constexpr size_t kStringBytes = 48;      // a string value's heap part

// Builds the value through the library's DOM builder, counting depth and
// memory; returns false (stopping the parse) at a limit or a syntax error.
class BoundedBuilder {
 public:
  BoundedBuilder(Json& result, const ParseLimits& limits) : dom_(result, false), limits_(limits) {}

  // The cost is charged first in all these events: once Value, Use or Open returns false, dom_ is
  // not called and the false result makes the parser stop.
  bool null() { return Value(0) && dom_.null(); }
  bool boolean(bool v) { return Value(0) && dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return Value(0) && dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(0) && dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return Value(0) && dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return Value(kStringBytes + v.size()) && dom_.string(v); }
  bool binary(Json::binary_t& v) { return Value(kStringBytes + v.size()) && dom_.binary(v); }
  bool start_object(std::size_t n) { return Open(false, kObjectBytes) && dom_.start_object(n); }
  // Charges the map node only; the member's value is charged by its own event. {"a":1} costs 16+64
  // for the object, 80+1 for the key and 16 for the number, 177 in all.
  bool key(Json::string_t& k) { return Use(kMemberBytes + k.size()) && dom_.key(k); }
  bool end_object() { return Close() && dom_.end_object(); }
  bool start_array(std::size_t n) { return Open(true, kArrayBytes) && dom_.start_array(n); }
  bool end_array() { return Close() && dom_.end_array(); }
  // The library's messages start with a bracketed id such as "[json.exception.parse_error.101] ";
  // the text after it is kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    size_t pos = what.find("] ");
    error_ = "invalid JSON: " + (pos == std::string::npos ? what : what.substr(pos + 2));
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool Use(size_t bytes) {
    used_ += bytes;
    // Exactly max_bytes is still accepted.
    if (limits_.max_bytes == 0 || used_ <= limits_.max_bytes) return true;
    error_ = "invalid JSON: needs more than " + std::to_string(limits_.max_bytes) + " bytes of memory";
    return false;
  }
  // A value in the current container.
  bool Value(size_t bytes) {
    // For "[[],[]]" the outer array costs 16+40 and each inner one 16+16+40, 200 bytes in all.
    return Use(kValueBytes + (!in_array_.empty() && in_array_.back() ? kArraySlackBytes : 0) + bytes);
  }
  bool Open(bool array, size_t bytes) {
    // Tested before the new container is pushed: with max_depth 1, "[]" passes and "[[]]" fails.
    if (in_array_.size() >= limits_.max_depth) {
      error_ = "invalid JSON: nested deeper than " + std::to_string(limits_.max_depth) + " levels";
      return false;
    }
    // Charged before the push, so that the slack share depends on the parent container and not on
    // the new one.
    if (!Value(bytes)) return false;
    in_array_.push_back(array);
    return true;
  }
  bool Close() {
    if (!in_array_.empty()) in_array_.pop_back();
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  // Held by reference, so the limits must outlive the builder; in Parse they last for the whole
  // call.
  const ParseLimits& limits_;
  std::vector<bool> in_array_;  // one entry per open container
  size_t used_ = 0;
  std::string error_;
};

}  // namespace

Result<Json> Parse(std::string_view text, const ParseLimits& limits) {
  bool blank = true;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      blank = false;
      break;
    }
  }
  if (blank) return Error{"unexpected end of JSON input"};
  Json value;
  BoundedBuilder builder(value, limits);
  // Strict mode makes anything but whitespace after the first value a syntax error.
  bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!ok || value.is_discarded()) {
    if (builder.error().empty()) return Error{"invalid JSON"};
    return Error{builder.error()};
  }
  return value;
}

std::string Dump(const Ordered& value) {
  // The library's default handler throws on invalid UTF-8; the replacing one lets any string be
  // written.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string KindName(const Json& value) {
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

// A top-level reader starts with an error string of its own; nested readers are given their
// parent's.
Reader::Reader(const Json& value, std::string type_name)
    : Reader(value, std::move(type_name), std::make_shared<std::string>()) {}

Reader::Reader(const Json& value, std::string type_name, std::shared_ptr<std::string> error)
    : value_(value), type_name_(std::move(type_name)), error_(std::move(error)) {
  // Null is accepted and acts like an object without members, because Find then returns nullptr.
  // An earlier error is not overwritten.
  if (!value_.is_object() && !value_.is_null() && error_->empty()) {
    *error_ = "json: cannot unmarshal " + KindName(value_) + " into value of type " + type_name_;
  }
}

const Json* Reader::Find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(std::string(key));
  if (it != value_.end()) return &*it;
  // The object is a sorted map, so among several keys differing only in case the first in byte
  // order wins: "NAME" comes before "Name".
  for (auto i = value_.begin(); i != value_.end(); ++i) {
    if (EqualFoldAscii(i.key(), key)) return &i.value();
  }
  return nullptr;
}

void Reader::TypeError(std::string_view key, const Json& got, std::string_view want) {
  if (!error_->empty()) return;
  std::string got_text = KindName(got);
  if (got.is_number()) got_text = "number " + got.dump();
  *error_ = "json: cannot unmarshal " + got_text + " into field " + type_name_ + "." + std::string(key) +
            " of type " + std::string(want);
}

void Reader::Field(std::string_view key, std::string& out) {
  const Json* v = Find(key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) return TypeError(key, *v, "string");
  out = v->get<std::string>();
}

void Reader::Field(std::string_view key, int64_t& out) {
  const Json* v = Find(key);
  if (!v || v->is_null()) return;
  if (v->is_number_integer()) {
    // Non-negative integers are parsed as unsigned, and 9223372036854775808 would turn negative in
    // the conversion below. A number written as 1.0 is a float and is refused too.
    if (v->is_number_unsigned() &&
        v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return TypeError(key, *v, "int64");
    }
    out = v->get<int64_t>();
    return;
  }
  return TypeError(key, *v, "int64");
}

void Reader::Field(std::string_view key, int& out) {
  const Json* v = Find(key);
  if (!v || v->is_null()) return;
  if (v->is_number_integer()) {
    // Both signs need their own range test: 2147483648 fails here, -2147483649 in the signed test
    // below.
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int>::max())) return TypeError(key, *v, "int");
      out = static_cast<int>(u);
      return;
    }
    int64_t i = v->get<int64_t>();
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
      return TypeError(key, *v, "int");
    }
    out = static_cast<int>(i);
    return;
  }
  return TypeError(key, *v, "int");
}

void Reader::Field(std::string_view key, bool& out) {
  const Json* v = Find(key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) return TypeError(key, *v, "bool");
  out = v->get<bool>();
}

void Reader::Field(std::string_view key, Json& out) {
  const Json* v = Find(key);
  // Unlike the other overloads, an explicit null is copied and replaces what out held.
  if (!v) return;
  out = *v;
}

void Reader::StringList(std::string_view key, std::vector<std::string>& out) {
  const Json* v = Find(key);
  if (!v || v->is_null()) return;
  if (!v->is_array()) return TypeError(key, *v, "[]string");
  // Cleared only once the value is known to be an array, so a wrong type leaves the old list.
  out.clear();
  for (const Json& item : *v) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
      // A bad or null item still takes its place as an empty string, keeping positions:
      // ["a",1,null] gives "a", "", "" and an error for the 1.
      if (!item.is_null()) TypeError(key, item, "string");
      out.emplace_back();
    }
  }
}

Status Reader::status() const {
  if (error_->empty()) return {};
  return Error{*error_};
}

}  // namespace base::json
