#pragma once
// The schedule registry: one scheduler for the whole process and, per user,
// the ids of that user's scheduler entries, so that a user's entries can be
// replaced as a whole. Entries fire daily at hour:minute in the service
// zone (UTC+8).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "schedule/scheduler.h"

namespace schedule {

// An entry ready for the scheduler: fires fu every day at hours:minute.
struct CronConfig {
  int hours = 0;   // JSON key "hours"
  int minute = 0;  // JSON key "minute"
  std::function<void()> fu;
};

// The expression of a daily entry: "<minute> <hour> * * *", both decimal
// without leading zeros ("30 8 * * *" for 8:30).
std::string DailyExpression(int hours, int minute);

// Thread-safe. Get and Count take the read side of the lock; the others the
// write side, Update for its whole replace, so two updates of one user
// never mix their entries.
class Context {
 public:
  // A new scheduler (not started) and an empty map.
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Appends entry_id to the user's list unless it is already there.
  void Add(int64_t id, int entry_id);
  // The user's entry ids in the order they were added; empty if none.
  std::vector<int> Get(int64_t id) const;
  // Removes all of the user's entries from the scheduler and forgets the user.
  void Del(int64_t id);
  // Replaces all of the user's entries with configs and returns one report
  // line per config j (counting from 0):
  //   "<j>定时任务:\t<hours>:<minute>"       entry scheduled
  //   "<j>定时任务异常:\t<error>"             rejected (hour or minute out of
  //                                         range or negative); the other
  //                                         configs are still scheduled
  // Never fails.
  std::vector<std::string> Update(int64_t id, const std::vector<CronConfig>& configs);
  // Starts the scheduler thread.
  void Start();
  // Stops the scheduler (running jobs are not waited for), removes every
  // entry of every user and empties the map.
  void Stop();
  // The number of entries of all users together.
  int Count() const;

  // The underlying scheduler (for tests and diagnostics).
  Scheduler& scheduler() { return crons_; }

 private:
  std::map<int64_t, std::vector<int>> value_;
  mutable std::shared_mutex mx_;
  Scheduler crons_;
};

// A new registry, as Context().
std::unique_ptr<Context> NewContext();

// The process-wide registry. It is made during static initialisation of
// the program (and on first use at the latest) and lives to the end.
Context& Registry();

// Stops the process-wide registry (Context::Stop). Always succeeds.
base::Status Close();

}  // namespace schedule
