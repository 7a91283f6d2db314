#include "testing/testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_util {

TempDir::TempDir() {
  char tmpl[] = "/tmp/vennick-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  path_ = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string Received::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

std::vector<std::string> Received::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  }
  return out;
}

namespace {

// A self-signed certificate (ECDSA P-256, valid for a hundred years) for
// 127.0.0.1 and localhost, and its key: test material only.
const char kTestCert[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmjCCAUGgAwIBAgIUNR6+S2uf2TBtSKJDNVYQjkMTNIswCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNjE5NDIxNVoYDzIxMjYxMTIy\n"
    "MTk0MjE1WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAATJ8LAPJhYDWyrOLmWr+4WwpJps7ZTBPej3xtVBv4CGBXR6kId2Y7+j\n"
    "8eGUGkgtJfbKtq9J1NTGVZ5auFo347DXo28wbTAdBgNVHQ4EFgQUIz573rE7nWOG\n"
    "WNtH+vok5mEZeRcwHwYDVR0jBBgwFoAUIz573rE7nWOGWNtH+vok5mEZeRcwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI\n"
    "zj0EAwIDRwAwRAIgLBK2EIBIOXzzWp9E3OCiR/0YDvI3Xi/TX/9tISoF2k4CIFhm\n"
    "C9X4AKygvQlLFDOL3LrHcCWSUrKE/lVI8bT37WGE\n"
    "-----END CERTIFICATE-----\n";
const char kTestKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQggqzKKMSAekXVjtIH\n"
    "dWVYQBD/5EL9TsAFMzn/A9pwDvqhRANCAATJ8LAPJhYDWyrOLmWr+4WwpJps7ZTB\n"
    "Pej3xtVBv4CGBXR6kId2Y7+j8eGUGkgtJfbKtq9J1NTGVZ5auFo347DX\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace

FakeSite::FakeSite(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::kHttps) {
    WriteAll(tls_dir_.File("cert.pem"), kTestCert);
    WriteAll(tls_dir_.File("key.pem"), kTestKey);
    server_ = std::make_unique<httplib::SSLServer>(tls_dir_.File("cert.pem").c_str(), tls_dir_.File("key.pem").c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Recorded after routing: by then the body has been read.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Received r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.body = req.body;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(r));
  });
}

FakeSite::~FakeSite() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeSite::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<Received> FakeSite::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeSite::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

namespace {
std::string ProcFile(int pid, const char* name) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}
}  // namespace

long MemoryKiB(int pid, const char* key) {
  std::string status = ReadAll(ProcFile(pid, "status"));
  size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + std::char_traits<char>::length(key), nullptr, 10);
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool ResetPeakMemory(int pid) {
  if (pid == 0 && UnderAddressSanitizer()) return false;
  std::ofstream out(ProcFile(pid, "clear_refs"));
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace testing_util
