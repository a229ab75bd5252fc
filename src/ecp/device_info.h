#pragma once
// The device record and audio state of a TV, read from its small ECP XML
// replies without an XML parser: cut the text between two tags, decode
// character references where the text is shown.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lorvey {

using MacAddress = std::array<std::uint8_t, 6>;

// One line of the TV details list: a fixed label and the TV's text.
struct DetailRow {
  std::string label;
  std::string value;
  bool operator==(const DetailRow&) const = default;
};

struct DeviceInfo {
  std::string host;  // the address text that was queried, unchanged
  std::string name;
  std::vector<DetailRow> details;
  bool is_tv = false;
  bool limited = false;  // the TV only takes volume from the network
  bool find_remote = false;
  std::optional<MacAddress> mac;
  bool operator==(const DeviceInfo&) const = default;
};

struct AudioState {
  std::uint32_t volume = 0;
  bool muted = false;
  bool operator==(const AudioState&) const = default;
};

// GET /query/device-info; the client's error text passes through unchanged.
Result<DeviceInfo> query_device_info(std::string_view address);

// GET /query/audio-device; client error text, or "no volume reported".
Result<AudioState> query_audio_device(std::string_view address);

// The record of a device-info reply; never fails, missing fields fall back.
DeviceInfo parse_device_info(std::string_view address, std::string_view xml);

// The audio state of an audio-device reply, or "no volume reported".
Result<AudioState> parse_audio_device(std::string_view xml);

// The raw text of the first <tag>...</tag>, undecoded and untrimmed.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view tag);

// Decodes the five named references and decimal/hexadecimal character
// references; anything that is not a well-formed reference stays as written.
std::string xml_unescape(std::string_view raw);

// Milliseconds in an element such as <position>12345 ms</position>; 0 when
// missing or unreadable.
std::uint64_t xml_ms_value(std::string_view text, std::string_view tag);

// Six ':'-separated hexadecimal bytes, white space around allowed.
std::optional<MacAddress> parse_mac(std::string_view text);

// "0a:0b:0c:0d:0e:0f", lower case.
std::string format_mac(const MacAddress& mac);

}  // namespace lorvey
