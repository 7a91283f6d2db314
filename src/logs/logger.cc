#include "logs/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "config/config.h"
#include "config/limits.h"

namespace logs {
namespace {

// Appends all of data to fd; returns bytes written and errno (0 on success).
std::pair<size_t, int> AppendAll(int fd, std::string_view data) { return base::WriteAll(fd, data); }

}  // namespace

std::string FullNotice(int64_t limit) {
  return "日志已达 " + config::FormatSize(limit) + " 上限 (VENNICK_MAX_LOG),本次运行其余输出不再记录";
}

namespace {

// The descriptor is opened by the first write of a run and closed again by
// its end marker: a service with thousands of users (each with a
// registered log) holds descriptors only for the logs being written.
class FileLog final : public Logger {
 public:
  explicit FileLog(std::string path) : abspath_(std::move(path)), time_(base::NewTime()) {}
  ~FileLog() override { (void)Close(); }

  base::Status Close() override {
    std::unique_lock lock(mu_);
    closed_ = true;
    return CloseLocked();
  }

  // The end marker is written past the size limit too: the log window and
  // the push wait for it.
  base::Result<size_t> END() override {
    base::Result<size_t> n = 0;
    {
      std::shared_lock lock(mu_);
      noted_full_ = false;
      if (auto s = Opened(lock); !s) return s.error();
      n = Append(kEndMarker);
    }
    std::unique_lock lock(mu_);
    (void)CloseLocked();
    return n;
  }

  base::Status Remove() override {
    std::shared_lock lock(mu_);
    if (closed_) return {};
    noted_full_ = false;
    if (fd_ < 0) {
      // Not open: the file is emptied by its path (a missing one is empty).
      if (::truncate(abspath_.c_str(), 0) != 0 && errno != ENOENT) {
        return base::SysError("truncate", abspath_, errno);
      }
      return {};
    }
    if (::ftruncate(fd_, 0) != 0) return base::SysError("truncate", abspath_, errno);
    if (::lseek(fd_, 0, SEEK_SET) < 0) return base::SysError("seek", abspath_, errno);
    return {};
  }

  // Output that would take the file past config::MaxLogBytes() is dropped
  // and counted as written, so a child's output keeps flowing; the first
  // drop of a run leaves one entry saying so, and everything after it in
  // that run is dropped too (a later, smaller piece as well), as the entry
  // says.
  base::Result<size_t> Write(std::string_view bytes) override {
    std::shared_lock lock(mu_);
    if (auto s = Opened(lock); !s) return s.error();
    if (noted_full_) return bytes.size();
    const int64_t limit = config::MaxLogBytes();
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size + static_cast<int64_t>(bytes.size()) > limit) {
      if (!noted_full_.exchange(true)) (void)Append(base::LogEntry(FullNotice(limit)));
      return bytes.size();
    }
    return Append(bytes);
  }

  // One size check for all pieces, then one append for each run of pieces
  // that follow one another in memory: a runner's batch of reads costs one
  // write instead of one per read.
  base::Result<size_t> WritePieces(std::span<const std::string_view> pieces) override {
    std::shared_lock lock(mu_);
    if (auto s = Opened(lock); !s) return s.error();
    size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    if (noted_full_) return total;
    const int64_t limit = config::MaxLogBytes();
    struct stat st;
    const bool sized = ::fstat(fd_, &st) == 0;
    int64_t size = sized ? st.st_size : 0;
    const char* run = nullptr;  // pieces kept and not yet appended
    size_t run_size = 0;
    for (std::string_view piece : pieces) {
      if (sized && size + static_cast<int64_t>(piece.size()) > limit) {
        // This piece and the rest of the run are dropped; what came before
        // it is appended, then the one entry saying so.
        if (run_size > 0) {
          if (auto n = Append(std::string_view(run, run_size)); !n) return n.error();
        }
        if (!noted_full_.exchange(true)) (void)Append(base::LogEntry(FullNotice(limit)));
        return total;
      }
      size += static_cast<int64_t>(piece.size());
      if (run_size > 0 && run + run_size == piece.data()) {
        run_size += piece.size();
        continue;
      }
      if (run_size > 0) {
        if (auto n = Append(std::string_view(run, run_size)); !n) return n.error();
      }
      run = piece.data();
      run_size = piece.size();
    }
    if (run_size > 0) {
      if (auto n = Append(std::string_view(run, run_size)); !n) return n.error();
    }
    return total;
  }

