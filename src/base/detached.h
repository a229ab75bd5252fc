#pragma once
// Starts a thread that nobody joins. An exception that escaped a thread body
// would end the whole program, and a failed worker is meant to contribute
// nothing, so the body's exceptions stop at its edge, said on standard
// error: a worker that dies quietly leaves nothing to find it by.

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "base/text.h"

namespace lorvey {

// False when the system could not start a thread.
template <class F>
bool spawn_detached(F&& body) {
  try {
    std::thread([body = std::forward<F>(body)]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        const std::string line = "lorvey-remote: a worker thread stopped: " + terminal_safe(e.what()) + "\n";
        std::fputs(line.c_str(), stderr);
      } catch (...) {
        std::fputs("lorvey-remote: a worker thread stopped: an unknown exception\n", stderr);
      }
    }).detach();
    return true;
  } catch (...) {  // no thread (std::system_error) or no memory for one
    return false;
  }
}

}  // namespace lorvey
