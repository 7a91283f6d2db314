#include "archive/targz.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace archive {
namespace {

constexpr size_t kBlock = 512;

// width - 1 octal digits, zero-padded, and a NUL.
void Octal(char* field, size_t width, unsigned long long value) {
  field[width - 1] = '\0';
  for (size_t i = width - 1; i > 0; --i) {
    field[i - 1] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

unsigned long long ParseOctal(const char* field, size_t width, bool* ok) {
  unsigned long long v = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool digits = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    v = v * 8 + static_cast<unsigned>(field[i] - '0');
    digits = true;
  }
  for (; i < width; ++i) {
    if (field[i] != '\0' && field[i] != ' ') *ok = false;
  }
  if (!digits) *ok = false;
  return v;
}

unsigned Checksum(const unsigned char* block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum;
}

class GzFile {
 public:
  GzFile(const std::string& path, const char* mode) : f_(gzopen(path.c_str(), mode)) {}
  ~GzFile() {
    if (f_) gzclose(f_);
  }
  gzFile get() const { return f_; }
  // Closes, reporting a write that did not reach the file.
  bool Close() {
    int rc = gzclose(f_);
    f_ = nullptr;
    return rc == Z_OK;
  }

 private:
  gzFile f_;
};

}  // namespace

bool SafeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

base::Status WriteTarGz(const std::string& path, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (!SafeName(e.name) || e.name.size() > 100 + 155) return base::Error{"archive entry refused: " + e.name};
  }
  GzFile gz(path, "wb6");
  if (!gz.get()) return base::Error{"open " + path + ": " + std::strerror(errno)};
  const unsigned long long now = static_cast<unsigned long long>(std::time(nullptr));
  auto put = [&gz](const void* p, size_t n) {
    return n == 0 || gzwrite(gz.get(), p, static_cast<unsigned>(n)) == static_cast<int>(n);
  };
  for (const Entry& e : entries) {
    unsigned char h[kBlock] = {0};
    std::string name = e.name, prefix;
    if (name.size() > 100) {
      size_t cut = name.rfind('/', 155);
      if (cut == std::string::npos || name.size() - cut - 1 > 100) return base::Error{"archive entry refused: " + e.name};
      prefix = name.substr(0, cut);
      name = name.substr(cut + 1);
    }
    std::memcpy(h, name.data(), name.size());
    Octal(reinterpret_cast<char*>(h + 100), 8, e.mode & 07777);
    Octal(reinterpret_cast<char*>(h + 108), 8, 0);
    Octal(reinterpret_cast<char*>(h + 116), 8, 0);
    Octal(reinterpret_cast<char*>(h + 124), 12, e.data.size());
    Octal(reinterpret_cast<char*>(h + 136), 12, now);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    Octal(reinterpret_cast<char*>(h + 148), 7, Checksum(h));
    h[155] = ' ';
    static const unsigned char kZeros[kBlock] = {0};
    size_t pad = (kBlock - e.data.size() % kBlock) % kBlock;
    if (!put(h, kBlock) || !put(e.data.data(), e.data.size()) || !put(kZeros, pad)) {
      return base::Error{"write " + path + ": compression failed"};
    }
  }
  static const unsigned char kEnd[2 * kBlock] = {0};
  if (!put(kEnd, sizeof kEnd) || !gz.Close()) return base::Error{"write " + path + ": " + std::strerror(errno)};
  return {};
}

base::Result<std::vector<Entry>> ReadTarGz(const std::string& path, size_t max_total) {
  GzFile gz(path, "rb");
  if (!gz.get()) return base::Error{"open " + path + ": " + std::strerror(errno)};
  unsigned char first[kBlock];
  int n = gzread(gz.get(), first, kBlock);
  if (gzdirect(gz.get())) return base::Error{"not a gzip archive"};
  auto failed = [&gz]() {
    int code = Z_OK;
    gzerror(gz.get(), &code);
    return code != Z_OK && code != Z_BUF_ERROR ? base::Error{"archive damaged: compressed data is corrupt"}
                                               : base::Error{"archive truncated"};
  };
  std::vector<Entry> out;
  size_t total = 0;
  auto read_block = [&](unsigned char* block) -> bool {
    return gzread(gz.get(), block, kBlock) == static_cast<int>(kBlock);
  };
  unsigned char h[kBlock];
  std::memcpy(h, first, kBlock);
  bool have = n == static_cast<int>(kBlock);
  while (true) {
    if (!have) return failed();
    bool zero = true;
    for (unsigned char c : h) zero = zero && c == 0;
    if (zero) break;  // end of archive
    bool ok = true;
    unsigned long long sum = ParseOctal(reinterpret_cast<char*>(h + 148), 8, &ok);
    if (!ok || sum != Checksum(h)) return base::Error{"archive damaged: bad header checksum"};
    unsigned long long size = ParseOctal(reinterpret_cast<char*>(h + 124), 12, &ok);
    if (!ok) return base::Error{"archive damaged: bad entry size"};
    std::string name(reinterpret_cast<char*>(h), strnlen(reinterpret_cast<char*>(h), 100));
    std::string prefix(reinterpret_cast<char*>(h + 345), strnlen(reinterpret_cast<char*>(h + 345), 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    char type = static_cast<char>(h[156]);
    bool dir = type == '5';
    if (dir && !name.empty() && name.back() == '/') name.pop_back();
    if ((type != '0' && type != '\0' && !dir) || !SafeName(name)) return base::Error{"archive entry refused: " + name};
    if (size > max_total || total + size > max_total) {
      return base::Error{"archive larger than " + std::to_string(max_total) + " bytes"};
    }
    total += size;
    Entry e;
    e.name = name;
    bool mode_ok = true;
    e.mode = static_cast<unsigned>(ParseOctal(reinterpret_cast<char*>(h + 100), 8, &mode_ok)) & 0777;
    if (!mode_ok) e.mode = 0644;
    e.data.resize(size);
    size_t padded = (size + kBlock - 1) / kBlock * kBlock;
    std::string pad(padded - size, '\0');
    if (size > 0 && gzread(gz.get(), e.data.data(), static_cast<unsigned>(size)) != static_cast<int>(size)) {
      return failed();
    }
    if (!pad.empty() && gzread(gz.get(), pad.data(), static_cast<unsigned>(pad.size())) != static_cast<int>(pad.size())) {
      return failed();
    }
    if (!dir) out.push_back(std::move(e));
    have = read_block(h);
  }
  // Reading on to the end of the stream checks the gzip trailer.
  char rest[kBlock];
  while (gzread(gz.get(), rest, sizeof rest) > 0) {
  }
  int code = Z_OK;
  gzerror(gz.get(), &code);
  if (code != Z_OK) return failed();
  return out;
}

}  // namespace archive
