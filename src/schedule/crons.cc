/*
 * Tracks which scheduler entries belong to each user id and turns hour and minute settings into
 * daily cron entries. Del, Update and Stop change the map and the scheduler under one hold of mx_,
 * which is taken before the scheduler's own lock. Closing stops the process-wide instance and
 * removes the entries its map holds.
 */
#include "schedule/crons.h"

#include <algorithm>
#include <mutex>

namespace schedule {

// Ranges are not checked here: hour 24, minute 0 gives "0 24 * * *", which Scheduler::Add rejects
// and Update reports.
std::string DailyExpression(int hours, int minute) {
  return std::to_string(minute) + " " + std::to_string(hours) + " * * *";
}

void Context::Add(int64_t id, int entry_id) {
  std::unique_lock lock(mx_);
  auto& list = value_[id];
  if (std::find(list.begin(), list.end(), entry_id) == list.end()) list.push_back(entry_id);
}

std::vector<int> Context::Get(int64_t id) const {
  std::shared_lock lock(mx_);
  auto it = value_.find(id);
  return it == value_.end() ? std::vector<int>{} : it->second;
}

void Context::Del(int64_t id) {
  std::unique_lock lock(mx_);
  auto it = value_.find(id);
  if (it == value_.end()) return;
  // Needs the ids, so it comes before the erase; an entry left behind would keep firing.
  for (int entry : it->second) crons_.Remove(entry);
  value_.erase(it);
}

std::vector<std::string> Context::Update(int64_t id, const std::vector<CronConfig>& configs) {
  std::unique_lock lock(mx_);
  if (auto it = value_.find(id); it != value_.end()) {
    for (int entry : it->second) crons_.Remove(entry);
    value_.erase(it);
  }
  std::vector<std::string> lines;
  lines.reserve(configs.size());
  std::vector<int> ids;
  for (size_t j = 0; j < configs.size(); ++j) {
    const CronConfig& config = configs[j];
    // The job holds its own copy of fu, so it does not depend on configs after the return.
    auto entry = crons_.Add(DailyExpression(config.hours, config.minute), [fu = config.fu] {
      if (fu) fu();
    });
    if (!entry) {
      lines.push_back(std::to_string(j) + "定时任务异常:\t" + entry.error().message);
      continue;
    }
    if (std::find(ids.begin(), ids.end(), entry.value()) == ids.end()) ids.push_back(entry.value());
    lines.push_back(std::to_string(j) + "定时任务:\t" + std::to_string(config.hours) + ":" +
                    std::to_string(config.minute));
  }
  // When no config was accepted, the user gets no key at all.
  if (!ids.empty()) value_[id] = std::move(ids);
  return lines;
}

void Context::Start() {
  std::unique_lock lock(mx_);
  crons_.Start();
}

void Context::Stop() {
  std::unique_lock lock(mx_);
  crons_.Stop();
  // Stopping the scheduler keeps its entries, so they are removed one by one.
  for (const auto& [id, entries] : value_)
    for (int entry : entries) crons_.Remove(entry);
  value_.clear();
}

int Context::Count() const {
  std::shared_lock lock(mx_);
  size_t n = 0;
  for (const auto& [id, entries] : value_) n += entries.size();
  return static_cast<int>(n);
}

std::unique_ptr<Context> NewContext() { return std::make_unique<Context>(); }

Context& Registry() {
  // Never destroyed: detached firings may still run while the program ends.
  static Context* registry = NewContext().release();
  return *registry;
}

namespace {
// Made when the program starts, before any request can reach it.
[[maybe_unused]] Context& registry_at_start = Registry();
}  // namespace

base::Status Close() {
  Registry().Stop();
  return {};
}

}  // namespace schedule
