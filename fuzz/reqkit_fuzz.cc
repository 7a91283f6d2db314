// libFuzzer target for the parts of reqkit that read outside bytes: the
// encoding sniffer and GBK decoder, the HTML parser and its queries, the
// selector parser, URL re-encoding and Set-Cookie parsing.
//
// Input: the first line is used as a selector (and a URL and a Set-Cookie
// value), the rest as a response body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reqkit/cookie.h"
#include "reqkit/reqkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view line = input.substr(0, newline == std::string_view::npos ? 0 : newline);
  std::string_view body = newline == std::string_view::npos ? input : input.substr(newline + 1);

  auto decoded = reqkit::DecodeEncoding(body);
  std::string text = decoded ? decoded.value() : std::string(body);
  reqkit::Node doc = reqkit::ParseHtml(text);

  (void)doc.Title();
  for (const char* selector : {"div .a > span", "input[name=\"formhash\"]", "[x|=y]", "*"}) {
    (void)doc.QueryText(selector);
    (void)doc.QueryAttr(selector, "href");
  }
  auto found = doc.Query(line);
  if (found) {
    (void)found->OuterHtml();
    (void)found->QueryText("*");
  }
  (void)doc.QueryText(line);
  if (size < 4096) (void)doc.OuterHtml();

  (void)reqkit::BuildUrl(std::string(line), {{"k", {std::string(line)}}});
  (void)reqkit::internal::ParseSetCookie(line);
  (void)reqkit::internal::CookiePair({std::string(line), std::string(body.substr(0, 64))});
  return 0;
}
