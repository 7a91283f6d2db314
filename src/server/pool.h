#pragma once
// The request threads: the HTTP library's task queue, served by workers
// started on demand (base::WorkPool). Each job is the serving of one
// connection. An idle service holds kMinRequestThreads workers; a burst of
// clients starts more, up to the pool's bound, and they end again after
// kRequestIdleTimeout without work. Connections beyond the bound wait in
// the queue in the order they were accepted.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "base/pool.h"

namespace server {

inline constexpr size_t kMinRequestThreads = 2;
inline constexpr std::chrono::milliseconds kRequestIdleTimeout{10'000};

class RequestPool : public httplib::TaskQueue {
 public:
  // At most max_threads workers, kMinRequestThreads of them kept, the rest
  // ending after kRequestIdleTimeout idle.
  explicit RequestPool(size_t max_threads);
  explicit RequestPool(base::WorkPool::Options options);
  // Queues fn. Once the pool is shut down (or no thread can be had at all)
  // fn is dropped, which closes nothing: use Submit to learn of it.
  void enqueue(std::function<void()> fn) override;
  // false when fn was dropped (see base::WorkPool::Submit).
  bool Submit(std::function<void()> fn);
  // Serves every queued connection, then ends every worker.
  void shutdown() override;

  base::WorkPool::Stats stats() const { return pool_.stats(); }

 private:
  base::WorkPool pool_;
};

}  // namespace server
