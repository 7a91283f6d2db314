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

FakeSite::FakeSite() {
  // Recorded after routing: by then the body has been read.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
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
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeSite::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

bool ResetPeakMemory(int pid) {
  std::ofstream out(ProcFile(pid, "clear_refs"));
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace testing_util
