/*
 * Keeps one autostart entry in step with the running program: turning on writes the entry for the
 * program's own path, turning off unlinks it, and reading parses it back and compares paths.
 * Writing goes from desktop_entry through exec_argument to replace_file, and registered_program
 * undoes the same escapes in reverse. Reading and setting call each other: a read can rewrite an
 * entry whose program is gone, and a failed unlink asks a read whether the entry still counts.
 * That ends, because turning on never reads. No state is kept between calls but the file itself.
 */
#include "tray/run_at_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/version.h"
#include "platform/bus/single_instance.h"

namespace lorvey::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ENTRY_CAP = 64 * 1024;  // an entry is a few hundred bytes
// The leading space belongs to the suffix, so cutting its whole length gives the path back
// exactly.
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The string escapes of the format: \s \n \t \r \\. Others stay as written.
std::string unescape_string(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it stands.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[i + 1];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // Both characters stay, so a quoting escape written with a single backslash, such as \",
        // reaches the unquoting step intact.
        out += '\\';
        out += next;
        break;
    }
    // Skips the escaped character as well. In \\n the second backslash therefore cannot start a
    // line feed: the result is a backslash and an n.
    ++i;
  }
  return out;
}

// Turns each pair %% into one % and leaves a lone % alone: 100%% gives 100%, while %f stays %f.
std::string unescape_percent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

// Replaces `file` whole: a reader sees the old entry or the new one, never
// half of one.
bool replace_file(const fs::path& file, std::string_view text) {
  create_folders(file.parent_path());
  // The temporary file sits in the entry's own folder because rename cannot cross file systems.
  // mkostemp writes the real name over the X's in this string, which the rename and the unlink
  // then use.
  std::string temp = (file.parent_path() / fmt::format(".{}.XXXXXX", file.filename().string())).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return false;
  // The data is flushed before the rename, so that a crash cannot leave the entry's name on a file
  // whose contents never reached the disk.
  const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  const bool closed = fd.close();
  // When any step fails, the temporary file is removed and the old entry is left untouched.
  if (written && closed && ::rename(temp.c_str(), file.c_str()) == 0) return true;
  (void)::unlink(temp.c_str());
  return false;
}

}  // namespace

std::optional<fs::path> autostart_file() {
  const std::string name = std::string(APP_ID) + ".desktop";
  // Relative paths are not valid in these variables and are ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty variable fails this test too, as its first character is the terminating zero, and so
  // falls through to HOME.
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "autostart" / name;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".config" / "autostart" / name;
  return std::nullopt;
}

Result<std::string> own_program_path() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(std::strerror(errno));
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer may hold just part of the path and is retried at twice the size.
    if (static_cast<std::size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<std::size_t>(n));
      // A program file replaced while it runs (an update) reads as
      // "… (deleted)"; the new file in its place is the one to start.
      struct stat st {};
      // A file whose real name ends in the suffix still exists under that name, and then nothing
      // is cut.
      if (path.ends_with(DELETED_SUFFIX) && ::lstat(path.c_str(), &st) != 0)
        path.resize(path.size() - DELETED_SUFFIX.size());
      return path;
    }
    // Eight doublings lead from 4096 bytes to this limit of 1 MiB, where the search gives up.
    if (buf.size() >= (1u << 20)) return fail(std::strerror(ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

LoginPlace default_place() { return LoginPlace{autostart_file(), own_program_path}; }

std::string exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The string escapes apply on top of the quoting, so a backslash of the
  // quoting is itself written as two.
  std::string out;
  // For the path /opt/a$b% the first loop gives "/opt/a\$b%" and this one "/opt/a\\$b%%".
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string desktop_entry(std::string_view path) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} --hidden\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      PROGRAM_NAME, exec_argument(path), APP_ID);
}

std::optional<std::string> registered_program(std::string_view entry_text) {
  std::optional<std::string> exec;
  bool hidden = false;
  bool in_entry = false;
  while (!entry_text.empty()) {
    const std::size_t lf = entry_text.find('\n');
    std::string_view line = entry_text.substr(0, lf);
    // Without a final line feed the last line takes all that remains, and the text becomes empty,
    // which ends the loop.
    entry_text.remove_prefix(lf == std::string_view::npos ? entry_text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view bare = trim_blanks(line);
    if (bare.empty() || bare.front() == '#') continue;
    if (bare.front() == '[') {
      // Other groups may have an Exec key of their own, so keys count only while inside this one.
      in_entry = bare == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, eq));
    const std::string_view value = trim_blanks(line.substr(eq + 1));
    // The first Exec wins and later ones are ignored. In contrast, a single line that turns the
    // entry off is enough, and no later line turns it on again.
    if (key == "Exec" && !exec) exec = unescape_string(value);
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) hidden = true;
  }
  if (!exec || hidden) return std::nullopt;

  const std::string& data = *exec;
  if (data.empty() || data.front() != '"') return unescape_percent(data);
  std::string path;
  // Reads up to the closing quote, which drops the --hidden after it. The value "/opt/a\\$b%%"
  // --hidden is "/opt/a\$b%%" --hidden after the string escapes, /opt/a$b%% after this loop and
  // /opt/a$b% at the end.
  for (std::size_t i = 1; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < data.size()) {
      const char next = data[i + 1];
      if (next == '"' || next == '`' || next == '$' || next == '\\') {
        path += next;
        ++i;
        continue;
      }
    }
    path += c;
  }
  return unescape_percent(path);
}

Result<void> set_run_at_login(bool on, const LoginPlace& place) {
  if (on) {
    // Calling an empty std::function would throw, so a place without one is turned into an
    // ordinary failure.
    auto own = place.own_path ? place.own_path() : Result<std::string>(fail(FAILURE));
    if (!own) return fail(own.error());
    // An entry must be UTF-8; a path that is not could never be started
    // from it.
    if (!place.file || !is_valid_utf8(*own)) return fail(FAILURE);
    if (!replace_file(*place.file, desktop_entry(*own))) return fail(FAILURE);
    return {};
  }
  if (place.file && ::unlink(place.file->c_str()) == 0) return {};
  // Gone anyway (removed outside the program, or never there) counts as done.
  if (!read_run_at_login(place)) return {};
  return fail(FAILURE);
}

bool read_run_at_login(const LoginPlace& place) {
  if (!place.file) return false;
  const auto bytes = read_capped(*place.file, ENTRY_CAP);
  if (!bytes) return false;
  const auto registered = registered_program(utf8_lossy(*bytes));
  if (!registered) return false;
  auto own = place.own_path ? place.own_path() : Result<std::string>(fail(FAILURE));
  if (!own) return true;
  if (*registered == *own) return true;
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as a missing program. An entry for a
  // program that still exists is left alone.
  if (!registered->empty() && ::stat(registered->c_str(), &st) == 0) return false;  // another copy's
  // The answer is then whether the new entry could be written.
  return set_run_at_login(true, place).ok();
}

Result<void> set_run_at_login(bool on) { return set_run_at_login(on, default_place()); }
bool read_run_at_login() { return read_run_at_login(default_place()); }

}  // namespace lorvey::autostart
