#pragma once
// A private X server (Xvfb, software GL from Mesa) for window tests: its
// own display number (chosen by Xvfb) and its own authority file. While it
// lives, DISPLAY and XAUTHORITY of this process point at it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lorvey::test {

class XvfbServer {
 public:
  // Null when Xvfb or xauth is missing or the server doesn't come up.
  static std::unique_ptr<XvfbServer> start(int width = 1280, int height = 800,
                                           std::vector<std::string> extra_args = {});
  // One server for the whole test process, started on first use. GLFW is
  // started once per process and keeps its X connection, so every window of
  // a process must use the same server; null when Xvfb is missing.
  static XvfbServer* shared();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }
  const std::string& xauthority() const { return xauthority_; }
  pid_t pid() const { return server_->pid(); }
  // The whole screen (or one window, by id) as a PNG, with /usr/bin/import.
  bool screenshot(const std::string& png_path, const std::string& window = "root") const;

 private:
  XvfbServer() = default;
  static std::unique_ptr<XvfbServer> try_start(int width, int height, const std::vector<std::string>& extra_args,
                                               std::string& why);
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
  std::string xauthority_;
  std::unique_ptr<ScopedEnv> env_display_;
  std::unique_ptr<ScopedEnv> env_auth_;
};

// Runs a program (no shell) and waits for it; true when it exits with 0.
bool run_program(const std::vector<std::string>& argv);

}  // namespace lorvey::test
