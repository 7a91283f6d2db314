/*
 * Builds each log entry completely before handing it to WriteAll, while PrintLine goes through
 * stdio under a lock of its own.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/fs.h"

namespace base {

std::string LocalTimePrefix(std::time_t t) {
  struct tm local;
  // The reentrant form fills the caller's struct; localtime would share one static buffer between
  // threads.
  localtime_r(&t, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

std::string LogEntry(std::string_view message) {
  std::string entry = LocalTimePrefix(std::time(nullptr));
  entry.append(message);
  if (entry.empty() || entry.back() != '\n') entry.push_back('\n');
  return entry;
}

void LogLine(std::string_view message) {
  (void)WriteAll(STDERR_FILENO, LogEntry(message));
}

void PrintLine(std::string_view line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace base
