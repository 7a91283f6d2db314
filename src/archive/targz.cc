/*
 * Streams gzip-compressed tar archives to and from disk through zlib, as 512-byte blocks with
 * large content moved in pieces. A writer must be opened, given its entries and then closed,
 * because only Close adds the end marker; an entry is a header, its content and zero padding up to
 * the next block. A reader alternates Next and ReadContent over shared counters of unread content
 * and padding, so Next can skip whatever the caller left. Names pass the same SafeName check in
 * both directions.
 */
#include "archive/targz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/fs.h"

namespace archive {
namespace {

constexpr size_t kBlock = 512;
// Fits the unsigned length and int result of zlib's calls, and exceeds one block, so a buffer of
// this size also holds any padding.
constexpr size_t kPiece = 64 * 1024;
// The ustar name field.
constexpr size_t kNameField = 100;
// The largest pax extended header read.
constexpr uint64_t kMaxPaxHeader = 64 * 1024;
constexpr const char* kLongLink = "././@LongLink";

// width - 1 octal digits, zero-padded, and a NUL.
void Octal(char* field, size_t width, unsigned long long value) {
  field[width - 1] = '\0';
  // Fills from the right, lowest three bits first: 0644 in a field of 8 becomes "0000644" and the
  // NUL.
  for (size_t i = width - 1; i > 0; --i) {
    field[i - 1] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

// Accepts leading blanks, then octal digits, then only NULs or blanks: "0000644" gives 420. *ok is
// cleared for a bad field but never set, so callers must start it at true and may pass one flag
// through several calls.
unsigned long long ParseOctal(const char* field, size_t width, bool* ok) {
  unsigned long long v = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool digits = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60) *ok = false;  // more than 64 bits
    v = v * 8 + static_cast<unsigned>(field[i] - '0');
    digits = true;
  }
  for (; i < width; ++i) {
    if (field[i] != '\0' && field[i] != ' ') *ok = false;
  }
  if (!digits) *ok = false;
  return v;
}

// Counts the checksum's own bytes, 148 to 155, as blanks, so the sum is the same before the field
// is filled and after it is read back.
unsigned Checksum(const unsigned char* block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum;
}

// The outer modulo turns a full block into none: 700 gives 324, while 0 and 1024 give 0.
size_t Padding(uint64_t size) { return static_cast<size_t>((kBlock - size % kBlock) % kBlock); }

// A field filled to its whole width has no NUL, hence the bounded length.
std::string Field(const unsigned char* at, size_t width) {
  const char* p = reinterpret_cast<const char*>(at);
  return std::string(p, strnlen(p, width));
}

// The "path" record of a pax extended header ("" when it has none); false
// when the records are malformed.
bool PaxPath(std::string_view records, std::string* path) {
  while (!records.empty()) {
    // A record is "<len> <key>=<value>" and a line break, where len counts the whole record with
    // its own digits. For "12 path=a/b" plus the break, space is 2 and the record is the 8 bytes
    // "path=a/b". A later path replaces an earlier one.
    size_t space = records.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return false;
    uint64_t len = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return false;
      len = len * 10 + static_cast<uint64_t>(c - '0');
    }
    // Keeps the index inside the text and the subtraction below from wrapping under zero.
    if (len <= space + 1 || len > records.size() || records[len - 1] != '\n') return false;
    std::string_view record = records.substr(space + 1, len - space - 2);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos) return false;
    if (record.substr(0, eq) == "path") *path = std::string(record.substr(eq + 1));
    records.remove_prefix(len);
  }
  return true;
}

}  // namespace

