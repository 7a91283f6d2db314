#pragma once
// Shared test helpers: temporary directories and fake sites on 127.0.0.1.
#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_util {

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What a fake site received.
struct Received {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path with the raw query as sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string Header(const std::string& name) const;          // first value, any case
  std::vector<std::string> Headers(const std::string& name) const;
};

// An HTTP server on 127.0.0.1 with a free port, serving in a thread of its
// own until destroyed. Handlers are registered on server() before Start().
// Every request is recorded. With kHttps it speaks TLS with a self-signed
// certificate for 127.0.0.1 and localhost; CaFile() holds that certificate
// (for VENNICK_CA_FILE).
class FakeSite {
 public:
  enum class Scheme { kHttp, kHttps };
  explicit FakeSite(Scheme scheme = Scheme::kHttp);
  ~FakeSite();
  httplib::Server& server() { return *server_; }
  void Start();
  int port() const { return port_; }
  std::string url() const {
    return std::string(scheme_ == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string CaFile() const { return tls_dir_.File("cert.pem"); }
  std::vector<Received> requests();
  void ClearRequests();

 private:
  Scheme scheme_;
  TempDir tls_dir_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Received> requests_;
};

// Reads a whole file ("" when missing).
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);

// Kibibytes of a memory line of /proc/<pid>/status ("VmHWM:" is the peak
// resident size, "VmRSS:" the current one); pid 0 is this process; -1 when
// the line cannot be read.
long MemoryKiB(int pid, const char* key);
// Starts the peak (VmHWM) of a process over from its current size; false
// when the kernel does not allow it, and for this process (pid 0) when it
// runs under AddressSanitizer, whose quarantine keeps freed memory resident:
// its own peak then says nothing about the code's.
bool ResetPeakMemory(int pid);
// Whether this process runs under AddressSanitizer.
bool UnderAddressSanitizer();

}  // namespace testing_util
