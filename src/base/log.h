#pragma once
// The process's own line log on standard error: every line starts with the
// local date and time, "2023/01/02 15:04:05 ".
#include <ctime>
#include <string>
#include <string_view>

namespace base {

// "YYYY/MM/DD HH:MM:SS " in the process's local zone.
std::string LocalTimePrefix(std::time_t t);
// Builds one entry: prefix, message, and a line break unless the message
// already ends with one.
std::string LogEntry(std::string_view message);
// Writes one entry to standard error in a single write.
void LogLine(std::string_view message);
// Writes line and a line break on standard output at once and flushes it;
// lines from several threads never interleave (debug traces).
void PrintLine(std::string_view line);

}  // namespace base
