#include "support/xvfb.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

extern char** environ;

namespace lorvey::test {
namespace {

std::string random_cookie() {
  std::random_device rd;
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(rd() & 0xFF));
    hex += b;
  }
  return hex;
}

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height, std::vector<std::string> extra_args) {
  if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/xauth")) return nullptr;
  std::unique_ptr<XvfbServer> x(new XvfbServer());
  x->dir_ = std::make_unique<TempDir>();
  x->xauthority_ = (*x->dir_ / "Xauthority").string();
  const std::string cookie = random_cookie();
  // The server takes every cookie of the file, whatever its display.
  if (!run_program({"/usr/bin/xauth", "-q", "-f", x->xauthority_, "add", ":0", ".", cookie})) return nullptr;
  std::vector<std::string> argv{"/usr/bin/Xvfb",
                                "-displayfd",
                                "1",
                                "-screen",
                                "0",
                                std::to_string(width) + "x" + std::to_string(height) + "x24",
                                "-auth",
                                x->xauthority_,
                                "-nolisten",
                                "tcp",
                                "-noreset"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  try {
    x->server_ = std::make_unique<ChildProcess>(std::move(argv), std::vector<std::string>{}, false);
  } catch (const std::exception&) {
    return nullptr;
  }
  auto number = x->server_->read_line(std::chrono::seconds(20));
  if (!number || number->empty()) return nullptr;
  x->display_ = ":" + *number;
  // Clients look the cookie up by display number.
  if (!run_program({"/usr/bin/xauth", "-q", "-f", x->xauthority_, "add", x->display_, ".", cookie})) return nullptr;
  x->env_display_ = std::make_unique<ScopedEnv>("DISPLAY", x->display_);
  x->env_auth_ = std::make_unique<ScopedEnv>("XAUTHORITY", x->xauthority_);
  return x;
}

XvfbServer* XvfbServer::shared() {
  static std::unique_ptr<XvfbServer> server = start(1024, 768);
  return server.get();
}

XvfbServer::~XvfbServer() {
  env_auth_.reset();
  env_display_.reset();
  if (server_) server_->stop();
}

bool XvfbServer::screenshot(const std::string& png_path, const std::string& window) const {
  return run_program({"/usr/bin/import", "-display", display_, "-window", window, png_path});
}

}  // namespace lorvey::test
