// Peak memory of decoding one request body, per body shape: the model
// decoder the service uses against a whole-document parse of the same text
// (how bodies were parsed before: every value built, the text parsed a
// second time for the error). Each measurement runs in a child of its own
// (forked before anything was parsed: memory freed by an earlier case
// would hide the next one's growth), its peak RSS reset through
// /proc/self/clear_refs.
//
//   json_memory_bench [size-KiB]    (default 1024)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "base/json.h"
#include "bench_util.h"
#include "models/models.h"

namespace {

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak RSS growth in KiB and the time of fn, in a forked child.
std::pair<long, double> Measure(const std::function<void()>& fn) {
  int out[2];
  if (::pipe(out) != 0) return {-1, 0};
  pid_t pid = ::fork();
  if (pid == 0) {
    ResetPeak();
    long before = bench::StatusKiB("VmRSS");
    auto start = std::chrono::steady_clock::now();
    fn();
    std::pair<long, double> r{bench::StatusKiB("VmHWM") - before, bench::Seconds(start)};
    (void)!::write(out[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(out[1]);
  std::pair<long, double> r{-1, 0};
  (void)!::read(out[0], &r, sizeof r);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

std::string Fill(std::string head, const std::string& piece, const std::string& tail, size_t size) {
  while (head.size() + piece.size() + tail.size() < size) head += piece;
  return head + tail;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = (argc > 1 ? std::stoul(argv[1]) : 1024) * 1024;
  const struct {
    const char* shape;
    std::string text;
  } cases[] = {
      {"deep nesting", std::string(size, '[')},
      {"long string", R"({"login":"a","password":")" + std::string(size - 32, 'x') + R"("})"},
      {"empty arrays", Fill(R"({"login":[)", "[],", "[]]}", size)},
      {"empty objects", Fill(R"({"login":[)", "{},", "{}]}", size)},
      {"small numbers", Fill(R"({"login":[)", "0,", "0]}", size)},
      {"short strings", Fill(R"({"login":[)", R"("abcdefghijklmnopqrstuvwxyz",)", R"(""]})", size)},
      {"object members", Fill(R"({"u":{)", R"("":0,)", R"("":0}})", size)},
  };
  std::printf("body size %zu KiB: peak RSS growth (KiB) and time (ms)\n", size / 1024);
  for (const auto& c : cases) {
    auto now = Measure([&] {
      models::RequestLogin login;
      (void)models::FromText(c.text, login, "RequestLogin");
    });
    auto whole = Measure([&] {
      auto value = base::json::Json::parse(c.text, nullptr, false);
      if (value.is_discarded()) {
        try {
          (void)base::json::Json::parse(c.text);
        } catch (const std::exception&) {
        }
      }
    });
    std::printf("%-16s model decoder: %8ld KiB %9.1f ms | whole-document parse: %8ld KiB %9.1f ms\n", c.shape,
                now.first, now.second * 1000, whole.first, whole.second * 1000);
  }
  return 0;
}
