#include "base/task.h"

#include <exception>
#include <string>
#include <thread>

#include "base/log.h"

namespace base {

void RunLogged(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    LogLine(std::string("background task failed: ") + e.what());
  } catch (...) {
    LogLine("background task failed");
  }
}

void Go(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)]() { RunLogged(fn); }).detach();
  } catch (const std::exception& e) {
    LogLine(std::string("cannot start background task: ") + e.what());
  }
}

}  // namespace base
