// The XML readers on arbitrary TV replies. The first line of the input is
// the tag name to look for, the rest the reply.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ecp/device_info.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string_view tag = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  if (const auto raw = lorvey::xml_tag_text(text, tag)) {
    // A view into the text itself.
    check(raw->data() >= text.data() && raw->data() + raw->size() <= text.data() + text.size());
  }
  // Every reference is longer than what it stands for.
  check(lorvey::xml_unescape(text).size() <= text.size());
  (void)lorvey::xml_ms_value(text, tag);
  if (const auto mac = lorvey::parse_mac(text)) {
    check(lorvey::parse_mac(lorvey::format_mac(*mac)) == mac);
  }

  const lorvey::DeviceInfo info = lorvey::parse_device_info("192.168.1.50", text);
  check(info.host == "192.168.1.50" && !info.name.empty() && info.details.size() <= 6);
  const auto audio = lorvey::parse_audio_device(text);
  check(audio.ok() || audio.error() == "no volume reported");
  return 0;
}
