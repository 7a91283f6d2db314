#include "base/log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace base {

std::string LocalTimePrefix(std::time_t t) {
  struct tm local;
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
  std::string entry = LogEntry(message);
  size_t off = 0;
  while (off < entry.size()) {
    ssize_t n = ::write(STDERR_FILENO, entry.data() + off, entry.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void PrintLine(std::string_view line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace base
