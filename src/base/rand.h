#pragma once
#include <string>

namespace base {

// n characters drawn uniformly from [0-9a-zA-Z] using the system's secure
// random source. Safe to call from any thread.
std::string Rand(int n);

}  // namespace base
