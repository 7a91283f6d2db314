/*
 * Splits a multipart form into one temporary file and a few small fields held in memory. Read must
 * run first: its two callbacks choose a target for each part and then route the arriving pieces
 * there. ReadContent afterwards replays the file from disk in chunks, and CopyTo is ReadContent
 * with a sink that writes to another file. The object owns the descriptor and the path, so the
 * content is available only while the form lives.
 */
#include "api/upload_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/fs.h"
#include "config/config.h"

namespace api {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Writes all of data to fd.
bool WriteAll(int fd, std::string_view data, int* err) {
  *err = base::WriteAll(fd, data).second;
  return *err == 0;
}

}  // namespace

UploadForm::~UploadForm() {
  if (temp_fd_ >= 0) ::close(temp_fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

const std::string* UploadForm::Field(const std::string& name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

base::Status UploadForm::Read(server::Request& r, const std::vector<std::string>& fields) {
  enum class Target { kSkip, kFile, kField };
  Target target = Target::kSkip;
  std::string* field = nullptr;
  std::optional<base::Error> failure;

  auto on_part = [&](const server::PartHeader& part) {
    target = Target::kSkip;
    field = nullptr;
    if (part.name == kFilePart && !part.filename.empty() && !has_file_) {
      if (auto s = base::MkdirAll(config::TempDir()); !s) {
        failure = s.error();
        return false;
      }
      std::string pattern = base::PathJoin({config::TempDir(), "upload-XXXXXX"});
      // mkostemp replaces the X characters in place, so pattern holds the real file name from here
      // on.
      int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) {
        failure = base::SysError("open", pattern, errno);
        return false;
      }
      temp_fd_ = fd;
      temp_path_ = pattern;
      has_file_ = true;
      filename_ = part.filename;
      target = Target::kFile;
    } else if (part.filename.empty() && !fields_.count(part.name) &&
               std::find(fields.begin(), fields.end(), part.name) != fields.end()) {
      // Creates the entry even if no data follows, so an empty field reads as "" rather than
      // missing, and a later part of the same name is skipped. Map elements do not move, so the
      // pointer stays valid.
      field = &fields_[part.name];
      target = Target::kField;
    }
    return true;
  };
  auto on_data = [&](std::string_view piece) {
    if (target == Target::kFile) {
      int err = 0;
      if (!WriteAll(temp_fd_, piece, &err)) {
        failure = base::SysError("write", temp_path_, err);
        return false;
      }
    } else if (target == Target::kField) {
      // Checked before appending: exactly 65536 bytes in total pass, one more fails.
      if (field->size() + piece.size() > kMaxField) {
        failure = base::Error{"multipart: form field too large"};
        return false;
      }
      field->append(piece);
    }
    return true;
  };

  base::Status read = r.ReadMultipart(on_part, on_data);
  // Checked before read, because a callback can only return false; the actual cause is kept in
  // failure.
  if (failure) return *failure;
  if (!read) return read;
  if (!has_file_) return base::Error{kNoFilePart};
  return {};
}

base::Status UploadForm::ReadContent(const std::function<base::Status(std::string_view)>& sink) const {
  if (temp_fd_ < 0) return base::Error{kNoFilePart};
  std::string buf(kChunk, '\0');
  off_t offset = 0;
  while (true) {
    // pread uses its own offset and ignores the file position, which the writes left at the end,
    // so the content can be read repeatedly.
    ssize_t n = ::pread(temp_fd_, buf.data(), buf.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::SysError("read", temp_path_, errno);
    }
    if (n == 0) return {};
    offset += n;
    if (auto s = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !s) return s;
  }
}

base::Status UploadForm::CopyTo(const std::string& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return base::SysError("open", path, errno);
  base::Status copied = ReadContent([&](std::string_view piece) -> base::Status {
    int err = 0;
    if (!WriteAll(fd, piece, &err)) return base::SysError("write", path, err);
    return {};
  });
  // A failed close counts only if the copy succeeded; otherwise the earlier error is returned.
  if (::close(fd) != 0 && copied) return base::SysError("close", path, errno);
  return copied;
}

}  // namespace api
