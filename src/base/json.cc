#include "base/json.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace base::json {

Result<Json> Parse(std::string_view text) {
  bool blank = true;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      blank = false;
      break;
    }
  }
  if (blank) return Error{"unexpected end of JSON input"};
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Run once more with exceptions for the parser's own description.
    try {
      (void)Json::parse(text);
    } catch (const Json::parse_error& e) {
      std::string what = e.what();
      size_t pos = what.find("] ");
      return Error{"invalid JSON: " + (pos == std::string::npos ? what : what.substr(pos + 2))};
    } catch (const std::exception& e) {
      return Error{std::string("invalid JSON: ") + e.what()};
    }
    return Error{"invalid JSON"};
  }
  return value;
}

std::string Dump(const Ordered& value) {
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

Reader::Reader(const Json& value, std::string type_name)
    : Reader(value, std::move(type_name), std::make_shared<std::string>()) {}

Reader::Reader(const Json& value, std::string type_name, std::shared_ptr<std::string> error)
    : value_(value), type_name_(std::move(type_name)), error_(std::move(error)) {
  if (!value_.is_object() && !value_.is_null() && error_->empty()) {
    *error_ = "json: cannot unmarshal " + KindName(value_) + " into value of type " + type_name_;
  }
}

const Json* Reader::Find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(std::string(key));
  if (it != value_.end()) return &*it;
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
  if (!v) return;
  out = *v;
}

void Reader::StringList(std::string_view key, std::vector<std::string>& out) {
  const Json* v = Find(key);
  if (!v || v->is_null()) return;
  if (!v->is_array()) return TypeError(key, *v, "[]string");
  out.clear();
  for (const Json& item : *v) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else {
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
