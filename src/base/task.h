#pragma once
#include <functional>

namespace base {

// Starts fn on a detached thread of its own. An exception escaping fn is
// written to the process log and swallowed, so a failing background task
// never ends the service.
void Go(std::function<void()> fn);

}  // namespace base
