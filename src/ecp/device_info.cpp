/*
 * Fetches a TV's small XML replies and turns them into plain records by searching for literal
 * tags. A query makes one request, hands its failure back unchanged, or passes the body to a
 * parser that does no I/O. The parsers cut fields out as views into the reply, then copy or
 * convert them, so the records outlive it. Shown text is unescaped; flags and numbers are read
 * raw.
 */
#include "ecp/device_info.h"

#include <fmt/format.h>

#include "base/text.h"
#include "net/http_syntax.h"
#include "ecp/ecp_client.h"

namespace lorvey {

namespace {

constexpr std::string_view kNoVolume = "no volume reported";

// hex_digit accepts 'a' to 'f' whatever the base, so the bound turns 'a' (10) into -1 for decimal;
// its own -1 passes through.
int digit_value(char c, int base) {
  const int d = hex_digit(c);
  return d < base ? d : -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which decode_reference checks first.
// For example, 0xE9 takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends what the reference name (between '&' and ';') stands for; false
// when it is no reference we know.
bool decode_reference(std::string_view name, std::string& out) {
  static constexpr struct {
    std::string_view name;
    char c;
  } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
  for (const auto& n : kNamed) {
    if (name == n.name) {
      out.push_back(n.c);
      return true;
    }
  }
  if (name.empty() || name.front() != '#') return false;
  name.remove_prefix(1);
  int base = 10;
  if (!name.empty() && (name.front() == 'x' || name.front() == 'X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return false;
  // At most eight digits fit in a name of nine bytes, so no overflow.
  std::uint64_t cp = 0;
  for (char c : name) {
    const int d = digit_value(c, base);
    if (d < 0) return false;
    cp = cp * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // UTF-8 cannot encode surrogates or larger values. As on the earlier false returns, out is still
  // untouched, so xml_unescape can keep the reference as written.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  append_utf8(out, static_cast<std::uint32_t>(cp));
  return true;
}

}  // namespace

// Matches the bare opening tag, so an element with attributes is not found. An empty element gives
// an empty view, which differs from no value. The view must not outlive text.
std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}>", tag);
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  const std::string close = fmt::format("</{}>", tag);
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(body, end - body);
}

std::string xml_unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    // Only the next ten bytes can hold the ';', which keeps the scan linear.
    const std::size_t semi = raw.substr(amp + 1, 10).find(';');
    if (semi != std::string_view::npos && decode_reference(raw.substr(amp + 1, semi), out)) {
      // Steps past '&', the name and ';': in "a&amp;b" amp is 1 and semi is 3, so i becomes 6, at
      // 'b'. Decoded output is not scanned again.
      i = amp + 1 + semi + 1;
    } else {
      out.push_back('&');
      // Moves on by one character only, since the rejected span may hold a real reference:
      // "&x&lt;" becomes "&x<".
      i = amp + 1;
    }
  }
  return out;
}

std::uint64_t xml_ms_value(std::string_view text, std::string_view tag) {
  const auto raw = xml_tag_text(text, tag);
  if (!raw) return 0;
  std::string_view s = trim_xml_space(*raw);
  while (s.size() >= 2 && s.substr(s.size() - 2) == "ms") s.remove_suffix(2);
  // Removing the unit from "12345 ms" leaves a trailing space, which the strict number parser
  // would refuse, hence the second trim.
  return parse_u64_plus(trim_xml_space(s)).value_or(0);
}

std::optional<MacAddress> parse_mac(std::string_view text) {
  std::string_view rest = trim_xml_space(text);
  MacAddress mac{};
  for (std::size_t k = 0; k < mac.size(); ++k) {
    const std::size_t colon = rest.find(':');
    const bool last = k + 1 == mac.size();
    // The first five pieces need a colon after them and the sixth must have none, so five or seven
    // pieces both fail here.
    if (last != (colon == std::string_view::npos)) return std::nullopt;
    std::string_view piece = last ? rest : rest.substr(0, colon);
    if (!last) rest.remove_prefix(colon + 1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      const int d = digit_value(c, 16);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
      // Checked after each digit, so value cannot overflow however long the piece is; "1ff" stops
      // at 511.
      if (value > 0xFF) return std::nullopt;
    }
    mac[k] = static_cast<std::uint8_t>(value);
  }
  return mac;
}

std::string format_mac(const MacAddress& mac) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

DeviceInfo parse_device_info(std::string_view address, std::string_view xml) {
  DeviceInfo info;
  info.host = std::string(address);
  info.name = std::string(address);
  // The first name tag present decides, even when it is empty.
  for (std::string_view tag : {"user-device-name", "friendly-device-name", "model-name"}) {
    if (const auto text = xml_tag_text(xml, tag)) {
      if (!text->empty()) info.name = xml_unescape(*text);
      break;
    }
  }
  // A missing tag compares unequal to the text, so these flags fall back to false. The match is
  // exact, without trimming or case folding.
  info.is_tv = xml_tag_text(xml, "is-tv") == "true";
  info.limited = xml_tag_text(xml, "ecp-setting-mode") == "limited";
  info.find_remote = xml_tag_text(xml, "supports-find-remote") == "true";

  // A missing or different type selects the Wi-Fi tag; if the selected tag is absent, the other is
  // not tried.
  const bool ethernet = xml_tag_text(xml, "network-type") == "ethernet";
  if (const auto mac = xml_tag_text(xml, ethernet ? "ethernet-mac" : "wifi-mac")) {
    info.mac = parse_mac(*mac);
  }

  static constexpr struct {
    std::string_view label, tag;
  } kRows[] = {
      {"Model", "friendly-model-name"}, {"Model number", "model-number"}, {"Software", "software-version"},
      {"Picture", "ui-resolution"},     {"Network", "network-name"},      {"Connection", "network-type"},
  };
  for (const auto& row : kRows) {
    const auto text = xml_tag_text(xml, row.tag);
    if (text && !text->empty()) {
      info.details.push_back({std::string(row.label), xml_unescape(*text)});
    }
  }
  return info;
}

Result<AudioState> parse_audio_device(std::string_view xml) {
  const auto global = xml_tag_text(xml, "global");
  if (!global) return fail(std::string(kNoVolume));
  // Searches inside the global element alone, so a volume elsewhere in the reply is not taken for
  // it.
  const auto volume_text = xml_tag_text(*global, "volume");
  if (!volume_text) return fail(std::string(kNoVolume));
  const auto volume = parse_u32_plus(trim_xml_space(*volume_text));
  if (!volume) return fail(std::string(kNoVolume));
  AudioState state;
  state.volume = *volume;
  // A missing muted tag counts as not muted, whereas a missing or unreadable volume fails the
  // whole call.
  state.muted = xml_tag_text(*global, "muted") == "true";
  return state;
}

Result<DeviceInfo> query_device_info(std::string_view address) {
  auto reply = ecp_request(address, "GET", "/query/device-info");
  if (!reply) return reply.failure();
  // ecp_request has already replaced invalid UTF-8, so the parser receives well-formed text.
  return parse_device_info(address, *reply);
}

Result<AudioState> query_audio_device(std::string_view address) {
  auto reply = ecp_request(address, "GET", "/query/audio-device");
  if (!reply) return reply.failure();
  return parse_audio_device(*reply);
}

}  // namespace lorvey
