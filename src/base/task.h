#pragma once
#include <functional>

namespace base {

// Starts fn on a detached thread of its own. An exception escaping fn is
// written to the process log and swallowed, so a failing background task
// never ends the service.
void Go(std::function<void()> fn);

// Runs fn on this thread; an exception escaping it is written to the
// process log and swallowed (the guard of Go and of the worker pools).
void RunLogged(const std::function<void()>& fn);

}  // namespace base
