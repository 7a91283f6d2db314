#pragma once
// Keeps the first head bytes of a text written in pieces and, once more
// comes, the last tail bytes: a bounded copy of output that may be long.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

class HeadTail {
 public:
  HeadTail(size_t head, size_t tail) : head_max_(head), tail_max_(tail) {}

  void Append(std::string_view bytes) {
    if (!overflow_ && head_.size() + bytes.size() <= head_max_) {
      head_.append(bytes);
      return;
    }
    overflow_ = true;
    tail_.append(bytes.size() > tail_max_ ? bytes.substr(bytes.size() - tail_max_) : bytes);
    if (tail_.size() > tail_max_) tail_.erase(0, tail_.size() - tail_max_);
  }
  // The head alone, or the head, joiner and the tail when some was dropped.
  std::string Text(std::string_view joiner) const {
    return overflow_ ? head_ + std::string(joiner) + tail_ : head_;
  }

 private:
  size_t head_max_, tail_max_;
  std::string head_, tail_;
  bool overflow_ = false;
};

}  // namespace base