bool SafeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName || name[0] == '/') return false;
  size_t start = 0;
  // With <=, a trailing slash yields one last, empty part: for "a/" start becomes 2, equal to the
  // size, and the name is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    // C file calls stop at a NUL, so such a name would mean a different path there than the one
    // checked here.
    if (part.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing

struct TarGzWriter::State {
  // Null until Open succeeds and again after Close. It owns the file descriptor.
  gzFile gz = nullptr;
  std::string path;
  // One modification time for all entries, taken in Open.
  unsigned long long now = 0;

  bool Put(const void* p, size_t n) {
    return n == 0 || gzwrite(gz, p, static_cast<unsigned>(n)) == static_cast<int>(n);
  }
  base::Error WriteError() const { return base::Error{"write " + path + ": compression failed"}; }

  // One header block; the name must fit the field.
  bool Header(std::string_view name, uint64_t size, unsigned mode, char type) {
    unsigned char h[kBlock] = {0};
    // A longer name is cut to its first 100 bytes; Begin has by then written it whole in an 'L'
    // entry.
    std::memcpy(h, name.data(), std::min(name.size(), kNameField));
    Octal(reinterpret_cast<char*>(h + 100), 8, mode & 07777);
    Octal(reinterpret_cast<char*>(h + 108), 8, 0);
    Octal(reinterpret_cast<char*>(h + 116), 8, 0);
    Octal(reinterpret_cast<char*>(h + 124), 12, size);
    Octal(reinterpret_cast<char*>(h + 136), 12, now);
    h[156] = static_cast<unsigned char>(type);
    // The six bytes include the literal's NUL, which belongs to the magic; the version after it
    // has none.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // Must follow all other fields, since the sum covers the whole block. Six digits, a NUL and
    // the blank at 155 make up the eight-byte field.
    Octal(reinterpret_cast<char*>(h + 148), 7, Checksum(h));
    h[155] = ' ';
    return Put(h, kBlock);
  }

  bool Pad(uint64_t size) {
    static const unsigned char kZeros[kBlock] = {0};
    return Put(kZeros, Padding(size));
  }

  // The headers of a file entry: a GNU long-name entry first when the name
  // does not fit.
  base::Status Begin(const std::string& name, uint64_t size, unsigned mode) {
    if (!gz) return base::Error{"write: archive is not open"};
    if (!SafeName(name)) return base::Error{"archive entry refused: " + name};
    // The long name is content of its own entry, NUL included: a name of 150 bytes gives 151 bytes
    // of content and 361 of padding.
    if (name.size() > kNameField) {
      if (!Header(kLongLink, name.size() + 1, 0644, 'L') || !Put(name.c_str(), name.size() + 1) ||
          !Pad(name.size() + 1)) {
        return WriteError();
      }
    }
    if (!Header(name, size, mode, '0')) return WriteError();
    return {};
  }
};

TarGzWriter::TarGzWriter() : state_(std::make_unique<State>()) {}

TarGzWriter::~TarGzWriter() {
  // Reached with an open stream only when Close was not called; no end marker is written and a
  // failure here goes unreported.
  if (state_->gz) gzclose(state_->gz);
}

base::Status TarGzWriter::Open(const std::string& path) {
  state_->path = path;
  state_->now = static_cast<unsigned long long>(std::time(nullptr));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Error{"open " + path + ": " + std::strerror(errno)};
  // On success gzclose will also close fd; on failure fd still belongs to this method and is
  // closed by hand.
  state_->gz = gzdopen(fd, "wb6");
  if (!state_->gz) {
    ::close(fd);
    return base::Error{"open " + path + ": " + std::strerror(ENOMEM)};
  }
  return {};
}

base::Status TarGzWriter::AddData(const std::string& name, std::string_view data, unsigned mode) {
  if (auto s = state_->Begin(name, data.size(), mode); !s) return s;
  if (!state_->Put(data.data(), data.size()) || !state_->Pad(data.size())) return state_->WriteError();
  return {};
}

base::Status TarGzWriter::AddFile(const std::string& name, const std::string& source, unsigned mode) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link. Type and size are
  // then taken from the descriptor, so they describe the very file that is read.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::SysError("open", source, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::SysError("stat", source, errno);
  if (!S_ISREG(st.st_mode)) return base::Error{"read " + source + ": not a regular file"};
  // The header goes out before the content, so exactly this many bytes must follow: reads are
  // capped at it and an early end of file is an error.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (auto s = state_->Begin(name, size, mode); !s) return s;
  std::string buffer(kPiece, '\0');
  uint64_t done = 0;
  const base::Error changed{"read " + source + ": file changed while it was read"};
  while (done < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, size - done));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::SysError("read", source, errno);
    if (n == 0) return changed;
    if (!state_->Put(buffer.data(), static_cast<size_t>(n))) return state_->WriteError();
    done += static_cast<uint64_t>(n);
  }
  // One read past the expected end detects a file that has grown; an unchanged one returns 0.
  char extra;
  ssize_t more;
  do {
    more = ::read(fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more > 0) return changed;
  if (!state_->Pad(size)) return state_->WriteError();
  return {};
}

base::Status TarGzWriter::Close() {
  if (!state_->gz) return base::Error{"write: archive is not open"};
  // Two zero blocks mark the end of a tar archive.
  static const unsigned char kEnd[2 * kBlock] = {0};
  bool ok = state_->Put(kEnd, sizeof kEnd);
  int rc = gzclose(state_->gz);
  // gzclose has released the stream even if it reported an error, so the destructor must not see
  // it again.
  state_->gz = nullptr;
  if (!ok || rc != Z_OK) return base::Error{"write " + state_->path + ": " + std::strerror(errno ? errno : EIO)};
  return {};
}

