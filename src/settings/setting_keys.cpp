/*
 * Ties each typed setting to the string store, passing on its key, its fallback or cap, and the
 * noun for a failed write.
 */
#include "settings/setting_keys.h"

namespace lorvey {

namespace {

constexpr std::string_view word(bool on) { return on ? "on" : "off"; }

}  // namespace

bool read(const FlagSetting& flag) {
  // With a fallback of true, only a stored "off" gives false; "on", "yes" and a missing file all
  // give true.
  return read_setting(flag.key) == word(!flag.fallback) ? !flag.fallback : flag.fallback;
}

Result<void> write(const FlagSetting& flag, bool on) { return write_setting(flag.key, word(on), flag.what); }

std::string read(const TextSetting& text) { return read_setting(text.key).value_or(std::string(text.fallback)); }

SettingRead read_checked(const TextSetting& text) { return read_setting_checked(text.key); }

Result<void> write(const TextSetting& text, std::string_view value) {
  return write_setting(text.key, value, text.what);
}

SettingRead read(const BytesSetting& bytes) { return read_setting_bytes(bytes.key, bytes.max_bytes); }

Result<void> write(const BytesSetting& bytes, std::string_view value) {
  return write_setting(bytes.key, value, bytes.what);
}

}  // namespace lorvey
