// Streams 1 GiB from a child through the runner into a user log and compares
// it with `cat` writing the same bytes into a file; reports the service
// process's peak RSS growth while streaming.
#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "logs/logger.h"
#include "runner/terminal.h"
#include "testing/testing.h"

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  testing_util::TempDir dir;
  std::string source = "head -c " + std::to_string(mib) + "M /dev/zero";
  double bytes = static_cast<double>(mib) * 1024 * 1024;

  auto baseline = bench::RunChild({"sh", "-c", source + " | cat > " + dir.File("cat.out")});
  std::remove(dir.File("cat.out").c_str());

  auto log = logs::OpenLog(dir.File("1.txt")).value();
  long rss_before = bench::StatusKiB("VmRSS");
  long hwm_before = bench::StatusKiB("VmHWM");
  auto start = std::chrono::steady_clock::now();
  (void)runner::NodeJS(*log, "sh", {"-c", source});
  double seconds = bench::Seconds(start);
  long hwm_after = bench::StatusKiB("VmHWM");

  double runner_mbs = bytes / 1e6 / seconds;
  double cat_mbs = bytes / 1e6 / baseline.seconds;
  std::printf("log streaming, %ld MiB\n", mib);
  std::printf("  runner -> user log : %8.1f MB/s (%.2f s)\n", runner_mbs, seconds);
  std::printf("  cat -> file        : %8.1f MB/s (%.2f s)\n", cat_mbs, baseline.seconds);
  std::printf("  ratio runner/cat   : %8.2f\n", runner_mbs / cat_mbs);
  std::printf("  peak RSS growth    : %8ld KiB (RSS before %ld KiB, peak before %ld KiB)\n",
              hwm_after - std::max(hwm_before, rss_before), rss_before, hwm_before);
  return 0;
}
