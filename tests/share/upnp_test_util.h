#pragma once
// Small helpers of the UPnP tests: xmllint over a document, and a server
// state over a temporary folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "share/share_state.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lorvey::test {

struct ToolRun {
  int status = -1;     // exit status, -1 when it could not run
  std::string output;  // standard output and error together
};

inline ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) run.output.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipe_fds[0]);
  return run;
}

// A file of `bytes` bytes, with the folders above it.
inline void touch(const std::filesystem::path& p, std::size_t bytes = 1) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// `xmllint <args> file` over `document`. Namespace errors only print, so a
// clean document is status 0 with no output beyond what `args` ask for.
inline ToolRun xmllint(const TempDir& dir, const std::string& document, std::vector<std::string> args = {"--noout"}) {
  static int serial = 0;
  const auto file = dir / ("doc" + std::to_string(++serial) + ".xml");
  std::ofstream(file, std::ios::binary) << document;
  std::vector<std::string> argv{"xmllint"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  return run_tool(argv);
}

// The value of an XPath expression over `document`.
inline std::string xpath(const TempDir& dir, const std::string& document, const std::string& expression) {
  std::string out = xmllint(dir, document, {"--xpath", expression}).output;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The string value of the first element of that local name.
inline std::string xml_field(const TempDir& dir, const std::string& document, const std::string& local_name) {
  return xpath(dir, document, "string(//*[local-name()='" + local_name + "'])");
}

// A server state sharing `root` (made canonical) at a fixed base URL.
inline std::shared_ptr<ShareServerState> share_over(const std::filesystem::path& root,
                                                    std::string friendly_name = "Lorvey Remote (den)") {
  return std::make_shared<ShareServerState>(std::filesystem::canonical(root), "http://192.168.1.5:8200",
                                            "01234567-89ab-4def-a123-456789abcdef", std::move(friendly_name));
}

}  // namespace lorvey::test
