#include "settings/setting_keys.h"

namespace lorvey {

namespace {

constexpr std::string_view word(bool on) { return on ? "on" : "off"; }

}  // namespace

bool read(const FlagSetting& flag) {
  return read_setting(flag.key) == word(!flag.fallback) ? !flag.fallback : flag.fallback;
}

void write(const FlagSetting& flag, bool on) { write_setting(flag.key, word(on)); }

std::string read(const TextSetting& text) { return read_setting(text.key).value_or(std::string(text.fallback)); }

SettingRead read_checked(const TextSetting& text) { return read_setting_checked(text.key); }

void write(const TextSetting& text, std::string_view value) { write_setting(text.key, value); }

SettingRead read(const BytesSetting& bytes) { return read_setting_bytes(bytes.key, bytes.max_bytes); }

void write(const BytesSetting& bytes, std::string_view value) { write_setting(bytes.key, value); }

}  // namespace lorvey
