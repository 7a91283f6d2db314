// Schedule registry figures: the cost of registering 10,000 users with
// three daily entries each (time and resident memory, against plain
// std::map inserts of the same count measured in the same run), the cost of
// computing next firing times, and the delay of 1,000 firings due at the
// same minute behind the minute boundary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "schedule/cron.h"
#include "schedule/crons.h"

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory in KiB, or -1 if the field is missing. Six is the length of "VmRSS:"; stol skips
// the blanks that follow and stops at the unit.
long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kUsers = 10000;
constexpr int kPerUser = 3;

// Measures the registry first and keeps it alive while the plain maps are filled. Each RSS figure
// is a difference from a reading taken just before its own part, so the registry is not counted in
// the baseline.
void Registration() {
  std::printf("== registering %d users x %d entries ==\n", kUsers, kPerUser);
  long rss0 = RssKb();
  auto start = Clock::now();
  auto context = schedule::NewContext();
  for (int64_t user = 1; user <= kUsers; ++user) {
    std::vector<schedule::CronConfig> list;
    // Spreads the entries over the day while keeping hours in 0-23 and minutes in 0-59: user 1
    // gets 01:13, 08:14 and 15:15.
    for (int k = 0; k < kPerUser; ++k)
      list.push_back(schedule::CronConfig{static_cast<int>((user + k * 7) % 24), static_cast<int>((user * 13 + k) % 60),
                                          [user] { (void)user; }});
    (void)context->Update(user, list);
  }
  double context_ms = MillisSince(start);
  long context_kb = RssKb() - rss0;
  // Bytes per entry divide by 30,000, so a growth of 3,000 KiB prints as 102 B.
  std::printf("Context::Update: %.1f ms, %d entries, RSS +%ld KiB (%.0f B/entry)\n", context_ms, context->Count(),
              context_kb, context_kb * 1024.0 / (kUsers * kPerUser));

  // Baseline: the same number of ids and jobs put into plain maps.
  long rss1 = RssKb();
  start = Clock::now();
  std::map<int64_t, std::vector<int>> ids;
  std::map<int, std::function<void()>> jobs;
  int next_id = 0;
  for (int64_t user = 1; user <= kUsers; ++user) {
    for (int k = 0; k < kPerUser; ++k) {
      // The id is raised before use and never repeats, so the emplace below, which would ignore a
      // duplicate key, inserts a job each time.
      ids[user].push_back(++next_id);
      jobs.emplace(next_id, [user] { (void)user; });
    }
  }
  double map_ms = MillisSince(start);
  long map_kb = RssKb() - rss1;
  std::printf("std::map baseline: %.1f ms, %zu entries, RSS +%ld KiB\n", map_ms, jobs.size(), map_kb);
  // RSS may not grow at all if the maps fit into memory the process already holds; the memory
  // ratio is then printed as 0.0 instead of dividing by zero.
  std::printf("ratio time %.1fx, memory %.1fx\n", context_ms / map_ms,
              map_kb > 0 ? static_cast<double>(context_kb) / map_kb : 0.0);

  // Saving a schedule again replaces one user's entries among all others.
  start = Clock::now();
  // Equal to kUsers, so 1 + i % kUsers visits each user once, taking them from three entries to
  // two.
  constexpr int kResaves = 10000;
  for (int i = 0; i < kResaves; ++i) {
    (void)context->Update(1 + i % kUsers, {schedule::CronConfig{8, 30, [] {}}, schedule::CronConfig{20, 0, [] {}}});
  }
  std::printf("re-save among %d users: %.2f us per Update\n", kUsers, MillisSince(start) * 1000 / kResaves);
}

// Times Next over many starting instants per expression, with fewer calls for the dates that are
// rare or, like 30 February, do not exist.
void NextTimes() {
  std::printf("== next firing times ==\n");
  const std::pair<const char*, int> cases[] = {{"30 8 * * *", 1000000}, {"*/7 9-17 * * 1-5", 1000000},
                                               {"0 0 29 2 *", 100000}, {"0 0 30 2 *", 10000}};
  for (auto [text, n] : cases) {
    auto expr = schedule::Parse(text).value();
    // The day after a leap day: all 100,000 starts of the 29 February case span about 112 days, so
    // each has to look ahead to 2028.
    int64_t t = base::FromServiceTime(2024, 3, 1, 0, 0, 0);
    int64_t sink = 0;
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      // A step of 97 seconds is no multiple of a minute, so the starts fall on varying seconds.
      auto next = schedule::Next(expr, t + i * 97);
      // A search without a result adds 1, so the 30 February case also leaves a trace in sink.
      sink += next ? next.value() : 1;
    }
    std::printf("Next(\"%s\"): %.3f us per call%s\n", text, MillisSince(start) * 1000 / n,
                sink == 0 ? " " : "");
  }
}

// Shifts the service clock to just before a minute, lets all entries fall due at once, and records
// how late each job ran.
void FiringDelay() {
  constexpr int kEntries = 1000;
  std::printf("== firing delay, %d entries due at the same minute ==\n", kEntries);
  // The service clock runs at real speed, shifted so that the next minute
  // boundary is 300 ms away.
  int64_t real = base::NowMillis();
  int64_t boundary = (real / 60000 + 1) * 60000;
  // With real = 90000 the boundary is 120000 and the offset 29700, so the shifted clock starts at
  // 119700. In the last 300 ms of a minute the offset is negative.
  int64_t offset = boundary - 300 - real;
  base::SetClockForTesting([offset] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offset;
  });
  // Worked out again from the shifted clock, so that the expression names a minute still ahead of
  // it.
  auto fake = base::NowMillis();
  boundary = (fake / 60000 + 1) * 60000;
  base::ServiceTime at = base::ToServiceTime(boundary / 1000);
  std::string expression = std::to_string(at.minute) + " " + std::to_string(at.hour) + " * * *";

  // Sized before any job runs; each job writes only its own slot, so no lock is needed.
  std::vector<int64_t> delays(kEntries);
  std::atomic<int> done{0};
  schedule::Scheduler s;
  for (int i = 0; i < kEntries; ++i) {
    (void)s.Add(expression, [&, i] {
      // Reads the system clock directly for microseconds and adds the same shift, as NowMillis
      // gives only whole milliseconds.
      auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count() +
                 offset * 1000;
      delays[i] = now - boundary * 1000;
      // Counted after the slot is written, so a full count means that all delays are in place.
      done.fetch_add(1);
    });
  }
  s.Start();
  auto start = Clock::now();
  // Gives up after 10 seconds, well past the boundary 300 ms away.
  while (done.load() < kEntries && MillisSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.Stop();
  base::SetClockForTesting(nullptr);
  int n = done.load();
  // Slots of jobs that did not run still hold 0 and would pass for perfect timing, so no
  // percentiles are printed.
  if (n < kEntries) {
    std::printf("only %d of %d fired\n", n, kEntries);
    return;
  }
  // Sorting turns percentiles into positions: 500 for p50 and 990 for p99 of the 1,000 delays.
  std::sort(delays.begin(), delays.end());
  std::printf("delay after the boundary: p50 %.2f ms, p99 %.2f ms, max %.2f ms (min %.2f ms)\n",
              delays[kEntries / 2] / 1000.0, delays[kEntries * 99 / 100] / 1000.0, delays.back() / 1000.0,
              delays.front() / 1000.0);
}

}  // namespace

int main() {
  Registration();
  NextTimes();
  FiringDelay();
  return 0;
}
