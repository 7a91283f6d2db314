/*
 * Builds log text from arguments that were already turned into strings when each Arg was made. The
 * three functions differ only in how they place those strings.
 */
#include "base/format.h"

#include <cstdio>

namespace base {

Arg::Arg(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  text = buf;
}

std::string Sprintf(std::string_view format, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      continue;
    }
    // The verb is not checked against the argument's type. Without an argument left, %d gives
    // "%!d(MISSING)"; surplus arguments are ignored, and an unknown verb is copied without using
    // one.
    char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
    } else if (verb == 'v' || verb == 'd' || verb == 's') {
      if (next < args.size()) {
        out += args[next++].text;
      } else {
        out += "%!";
        out.push_back(verb);
        out += "(MISSING)";
      }
    } else {
      out.push_back('%');
      out.push_back(verb);
    }
  }
  return out;
}

std::string Sprint(const std::vector<Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // Booleans and errors count as non-strings: 1, 2, "a", 3 gives "1 2a3".
    if (i > 0 && !args[i].is_string && !args[i - 1].is_string) out.push_back(' ');
    out += args[i].text;
  }
  return out;
}

std::string Sprintln(const std::vector<Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += args[i].text;
  }
  out.push_back('\n');
  return out;
}

}  // namespace base
