// The request threads: a burst of clients starts workers up to the bound,
// the rest wait their turn and are all answered, and the workers end again
// once the clients are gone.
#include "server/pool.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace server {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(RequestPoolTest, BurstOfClientsGrowsThePoolToItsBoundAndAllAreAnswered) {
  std::atomic<RequestPool*> pool{nullptr};
  httplib::Server server;
  server.new_task_queue = [&pool] {
    auto* p = new RequestPool(base::WorkPool::Options{3, 1, 100ms});
    pool.store(p);
    return p;
  };
  std::mutex mu;
  std::condition_variable changed;
  int arrived = 0;
  bool open = false;
  server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    res.set_content("done", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  ASSERT_TRUE(WaitFor([&] { return pool.load() != nullptr; }));
  EXPECT_EQ(pool.load()->stats().threads, 1u);

  constexpr int kClients = 7;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      auto res = client.Get("/slow");
      if (res && res->status == 200 && res->body == "done") answered.fetch_add(1);
    });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return arrived == 3; }));
  }
  // Three connections are served, the other four wait in the queue.
  ASSERT_TRUE(WaitFor([&] { return pool.load()->stats().queued == kClients - 3; }));
  EXPECT_EQ(pool.load()->stats().threads, 3u);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(arrived, 3);
    open = true;
    changed.notify_all();
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients);
  EXPECT_EQ(pool.load()->stats().peak_threads, 3u);

  // The clients are gone: the pool shrinks back to its minimum.
  EXPECT_TRUE(WaitFor([&] { return pool.load()->stats().threads == 1; }));
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace server
