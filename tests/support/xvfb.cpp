/*
 * Starts a private Xvfb server for tests and points DISPLAY and XAUTHORITY at it for as long as
 * the returned object lives. Each try makes its own temporary directory, writes a cookie there,
 * launches the server, reads back the display number it chose, files the cookie under that number
 * and only then sets the environment. A try that fails hands back null and a reason, which start
 * prints before trying again.
 */
#include "support/xvfb.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace lorvey::test {
namespace {

// 16 random bytes as 32 hex digits, the 128 bits an MIT-MAGIC-COOKIE-1 key holds.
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

// What a server's log says of its fatal error ("(EE)" lines), else its last
// lines beyond the keyboard map's usual warnings.
std::string fatal_lines(const std::string& log) {
  std::ifstream in(log);
  std::string line, errors;
  std::vector<std::string> rest;
  while (std::getline(in, line)) {
    if (line.rfind("(EE)", 0) == 0) {
      // Drops the "(EE) " prefix; a line with nothing after it adds nothing.
      if (line.size() > 5) errors += (errors.empty() ? "" : " | ") + line.substr(5);
    } else if (!line.empty() && line[0] != '>' && line[0] != ' ' && line.find("XKEYBOARD") == std::string::npos &&
               line.find("xkbcomp") == std::string::npos &&
               line.find("Could not resolve keysym") == std::string::npos) {
      rest.push_back(line);
    }
  }
  if (errors.empty()) {
    // The last three at most: of five lines kept, i starts at 2.
    for (std::size_t i = rest.size() > 3 ? rest.size() - 3 : 0; i < rest.size(); ++i)
      errors += (errors.empty() ? "" : " | ") + rest[i];
  }
  return errors.empty() ? "nothing" : errors.substr(0, 600);
}

}  // namespace

// Waits for the program to end; true only for a normal exit with status 0, so death by a signal
// counts as failure.
bool run_program(const std::vector<std::string>& argv) {
  const pid_t pid = spawn_silent(argv);
  if (pid < 0) return false;
  int status = 0;
  // A wait broken off by a signal is begun again.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height, std::vector<std::string> extra_args) {
  // Without both programs no try could succeed, so null comes back at once, with nothing printed.
  if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/xauth")) return nullptr;
  // A server now and then dies before it names its display when many start
  // at once on a loaded machine; another try gets one. Each failure goes to
  // the test's output with what the server said.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string why;
    if (auto x = try_start(width, height, extra_args, why)) return x;
    std::fprintf(stderr, "Xvfb, try %d of 3: %s\n", attempt, why.c_str());
  }
  return nullptr;
}

std::unique_ptr<XvfbServer> XvfbServer::try_start(int width, int height, const std::vector<std::string>& extra_args,
                                                  std::string& why) {
  std::unique_ptr<XvfbServer> x(new XvfbServer());
  x->dir_ = std::make_unique<TempDir>();
  x->xauthority_ = (*x->dir_ / "Xauthority").string();
  const std::string log = (*x->dir_ / "Xvfb.log").string();
  const std::string cookie = random_cookie();
  // The server takes every cookie of the file, whatever its display.
  if (!run_program({"/usr/bin/xauth", "-q", "-f", x->xauthority_, "add", ":0", ".", cookie})) {
    why = "xauth could not write the cookie";
    return nullptr;
  }
  // With -displayfd 1 the server picks a free display itself and writes its number to standard
  // output, so parallel tests need not agree on numbers. -noreset keeps it from resetting when its
  // last client leaves.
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
    x->server_ = std::make_unique<ChildProcess>(std::move(argv), std::vector<std::string>{}, false, log);
  } catch (const std::exception& e) {
    why = e.what();
    return nullptr;
  }
  auto number = x->server_->read_line(std::chrono::seconds(20));
  if (!number || number->empty()) {
    // Stopped before its log is read for the reason.
    x->server_->stop();
    why = "no display number; it said: " + fatal_lines(log);
    return nullptr;
  }
  x->display_ = ":" + *number;
  // Clients look the cookie up by display number.
  if (!run_program({"/usr/bin/xauth", "-q", "-f", x->xauthority_, "add", x->display_, ".", cookie})) {
    why = "xauth could not add " + x->display_;
    return nullptr;
  }
  // Set last, so a failed try leaves the environment alone.
  x->env_display_ = std::make_unique<ScopedEnv>("DISPLAY", x->display_);
  x->env_auth_ = std::make_unique<ScopedEnv>("XAUTHORITY", x->xauthority_);
  return x;
}

XvfbServer* XvfbServer::shared() {
  // Started on the first call and kept until the process exits. A null result is kept too: later
  // calls don't try again. The caller doesn't own the pointer.
  static std::unique_ptr<XvfbServer> server = start(1024, 768);
  return server.get();
}

XvfbServer::~XvfbServer() {
  env_auth_.reset();
  env_display_.reset();
  // Null when a try failed before the launch.
  if (server_) server_->stop();
}

bool XvfbServer::screenshot(const std::string& png_path, const std::string& window) const {
  return run_program({"/usr/bin/import", "-display", display_, "-window", window, png_path});
}

}  // namespace lorvey::test
