// reqkit figures:
//  1. a ~1 MB GBK forum page: decoding + parsing as a response does, and
//     three queries,
//     against ParseHtml alone on the converted text (same run, ratio);
//  2. GET of a loopback page through Reqkit against a plain libcurl GET of
//     the same URL, a fresh handle each time in both (overhead ratio);
//  3. pages built to make a parser work without end (2 MiB of "<a>", 500 KB
//     of nested "<div>") queried once, against the forum page of 1 (ratio):
//     the parse bounds refuse them in about the time of an ordinary page.
#include <curl/curl.h>
#include <httplib.h>
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "reqkit/document.h"
#include "reqkit/gbk.h"
#include "reqkit/reqkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds from a to b, with fractions; the earlier instant comes first, or the result
// is negative.
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Converts in a single iconv call, so the output must fit from the start: GBK needs at most two
// bytes per character, and the buffer has twice the input bytes plus 16. iconv moves dst forward
// and lowers dst_left, so cutting off the unused tail leaves just the converted bytes. A Chinese
// character of three UTF-8 bytes comes out as two.
std::string ToGbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

// Builds the page in UTF-8 and converts it at the end, which makes the bytes match the charset the
// page declares. The ranking block and the formhash input that PageFigures queries come after all
// the posts.
std::string ForumPage() {
  std::string page =
      "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
      "<title>论坛首页 - 签到</title></head><body><div class=\"qdleft\">";
  // The limit is 1,536,000 bytes of UTF-8; the GBK result is smaller, since the Chinese text
  // shrinks from three bytes a character to two.
  for (int i = 0; page.size() < (1500 << 10); ++i) {
    page += "<div class=\"post\" id=\"p" + std::to_string(i) +
            "\"><table><tr><td class=\"cell\"><span class=\"gray\">楼主 " + std::to_string(i) +
            "</span><a href=\"/thread-" + std::to_string(i) +
            "-1-1.html\">今天签到了吗？积分和威望都在涨，欢迎大家一起来讨论。</a></td></tr></table>"
            "<p class=\"content\">这是一段比较长的中文回复内容，用来模拟论坛页面的正文部分。</p></div>\n";
  }
  page +=
      "<div class=\"paiming cl\"><span class=\"font\">第 12 名</span></div></div>"
      "<form><input type=\"hidden\" name=\"formhash\" value=\"a1b2c3\"></form></body></html>";
  return ToGbk(page);
}

// Times four loops over the same page, each averaged over the rounds: decode, parse and queries
// together, parse with serialising, decode alone, and parse alone. The ratio divides the first by
// the last, so 30 ms against 20 ms would print 1.50.
void PageFigures() {
  const std::string gbk = ForumPage();
  const std::string utf8 = reqkit::DecodeEncoding(gbk).value();
  const int rounds = 8;
  // Collects something from each result so that the compiler cannot drop the measured work; the
  // odd print at the end makes the value observable.
  size_t sink = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // As a response is made: the received bytes decoded once and parsed
    // without another copy.
    reqkit::Node doc = reqkit::DocumentAccess::Wrap(reqkit::DecodeBody(std::string(gbk)), "bench");
    sink += doc.QueryText(".qdleft .paiming.cl .font").value().size();
    sink += doc.QueryAttr("input[name=\"formhash\"]", "value").value().size();
    sink += doc.Title().size();
  }
  auto t1 = Clock::now();
  // Unlike the first loop this starts from text already in UTF-8, so no decoding is counted.
  for (int i = 0; i < rounds; ++i) sink += reqkit::ParseHtml(utf8).OuterHtml().empty() ? 0 : 1;
  auto t2 = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += reqkit::DecodeEncoding(gbk).value().size();
  auto t3 = Clock::now();
  double full = Ms(t0, t1) / rounds, serialize = Ms(t1, t2) / rounds, decode = Ms(t2, t3) / rounds;
  auto t4 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // A page's refusal shows up only when the node is queried, as HostileFigures relies on, so the
    // title lookup makes sure this loop uses the parsed page.
    reqkit::Node doc = reqkit::ParseHtml(utf8);
    sink += doc.Title().size();
  }
  double parse = Ms(t4, Clock::now()) / rounds;
  std::printf("page: %zu bytes GBK (%zu bytes UTF-8), %d rounds\n", gbk.size(), utf8.size(), rounds);
  std::printf("  decode+parse+3 queries: %8.2f ms/page\n", full);
  std::printf("  parse alone:            %8.2f ms/page   ratio %.2f\n", parse, full / parse);
  std::printf("  decode alone:           %8.2f ms/page\n", decode);
  std::printf("  parse+outer html:       %8.2f ms/page\n", serialize);
  if (sink == 42) std::printf(" ");
}

