#pragma once
// Runs the real vennick binary for the tests of this folder: a child with
// its standard output and error captured, and a free port to serve on.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef VENNICK_EMULATOR
#define VENNICK_EMULATOR ""
#endif

namespace app_testing {

// A port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One run of the binary. Output is collected by two reader threads.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    int out[2], err[2];
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A cross build runs the binary through its emulator.
    std::vector<std::string> all;
    if (std::string(VENNICK_EMULATOR).size() > 0) all.push_back(VENNICK_EMULATOR);
    all.push_back(VENNICK_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_thread_ = std::thread([this, fd = out[0]] { Pump(fd, &out_); });
    err_thread_ = std::thread([this, fd = err[0]] { Pump(fd, &err_); });
  }
  ~Process() {
    Kill();
    Wait();
  }

  bool spawned() const { return spawned_; }
  pid_t pid() const { return pid_; }

  // Waits until standard output holds text (false when the process ended
  // first or after 30 s).
  bool WaitOutput(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30),
                        [&] { return out_.find(text) != std::string::npos || out_closed_; }) &&
           out_.find(text) != std::string::npos;
  }

  void Kill() {
    if (spawned_ && !waited_) ::kill(pid_, SIGKILL);
  }
  // The exit status (-1 when killed by a signal).
  int Wait() {
    if (!spawned_) return -1;
    if (!waited_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      waited_ = true;
    }
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
    return exit_;
  }
  std::string out() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }

 private:
  void Pump(int fd, std::string* into) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      into->append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mu_);
    if (into == &out_) out_closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = 0;
  bool spawned_ = false;
  bool waited_ = false;
  int exit_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool out_closed_ = false;
  std::thread out_thread_, err_thread_;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs the binary to its end.
inline RunResult Run(const std::vector<std::string>& args) {
  Process p(args);
  RunResult r;
  r.status = p.Wait();
  r.out = p.out();
  r.err = p.err();
  return r;
}

}  // namespace app_testing
