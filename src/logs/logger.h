#pragma once
// Per-user logs. Every line a run prints goes through a Logger into the
// user's log file, qd_store/logs/<id>.txt. Entries carry a local date-time
// prefix; raw output (Write) and the end marker (END) are appended as is.
// Each entry or raw write is one append, so concurrent writers never mix
// inside an entry.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"

namespace logs {

// A line break followed by "q===END===d": 12 bytes.
inline constexpr std::string_view kEndMarker = "\nq===END===d";

// The entry a log gets, once per run, when output starts being dropped
// because the file reached limit bytes (config::MaxLogBytes()):
// "日志已达 16 MiB 上限 (VENNICK_MAX_LOG),本次运行其余输出不再记录", that is,
// "the log reached its 16 MiB limit; the rest of this run's output is not
// recorded".
std::string FullNotice(int64_t limit);

class Logger {
 public:
  virtual ~Logger() = default;

  // Closes the file; later writes fail.
  virtual base::Status Close() = 0;
  // Appends the end marker; returns 12 on success.
  virtual base::Result<size_t> END() = 0;
  // Empties the log: the next write starts the file.
  virtual base::Status Remove() = 0;
  // Appends bytes unchanged. A file-less log fails with "EOF". A file log
  // drops bytes that would take it past config::MaxLogBytes() (see
  // FullNotice), and every write after them until the run ends, and reports
  // them as written; END and Remove start a new run.
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
  // The same as giving each piece to Write in turn, with the same bytes in
  // the log (the size limit is applied to each piece as Write applies it);
  // a file log appends the pieces with as few system calls as it can.
  // Returns the bytes reported as written, or the first error.
  virtual base::Result<size_t> WritePieces(std::span<const std::string_view> pieces) {
    size_t total = 0;
    for (std::string_view piece : pieces) {
      auto n = Write(piece);
      if (!n) return n.error();
      total += n.value();
    }
    return total;
  }
  // Writes one entry: the date-time prefix, message, and a line break when
  // message does not end with one. Write errors are dropped.
  virtual void Entry(std::string_view message) = 0;

  // Values concatenated, a blank between two neighbours only when neither
  // is a string.
  template <typename... A>
  void Print(const A&... values) {
    Entry(base::Sprint({base::Arg(values)...}));
  }
  // printf-style with %v and %d.
  template <typename... A>
  void Printf(std::string_view format, const A&... values) {
    Entry(base::Sprintf(format, {base::Arg(values)...}));
  }
  // Values joined by blanks, then a line break.
  template <typename... A>
  void Println(const A&... values) {
    Entry(base::Sprintln({base::Arg(values)...}));
  }
};

using LoggerPtr = std::shared_ptr<Logger>;

// Creates path if missing (0666 less umask); writes append to it. The
// descriptor is held from the first write of a run to its end marker.
// Not registered.
base::Result<LoggerPtr> OpenLog(const std::string& path);
// OpenLog(FormatLogPath(id)).
base::Result<LoggerPtr> NewLogs(int64_t id);
// The user's registered log, opened and registered on first use. Two
// concurrent first calls get the same log.
base::Result<LoggerPtr> GetLogs(int64_t id);
// A log without a file: entries go to standard error, Write and END fail
// with "EOF", Remove and Close do nothing.
LoggerPtr NewFilelessLog();

// Registry operations.
std::vector<int64_t> Keys();
void Add(int64_t id, LoggerPtr logger);
LoggerPtr Get(int64_t id);
void Del(const std::vector<int64_t>& ids);
// Closes every registered log and empties the registry. Always succeeds.
base::Status Close();

}  // namespace logs
