#pragma once
// Other servers the share benches time ours against, each a child process
// with its own folder, port and files, ended with the bench: minidlna and
// nginx, where installed. Both bind to the namespace of the thread that
// starts them.

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace lorvey::bench {

inline constexpr const char* MINIDLNA_PATH = "/usr/sbin/minidlnad";
inline constexpr const char* NGINX_PATH = "/usr/sbin/nginx";

// A child process, its output thrown away, ended (SIGTERM, then reaped) with
// this object.
class PeerProcess {
 public:
  PeerProcess() = default;
  explicit PeerProcess(const std::vector<std::string>& argv) : pid_(test::spawn_silent(argv)) {}
  ~PeerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has a child process now (minidlna's scanner is one, ending with the scan).
  bool has_children() const {
    std::ifstream children(fmt::format("/proc/{}/task/{}/children", pid_, pid_));
    std::string any;
    return static_cast<bool>(children >> any);
  }

 private:
  pid_t pid_ = -1;
};

// A WAV head for `total` bytes of file: minidlna lists a sound only after
// reading its head, and plays nothing here, so the rest is any bytes.
inline std::string wav_head(std::uint64_t total) {
  std::string w = "RIFF";
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const auto u16 = [&](std::uint16_t v) {
    w += static_cast<char>(v & 0xff);
    w += static_cast<char>(v >> 8);
  };
  u32(static_cast<std::uint32_t>(total - 8));
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  w += "data";
  u32(static_cast<std::uint32_t>(total - 44));
  return w;
}

inline bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// minidlna over `media`, its database and log in `work`, on `port` of lo.
inline std::vector<std::string> minidlna_command(const std::filesystem::path& work, const std::filesystem::path& media,
                                                 std::uint16_t port) {
  namespace fs = std::filesystem;
  fs::create_directories(work / "db");
  fs::create_directories(work / "log");
  const fs::path conf = work / "minidlna.conf";
  std::ofstream(conf) << fmt::format(
      "port={}\nnetwork_interface=lo\nmedia_dir={}\ndb_dir={}\nlog_dir={}\ninotify=no\n"
      "friendly_name=bench\nnotify_interval=900\nalbum_art_names=none.none\nlog_level=general,artwork,"
      "database,inotify,scanner,metadata,http,ssdp,tivo=error\n",
      port, media.string(), (work / "db").string(), (work / "log").string());
  return {MINIDLNA_PATH, "-f", conf.string(), "-P", (work / "minidlna.pid").string(), "-S", "-R"};
}

// nginx serving `root` as it ships for files (sendfile on, tcp_nopush on),
// one worker, in the foreground, everything of its own under `work`. Its
// worker runs as the bench's own user, so it reads the bench's private files.
inline std::vector<std::string> nginx_command(const std::filesystem::path& work, const std::filesystem::path& root,
                                              std::uint16_t port) {
  namespace fs = std::filesystem;
  fs::create_directories(work / "logs");
  const fs::path conf = work / "nginx.conf";
  const std::string w = work.string();
  std::ofstream(conf) << fmt::format(
      "user root;\nworker_processes 1;\npid {w}/nginx.pid;\nerror_log {w}/logs/error.log error;\n"
      "events {{ worker_connections 256; }}\n"
      "http {{\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
      "  default_type application/octet-stream;\n"
      "  client_body_temp_path {w}/body;\n  proxy_temp_path {w}/proxy;\n  fastcgi_temp_path {w}/fastcgi;\n"
      "  uwsgi_temp_path {w}/uwsgi;\n  scgi_temp_path {w}/scgi;\n"
      "  server {{\n    listen 127.0.0.1:{port};\n    root {root};\n  }}\n}}\n",
      fmt::arg("w", w), fmt::arg("port", port), fmt::arg("root", root.string()));
  return {NGINX_PATH, "-p", w, "-c", conf.string(), "-g", "daemon off;"};
}

// A figure per round, -1 for a round that failed: the ones that did not.
inline std::vector<double> figures_given(const std::vector<double>& per_round) {
  std::vector<double> ok;
  for (const double v : per_round)
    if (v >= 0) ok.push_back(v);
  return ok;
}

// Ours over theirs in each round where both gave a figure, so that a busy
// machine slows both sides of a ratio alike.
inline std::vector<double> paired_ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < ours.size() && r < theirs.size(); ++r)
    if (ours[r] > 0 && theirs[r] > 0) ratios.push_back(ours[r] / theirs[r]);
  return ratios;
}

}  // namespace lorvey::bench
