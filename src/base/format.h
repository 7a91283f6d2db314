#pragma once
// Text forms of values as the service's log lines use them: a string as it
// is, an integer in decimal, a boolean as true or false, an error as its
// message. Sprintf understands %v, %d, %s and %%.
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace base {

struct Arg {
  std::string text;
  bool is_string = false;

  Arg(const char* s) : text(s ? s : ""), is_string(true) {}
  Arg(std::string s) : text(std::move(s)), is_string(true) {}
  Arg(std::string_view s) : text(s), is_string(true) {}
  Arg(bool b) : text(b ? "true" : "false") {}
  Arg(const Error& e) : text(e.message) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T v) : text(std::to_string(v)) {}
  Arg(double v);
};

// Fills the directives of format with args in order.
std::string Sprintf(std::string_view format, const std::vector<Arg>& args);
// Concatenates, with a blank between neighbours only when neither is a string.
std::string Sprint(const std::vector<Arg>& args);
// Joins with single blanks and appends a line break.
std::string Sprintln(const std::vector<Arg>& args);

}  // namespace base
