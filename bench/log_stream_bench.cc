// Streams MiB mebibytes (default 1024) from a node script through the runner
// into a user log and compares it with the same script writing the same
// bytes to its standard output redirected into a file (and with
// `head | cat > file`); each figure is the best of ROUNDS alternations
// (default 3). The log limit is raised above the size, so every byte is
// written. Also reports the service process's peak RSS growth while
// streaming.
//
//   log_stream_bench [MIB [ROUNDS]]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_util.h"
#include "logs/logger.h"
#include "runner/terminal.h"
#include "testing/testing.h"

namespace {

// A node script writing mib MiB of log-like lines in 64 KiB writes.
std::string NodeSource(long mib) {
  return "const fs = require('fs');"
         "const line = 'tieba 2024-03-05 09:07:02 sign-in ok, exp +8, 128 days in a row\\n';"
         "const b = Buffer.alloc(1 << 16, line);"
         "for (let i = 0; i < " +
         std::to_string(mib * 16) + "; ++i) fs.writeSync(1, b);";
}

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  testing_util::TempDir dir;
  const std::string script = NodeSource(mib);
  const double bytes = static_cast<double>(mib) * 1024 * 1024;
  setenv("VENNICK_MAX_LOG", (std::to_string(mib + 16) + "M").c_str(), 1);

  const std::string file = dir.File("node.out");
  const std::string cat_file = dir.File("cat.out");
  const std::string log_path = dir.File("1.txt");
  auto log = logs::OpenLog(log_path).value();
  double best_node = 1e9, best_cat = 1e9, best_runner = 1e9;
  long rss_before = bench::StatusKiB("VmRSS");
  long hwm_before = bench::StatusKiB("VmHWM");
  long node_size = 0, log_size = 0;
  for (int round = 0; round < rounds; ++round) {
    auto node = bench::RunChild({"sh", "-c", "exec node -e \"$0\" > " + file, script});
    node_size = FileSize(file);
    std::remove(file.c_str());
    best_node = std::min(best_node, node.seconds);

    (void)log->Remove();
    auto start = std::chrono::steady_clock::now();
    (void)runner::NodeJS(*log, "node", {"-e", script});
    best_runner = std::min(best_runner, bench::Seconds(start));
    log_size = FileSize(log_path);

    auto cat = bench::RunChild({"sh", "-c", "head -c " + std::to_string(mib) + "M /dev/zero | cat > " + cat_file});
    std::remove(cat_file.c_str());
    best_cat = std::min(best_cat, cat.seconds);
  }
  long hwm_after = bench::StatusKiB("VmHWM");
  (void)log->Remove();

  double runner_mbs = bytes / 1e6 / best_runner;
  double node_mbs = bytes / 1e6 / best_node;
  double cat_mbs = bytes / 1e6 / best_cat;
  std::printf("log streaming, %ld MiB, best of %d\n", mib, rounds);
  std::printf("  runner -> user log : %8.1f MB/s (%.2f s, %ld bytes logged)\n", runner_mbs, best_runner, log_size);
  std::printf("  node -> file       : %8.1f MB/s (%.2f s, %ld bytes)\n", node_mbs, best_node, node_size);
  std::printf("  cat -> file        : %8.1f MB/s (%.2f s)\n", cat_mbs, best_cat);
  std::printf("  ratio runner/node  : %8.2f\n", runner_mbs / node_mbs);
  std::printf("  peak RSS growth    : %8ld KiB (RSS before %ld KiB, peak before %ld KiB)\n",
              hwm_after - std::max(hwm_before, rss_before), rss_before, hwm_before);
  return 0;
}
