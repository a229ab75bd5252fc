#pragma once
// Starts a thread that nobody joins. An exception that escaped a thread body
// would end the whole program, and a failed worker is meant to contribute
// nothing, so the body's exceptions stop at its edge.

#include <thread>
#include <utility>

namespace lorvey {

// False when the system could not start a thread.
template <class F>
bool spawn_detached(F&& body) {
  try {
    std::thread([body = std::forward<F>(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (...) {  // no thread (std::system_error) or no memory for one
    return false;
  }
}

}  // namespace lorvey
