#pragma once
// Writes the end marker into a log when the scope of a background task ends,
// on every way out, so the web interface always sees the run finish.
#include <memory>

#include "logs/logger.h"

namespace controller {

class EndGuard {
 public:
  explicit EndGuard(logs::LoggerPtr log) : log_(std::move(log)) {}
  ~EndGuard() { (void)log_->END(); }
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;

 private:
  logs::LoggerPtr log_;
};

}  // namespace controller
