/*
 * Forwards the HTTP library's task queue calls to one base::WorkPool, which does the queueing and
 * threading.
 */
#include "server/pool.h"

#include <utility>

namespace server {

RequestPool::RequestPool(size_t max_threads)
    : RequestPool(base::WorkPool::Options{max_threads, kMinRequestThreads, kRequestIdleTimeout}) {}

RequestPool::RequestPool(base::WorkPool::Options options) : pool_(options) {}

// The overridden interface returns void, so the result is discarded explicitly.
void RequestPool::enqueue(std::function<void()> fn) { (void)pool_.Submit(std::move(fn)); }

bool RequestPool::Submit(std::function<void()> fn) { return pool_.Submit(std::move(fn)); }

void RequestPool::shutdown() { pool_.Shutdown(); }

}  // namespace server
