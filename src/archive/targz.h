#pragma once
// Gzip-compressed tar archives (ustar) of regular files, read and written
// whole in memory: the backup file of the service.
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace archive {

struct Entry {
  std::string name;  // relative path, "/"-separated
  std::string data;
  unsigned mode = 0644;
};

// Writes entries to path (created or truncated). Names longer than the
// format holds, absolute or with a ".." component are refused before
// anything is written.
base::Status WriteTarGz(const std::string& path, const std::vector<Entry>& entries);

// Reads every regular file of the archive at path; directory entries are
// skipped. Fails with "not a gzip archive", "archive truncated", "archive
// damaged: <why>", "archive entry refused: <name>" (absolute, "..", or a
// kind other than file or directory) or "archive larger than <n> bytes".
base::Result<std::vector<Entry>> ReadTarGz(const std::string& path, size_t max_total);

// Whether name is a relative path without "." or ".." components.
bool SafeName(const std::string& name);

}  // namespace archive
