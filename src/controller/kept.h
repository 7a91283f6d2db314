#pragma once
// Values read from the store, kept while the store's data version stays the
// same: every commit, by this process or another (a password reset from the
// command line, a deleted user, a restore), empties the keep. Safe for
// concurrent use.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "base/result.h"
#include "store/store.h"

namespace controller {

template <class Key, class Value>
class KeptByVersion {
 public:
  explicit KeptByVersion(size_t max_entries) : max_(max_entries) {}

  // The value kept for key, else read()'s, kept when read() succeeds.
  // Without a data version (a closed store) read() answers, and nothing
  // is kept.
  template <class Read>
  base::Result<Value> Get(const Key& key, Read read) {
    auto version = store::DataVersion();
    if (!version) return read();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (version_ != version.value()) {
        kept_.clear();
        version_ = version.value();
      }
      auto it = kept_.find(key);
      if (it != kept_.end()) return it->second;
    }
    // Read after the version: a commit in between changes the version, and
    // the value kept here is not used again.
    base::Result<Value> value = read();
    if (!value) return value;
    std::lock_guard<std::mutex> lock(mu_);
    if (version_ == version.value()) {
      if (kept_.size() >= max_) kept_.clear();
      kept_.emplace(key, value.value());
    }
    return value;
  }

 private:
  const size_t max_;
  std::mutex mu_;
  int64_t version_ = -1;
  std::unordered_map<Key, Value> kept_;
};

}  // namespace controller
