#pragma once
// Gzip-compressed tar archives of regular files: the backup file of the
// service. Both directions stream: an entry's content goes from a file or a
// text to the archive in pieces, and from the archive to a sink in pieces,
// so neither side ever holds a whole entry it did not ask to hold.
//
// Names up to 100 bytes sit in the ustar header; longer ones are written
// with a GNU long-name entry ("././@LongLink", type 'L') before the header.
// Reading takes the ustar prefix field, GNU long names and the "path" of a
// pax extended header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace archive {

// The longest entry name read or written.
inline constexpr size_t kMaxName = 4096;

// Whether name is a relative path without empty, "." or ".." components,
// at most kMaxName bytes.
bool SafeName(std::string_view name);

// Writes an archive to a file. Not thread-safe; one writer per file.
class TarGzWriter {
 public:
  TarGzWriter();
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // Creates or truncates path; "open <path>: <reason>".
  base::Status Open(const std::string& path);
  // Adds an entry holding data. A name SafeName refuses gives "archive
  // entry refused: <name>".
  base::Status AddData(const std::string& name, std::string_view data, unsigned mode);
  // Adds an entry with the content of the regular file at source, read in
  // pieces. A file whose size changes while it is read gives "read
  // <source>: file changed while it was read".
  base::Status AddFile(const std::string& name, const std::string& source, unsigned mode);
  // Writes the end of the archive and closes the file; the write error.
  base::Status Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Bounds of what one read of an archive accepts.
struct ReadLimits {
  size_t max_entries = 100000;  // entries of every kind
  uint64_t max_total = uint64_t{512} << 20;  // bytes of content, all entries together
};

// One entry as its header describes it.
struct EntryInfo {
  std::string name;  // "/"-separated, no trailing slash
  uint64_t size = 0;
  unsigned mode = 0644;
  bool directory = false;
};

// Reads an archive entry by entry. Errors: "open <path>: <reason>", "not a
// gzip archive", "archive truncated", "archive damaged: <why>", "archive
// entry refused: <name>" (absolute, "..", or a kind other than file or
// directory), "archive larger than <n> bytes", "archive has more than <n>
// entries". After an error the reader is done.
class TarGzReader {
 public:
  explicit TarGzReader(ReadLimits limits = {});
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  base::Status Open(const std::string& path);
  // The next file or directory entry into *info; false at the end of the
  // archive (whose gzip trailer has then been checked). Content of the
  // previous entry that was not read is skipped.
  base::Result<bool> Next(EntryInfo* info);
  // Hands the current entry's content to sink in pieces of at most 64 KiB;
  // stops at the sink's error and returns it. At most once per entry.
  base::Status ReadContent(const std::function<base::Status(std::string_view)>& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An entry with its content in memory, for small archives and tests.
struct Entry {
  std::string name;
  std::string data;
  unsigned mode = 0644;
};

// Writes entries to path (created or truncated).
base::Status WriteTarGz(const std::string& path, const std::vector<Entry>& entries);
// Reads every regular file of the archive at path into memory, content
// growing as it arrives; directory entries are skipped. Errors as
// TarGzReader's, with max_total as the content bound.
base::Result<std::vector<Entry>> ReadTarGz(const std::string& path, size_t max_total);

}  // namespace archive