// ---------------------------------------------------------------------------
// Reading

struct TarGzReader::State {
  ReadLimits limits;
  gzFile gz = nullptr;
  // The block Open consumed to recognise the format, handed to the first Next.
  unsigned char first[kBlock];
  bool have_first = false;
  // Set at the end of the archive and by every failure or refusal after the file is open; Next and
  // ReadContent then return an error.
  bool done = false;
  size_t entries = 0;
  uint64_t total = 0;
  uint64_t remaining = 0;  // content of the current entry not yet read
  size_t padding = 0;      // after it
  std::string buffer;

  // Z_OK and Z_BUF_ERROR stand for input that ended too soon; other codes are reported as
  // corruption.
  base::Error Failed() {
    done = true;
    int code = Z_OK;
    gzerror(gz, &code);
    return code != Z_OK && code != Z_BUF_ERROR ? base::Error{"archive damaged: compressed data is corrupt"}
                                               : base::Error{"archive truncated"};
  }
  base::Error Refuse(base::Error e) {
    done = true;
    return e;
  }

  // A short read is a failure, because the tar layout fixes each length in advance.
  bool ReadExact(void* into, size_t n) {
    while (n > 0) {
      unsigned piece = static_cast<unsigned>(std::min(n, kPiece));
      int got = gzread(gz, into, piece);
      if (got != static_cast<int>(piece)) return false;
      into = static_cast<char*>(into) + piece;
      n -= piece;
    }
    return true;
  }

  // Reads and drops the rest of the current entry and its padding.
  bool Skip() {
    while (remaining > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, remaining));
      if (!ReadExact(buffer.data(), n)) return false;
      remaining -= n;
    }
    if (padding > 0 && !ReadExact(buffer.data(), padding)) return false;
    padding = 0;
    return true;
  }

  // The whole content of a small metadata entry (long name, pax header).
  bool ReadSmall(uint64_t size, std::string* out) {
    // Allocates the size given, so the caller must bound it first, as Next does.
    out->resize(static_cast<size_t>(size));
    if (!ReadExact(out->data(), out->size())) return false;
    size_t pad = Padding(size);
    return pad == 0 || ReadExact(buffer.data(), pad);
  }
};

TarGzReader::TarGzReader(ReadLimits limits) : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->buffer.resize(kPiece);
}

TarGzReader::~TarGzReader() {
  if (state_->gz) gzclose(state_->gz);
}

base::Status TarGzReader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error{"open " + path + ": " + std::strerror(errno)};
  state_->gz = gzdopen(fd, "rb");
  if (!state_->gz) {
    ::close(fd);
    return base::Error{"open " + path + ": " + std::strerror(ENOMEM)};
  }
  // zlib passes input that is not gzip through unchanged, and gzdirect reports this once data has
  // been examined, so the read comes first. An empty file also counts as direct.
  int n = gzread(state_->gz, state_->first, kBlock);
  if (gzdirect(state_->gz)) return state_->Refuse(base::Error{"not a gzip archive"});
  state_->have_first = n == static_cast<int>(kBlock);
  if (!state_->have_first) return state_->Failed();
  return {};
}