// libcurl write callback: it must return the full byte count, as any other value makes libcurl
// abort the transfer. user points to the size_t counter set with CURLOPT_WRITEDATA.
size_t Discard(char*, size_t size, size_t count, void* user) {
  *static_cast<size_t*>(user) += size * count;
  return size * count;
}

// Serves one small page from a thread in this process and fetches it both ways. The handler refers
// to the local page, so the server has to be stopped and its thread joined before this function
// returns.
void LoopbackFigures() {
  httplib::Server server;
  std::string page = "<html><head><title>ok</title></head><body>";
  while (page.size() < 2048) page += "<p class=\"x\">some text of the page</p>";
  page += "</body></html>";
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  // Binding comes before the thread starts, so the port is known for the URL without any hand-over
  // between threads.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const int n = 300;

  // Done here once, so that the first curl_easy_init does not have to do the global setup.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // A new handle for each call means no connection is reused, which matches the new client made
  // for each Reqkit request.
  auto plain = [&] {
    size_t got = 0;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    // Keeps libcurl from using signals, which do not mix well with the server's threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    return got;
  };
  auto through_reqkit = [&] {
    reqkit::Reqkit client;  // one client per request: headers do not pile up
    auto resp = client.GET(url);
    return resp ? resp->Body().size() : 0;
  };
  for (int i = 0; i < 20; ++i) {  // warm up
    plain();
    through_reqkit();
  }
  size_t sink = 0;
  double t_plain = 0, t_reqkit = 0;
  // Two rounds of n / 2 = 150 requests each way add up to the n = 300 that the totals are divided
  // by, so n must stay even.
  for (int round = 0; round < 2; ++round) {  // interleaved to share the noise
    auto a = Clock::now();
    for (int i = 0; i < n / 2; ++i) sink += plain();
    auto b = Clock::now();
    for (int i = 0; i < n / 2; ++i) sink += through_reqkit();
    auto c = Clock::now();
    t_plain += Ms(a, b);
    t_reqkit += Ms(b, c);
  }
  std::printf("loopback GET of %zu bytes, %d requests each\n", page.size(), n);
  std::printf("  plain libcurl: %8.3f ms/request\n", t_plain / n);
  std::printf("  Reqkit:        %8.3f ms/request   ratio %.2f\n", t_reqkit / n, t_reqkit / t_plain);
  // listen_after_bind returns only after stop, so joining first would wait forever.
  server.stop();
  thread.join();
  if (sink == 42) std::printf(" ");
}

}  // namespace

// Queries the forum page first, since its time is the divisor of both ratios; a ratio near 1 means
// the built page cost about as much as an ordinary one.
void HostileFigures() {
  const std::string utf8 = reqkit::DecodeEncoding(ForumPage()).value();
  // Tags are opened and never closed: 2 MiB holds about 699,051 "<a>", and 500,000 bytes hold
  // 100,000 levels of "<div>".
  std::string anchors, nested;
  while (anchors.size() < (size_t{2} << 20)) anchors += "<a>";
  while (nested.size() < 500'000) nested += "<div>";
  // A page counts as refused only if the error text starts with "page not parsed"; any other
  // failed query is still shown as parsed. This string must follow the library's wording.
  auto time_query = [](const std::string& page, bool* refused) {
    auto t0 = Clock::now();
    auto got = reqkit::ParseHtml(page).Query("title");
    *refused = !got && got.error().message.rfind("page not parsed", 0) == 0;
    return Ms(t0, Clock::now());
  };
  bool unused = false;
  const double normal = time_query(utf8, &unused);
  bool anchors_refused = false, nested_refused = false;
  const double a = time_query(anchors, &anchors_refused);
  const double n = time_query(nested, &nested_refused);
  std::printf("hostile pages, one query each (forum page: %.2f ms):\n", normal);
  std::printf("  2 MiB of <a>:          %8.2f ms  %s  ratio %.2f\n", a, anchors_refused ? "refused" : "parsed", a / normal);
  std::printf("  500 KB of nested div:  %8.2f ms  %s  ratio %.2f\n", n, nested_refused ? "refused" : "parsed", n / normal);
}

int main() {
  PageFigures();
  HostileFigures();
  LoopbackFigures();
  return 0;
}
