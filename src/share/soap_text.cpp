// The text side of the SOAP actions: reading arguments and action names,
// writing envelopes. Pure; no file system.
#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "share/soap.h"

namespace lorvey {

namespace {

// Compares ASCII ranges directly, so the locale has no say in what counts as a letter. The empty
// name is refused, since it could not name an element.
bool is_plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Copies the stretch before each hit, then the replacement, then the tail. In "a&lt;b" the hit is
// at 1, the scan resumes at 5 and the result is "a<b". An empty `from` would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::optional<std::string> soap_arg(std::string_view body, std::string_view name) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = body.find('<', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = body.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = body.substr(open + 1, close - open - 1);
    const auto words = split_whitespace(tag);
    // A tag without a word, such as "<>", ends the whole search, not just this step; the front()
    // and back() calls below rely on that.
    if (words.empty()) return std::nullopt;
    const std::string_view word = words.front();
    const std::size_t colon = word.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? word : word.substr(colon + 1);
    // Set before the tests because it serves twice: as the place to resume after a tag that does
    // not match, and as the start of the value after one that does.
    from = close + 1;
    if (local != name || tag.front() == '/') continue;
    if (tag.back() == '/') return std::string();
    const std::size_t end = body.find("</", from);
    // An element that is never closed counts as absent, so a body cut short gives no partial
    // value.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(from, end - from));
  }
}

std::string soap_action_name(std::string_view soapaction) {
  while (!soapaction.empty() && soapaction.front() == '"') soapaction.remove_prefix(1);
  while (!soapaction.empty() && soapaction.back() == '"') soapaction.remove_suffix(1);
  // Without a '#' the whole unquoted text is the name, so a bare "Browse" works as well.
  const std::size_t hash = soapaction.rfind('#');
  if (hash != std::string_view::npos) soapaction.remove_prefix(hash + 1);
  return std::string(soapaction);
}

SoapEnvelope soap_envelope_parts(std::string_view action, std::string_view service_type) {
  const std::string_view name = is_plain_name(action) ? action : std::string_view("Unknown");
  return SoapEnvelope{
      fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\">"
                  "<s:Body><u:{}Response xmlns:u=\"{}\">",
                  SOAP_ENVELOPE_NS, SOAP_ENCODING_NS, name, service_type),
      fmt::format("</u:{}Response></s:Body></s:Envelope>", name)};
}

// Joins the two halves around `body`, which goes in as it is: the caller escapes any text in it.
std::string soap_envelope(std::string_view action, std::string_view service_type, std::string_view body) {
  SoapEnvelope parts = soap_envelope_parts(action, service_type);
  parts.open += body;
  parts.open += parts.close;
  return std::move(parts.open);
}

// Neither value is escaped, so `description` must be free of markup characters.
std::string soap_fault(int code, std::string_view description) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\"><s:Body>"
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>{}</errorCode>"
      "<errorDescription>{}</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>",
      SOAP_ENVELOPE_NS, SOAP_ENCODING_NS, code, description);
}

namespace {

std::string_view trim_xml_space(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  // Once a first character is found, a last one exists too, so the length cannot wrap: " 42\n" has
  // first 1 and last 2, which gives 2 characters.
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

}  // namespace

std::optional<std::uint32_t> soap_ui4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_u32(trim_xml_space(*text));
}

std::optional<std::int32_t> soap_i4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = trim_xml_space(*text);
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  // Refuses a second sign outright, so "-+5" is malformed whatever parse_u32 makes of a '+'.
  if (negative && digits.starts_with('+')) return std::nullopt;
  const auto magnitude = parse_u32(digits);
  // The bound depends on the sign, as int32 holds one more negative value than positive.
  if (!magnitude || *magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  // The 64-bit step keeps the negation of 2147483648 in range before the result is narrowed.
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude) : *magnitude);
}

std::string decode_object_id(std::string_view text) {
  std::string out(text);
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  // Has to stay last, so that an ampersand it produces cannot start another entity: "&amp;gt;"
  // yields "&gt;", not ">".
  replace_all(out, "&amp;", "&");
  return out;
}

}  // namespace lorvey