  void Entry(std::string_view message) override { (void)Write(base::LogEntry(message)); }

 private:
  // Makes sure the file is open; lock (shared, held) is let go meanwhile
  // when it has to be opened.
  base::Status Opened(std::shared_lock<std::shared_mutex>& lock) {
    while (fd_ < 0) {
      if (closed_) return base::SysError("write", abspath_, EBADF);
      lock.unlock();
      {
        std::unique_lock exclusive(mu_);
        if (fd_ < 0 && !closed_) {
          int fd = ::open(abspath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
          if (fd < 0) return base::SysError("open", abspath_, errno);
          fd_ = fd;
        }
      }
      lock.lock();
    }
    return {};
  }

  // The caller holds mu_ exclusively.
  base::Status CloseLocked() {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return base::SysError("close", abspath_, errno);
    return {};
  }

  // Appends bytes; the caller holds mu_ (either side) with the file open.
  base::Result<size_t> Append(std::string_view bytes) {
    if (fd_ < 0) return base::SysError("write", abspath_, EBADF);
    auto [n, err] = AppendAll(fd_, bytes);
    if (err != 0) return base::SysError("write", abspath_, err);
    return n;
  }

  std::shared_mutex mu_;  // guards fd_ and closed_; writes share it
  std::atomic<bool> noted_full_{false};  // this run already said the log is full
  int fd_ = -1;
  bool closed_ = false;
  std::string abspath_;
  base::ServiceTime time_;
};

class FilelessLog final : public Logger {
 public:
  base::Status Close() override { return {}; }
  base::Result<size_t> END() override { return base::Error{"EOF"}; }
  base::Status Remove() override { return {}; }
  base::Result<size_t> Write(std::string_view) override { return base::Error{"EOF"}; }
  void Entry(std::string_view message) override { base::LogLine(message); }
};

struct Registry {
  std::shared_mutex mu;
  std::map<int64_t, LoggerPtr> value;
};

Registry& Context() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

base::Result<LoggerPtr> OpenLog(const std::string& path) {
  // The file exists from here on (readers expect it); the descriptor is
  // the writers' (see FileLog).
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return base::SysError("open", path, errno);
  ::close(fd);
  return LoggerPtr(std::make_shared<FileLog>(path));
}

base::Result<LoggerPtr> NewLogs(int64_t id) { return OpenLog(config::FormatLogPath(id)); }

base::Result<LoggerPtr> GetLogs(int64_t id) {
  Registry& r = Context();
  {
    std::shared_lock lock(r.mu);
    auto it = r.value.find(id);
    if (it != r.value.end()) return it->second;
  }
  auto opened = NewLogs(id);
  if (!opened) return opened.error();
  std::unique_lock lock(r.mu);
  auto [it, inserted] = r.value.emplace(id, opened.value());
  if (!inserted) (void)opened.value()->Close();
  return it->second;
}

LoggerPtr NewFilelessLog() { return std::make_shared<FilelessLog>(); }

std::vector<int64_t> Keys() {
  Registry& r = Context();
  std::shared_lock lock(r.mu);
  std::vector<int64_t> keys;
  for (const auto& [id, _] : r.value) keys.push_back(id);
  return keys;
}

void Add(int64_t id, LoggerPtr logger) {
  Registry& r = Context();
  std::unique_lock lock(r.mu);
  r.value[id] = std::move(logger);
}

LoggerPtr Get(int64_t id) {
  Registry& r = Context();
  std::shared_lock lock(r.mu);
  auto it = r.value.find(id);
  return it == r.value.end() ? nullptr : it->second;
}

void Del(const std::vector<int64_t>& ids) {
  Registry& r = Context();
  std::unique_lock lock(r.mu);
  for (int64_t id : ids) {
    auto it = r.value.find(id);
    if (it == r.value.end()) continue;
    (void)it->second->Close();
    r.value.erase(it);
  }
}

base::Status Close() {
  Registry& r = Context();
  std::unique_lock lock(r.mu);
  for (auto& [id, logger] : r.value) (void)logger->Close();
  r.value.clear();
  return {};
}

}  // namespace logs