base::Result<bool> TarGzReader::Next(EntryInfo* info) {
  State& s = *state_;
  if (s.done || !s.gz) return base::Error{"archive truncated"};
  // Moves the stream to the next header; without it, leftover content would be parsed as one.
  if (!s.Skip()) return s.Failed();
  // Carries a name from an 'L' or 'x' entry to the file or directory entry that follows it within
  // this same call.
  std::string long_name;
  bool has_long_name = false;
  while (true) {
    unsigned char h[kBlock];
    if (s.have_first) {
      std::memcpy(h, s.first, kBlock);
      s.have_first = false;
    } else if (!s.ReadExact(h, kBlock)) {
      return s.Failed();
    }
    bool zero = true;
    for (unsigned char c : h) zero = zero && c == 0;
    if (zero) {
      // End of archive: reading on to the end of the stream checks the
      // gzip trailer.
      while (gzread(s.gz, s.buffer.data(), static_cast<unsigned>(s.buffer.size())) > 0) {
      }
      int code = Z_OK;
      gzerror(s.gz, &code);
      if (code != Z_OK) return s.Failed();
      s.done = true;
      return false;
    }
    // Metadata entries count too, so a file with a long name uses two of the limit.
    if (++s.entries > s.limits.max_entries) {
      return s.Refuse(base::Error{"archive has more than " + std::to_string(s.limits.max_entries) + " entries"});
    }
    bool ok = true;
    unsigned long long sum = ParseOctal(reinterpret_cast<char*>(h + 148), 8, &ok);
    if (!ok || sum != Checksum(h)) return s.Refuse(base::Error{"archive damaged: bad header checksum"});
    uint64_t size = ParseOctal(reinterpret_cast<char*>(h + 124), 12, &ok);
    if (!ok) return s.Refuse(base::Error{"archive damaged: bad entry size"});
    const char type = static_cast<char>(h[156]);

    if (type == 'L' || type == 'x' || type == 'g') {
      const uint64_t bound = type == 'L' ? kMaxName + 1 : kMaxPaxHeader;
      // Comes before ReadSmall, which allocates this many bytes. The 'L' bound leaves room for the
      // longest name and its NUL.
      if (size > bound) return s.Refuse(base::Error{"archive entry refused: header of " + std::to_string(size) + " bytes"});
      std::string text;
      if (!s.ReadSmall(size, &text)) return s.Failed();
      // A 'g' header matches neither branch: it is read only to get past it.
      if (type == 'L') {
        long_name = std::string(text.c_str(), strnlen(text.c_str(), text.size()));
        has_long_name = true;
      } else if (type == 'x') {
        std::string path;
        if (!PaxPath(text, &path)) return s.Refuse(base::Error{"archive damaged: bad extended header"});
        if (!path.empty()) {
          long_name = path;
          has_long_name = true;
        }
      }
      continue;
    }

    std::string name;
    // A carried name replaces both the name and prefix fields.
    if (has_long_name) {
      name = long_name;
    } else {
      name = Field(h, kNameField);
      std::string prefix = Field(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // Directories are commonly stored as "dir/", and SafeName would refuse the empty last part, so
    // trailing slashes go first.
    const bool dir = type == '5';
    while (dir && !name.empty() && name.back() == '/') name.pop_back();
    // Old archives mark a regular file with a NUL, and '7' is a contiguous file; both are read as
    // plain files.
    const bool file = type == '0' || type == '\0' || type == '7';
    if ((!file && !dir) || !SafeName(name)) return s.Refuse(base::Error{"archive entry refused: " + name});
    if (dir) size = 0;
    // Subtracting avoids the overflow that total + size could have, and total never exceeds the
    // limit. With a limit of 100 and 60 used, 40 passes and 41 is refused.
    if (size > s.limits.max_total - s.total) {
      return s.Refuse(base::Error{"archive larger than " + std::to_string(s.limits.max_total) + " bytes"});
    }
    s.total += size;
    bool mode_ok = true;
    info->name = std::move(name);
    info->size = size;
    info->directory = dir;
    // The mask drops the setuid, setgid and sticky bits. An unreadable mode is not fatal and falls
    // back to 0644.
    info->mode = static_cast<unsigned>(ParseOctal(reinterpret_cast<char*>(h + 100), 8, &mode_ok)) & 0777;
    if (!mode_ok) info->mode = 0644;
    s.remaining = size;
    s.padding = Padding(size);
    return true;
  }
}

base::Status TarGzReader::ReadContent(const std::function<base::Status(std::string_view)>& sink) {
  State& s = *state_;
  if (s.done) return base::Error{"archive truncated"};
  while (s.remaining > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, s.remaining));
    if (!s.ReadExact(s.buffer.data(), n)) return s.Failed();
    // Updated before the sink runs, so the counter matches the stream position even if the sink
    // fails.
    s.remaining -= n;
    if (auto st = sink(std::string_view(s.buffer.data(), n)); !st) {
      s.done = true;
      return st;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Whole archives in memory

base::Status WriteTarGz(const std::string& path, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    // All names are checked before Open truncates path, so a bad one leaves an existing file
    // untouched.
    if (!SafeName(e.name)) return base::Error{"archive entry refused: " + e.name};
  }
  TarGzWriter writer;
  if (auto s = writer.Open(path); !s) return s;
  for (const Entry& e : entries) {
    if (auto s = writer.AddData(e.name, e.data, e.mode); !s) return s;
  }
  // Compressed data may still be buffered, so only the result of Close tells whether the archive
  // was written.
  return writer.Close();
}

base::Result<std::vector<Entry>> ReadTarGz(const std::string& path, size_t max_total) {
  TarGzReader reader({ReadLimits{}.max_entries, max_total});
  if (auto s = reader.Open(path); !s) return s.error();
  std::vector<Entry> out;
  EntryInfo info;
  while (true) {
    auto more = reader.Next(&info);
    if (!more) return more.error();
    if (!more.value()) break;
    if (info.directory) continue;
    Entry e{info.name, "", info.mode};
    if (auto s = reader.ReadContent([&e](std::string_view piece) {
          e.data.append(piece);
          return base::Status{};
        });
        !s) {
      return s.error();
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace archive
