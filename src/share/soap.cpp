/*
 * Answers the SOAP control calls of the ContentDirectory and ConnectionManager services. Each
 * call's action name comes from the SOAPACTION value and its arguments from the body as raw text,
 * and the result is a response envelope or a fault. Browse takes the longest path: it resolves the
 * object id to a path, then writes one entry or one page of a folder straight into the opening
 * half of the envelope. The other actions build a short body and have soap_envelope wrap it. The
 * text helpers keep nothing between calls.
 */
#include "share/soap.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "net/http_syntax.h"
#include "share/descriptions.h"
#include "share/didl.h"
#include "share/media_paths.h"
#include "share/share_state.h"

namespace lorvey {

namespace {

// The last description serves every code not named before it, so a new error code needs a branch
// of its own.
SoapAnswer fault(int code) {
  const std::string_view description = code == UPNP_INVALID_ACTION   ? "Invalid Action"
                                       : code == UPNP_INVALID_ARGS   ? "Invalid Args"
                                       : code == UPNP_NO_SUCH_OBJECT ? "No such object"
                                                                     : "Invalid connection reference";
  return SoapAnswer{soap_fault(code, description), true};
}

// Browse answers a well-formed call only: all four arguments that carry
// meaning, a flag of the two the description allows, numbers of type ui4.
// Filter and SortCriteria are read by no one, so they may be left out.
SoapAnswer browse(const ShareServerState& server, std::string_view body) {
  const std::optional<std::string> object_id = soap_arg(body, "ObjectID");
  const std::optional<std::string> flag = soap_arg(body, "BrowseFlag");
  const std::optional<std::uint32_t> start = soap_ui4(soap_arg(body, "StartingIndex"));
  const std::optional<std::uint32_t> requested = soap_ui4(soap_arg(body, "RequestedCount"));
  // An absent flag equals neither name, so the test below turns it away together with an unknown
  // one.
  const bool metadata = flag == "BrowseMetadata";
  if (!object_id || !(metadata || flag == "BrowseDirectChildren") || !start || !requested)
    return fault(UPNP_INVALID_ARGS);
  // soap_arg hands out raw text, so entities are decoded here, once: "a&amp;b" is looked up as
  // "a&b".
  const auto path = resolve_object_id(server, decode_object_id(*object_id));
  if (!path) return fault(UPNP_NO_SUCH_OBJECT);

  // The DIDL-Lite text goes into Result escaped once more; it is escaped as
  // it is written, a few elements at a time, so a big page is not copied.
  SoapEnvelope envelope = soap_envelope_parts("Browse", CD_SERVICE_TYPE);
  // A reference into the envelope: what is appended lands right behind the opening tags, and the
  // closing half follows at the end.
  std::string& out = envelope.open;
  out += "<Result>";
  append_xml_escaped(out, DIDL_LITE_OPEN);
  // These values stand for BrowseMetadata, which returns exactly one entry; the listing branch
  // replaces them.
  std::uint64_t count = 1;
  std::uint64_t total = 1;
  std::uint32_t update_id = 0;
  if (metadata) {
    append_xml_escaped(out, didl_entry(server, *path));
    update_id = object_update_id(server, *path);
  } else {
    const auto listing = folder_listing(server, *path);
    update_id = listing->update_id;
    total = listing->entries.size();
    // A start at or past the end leaves 0 instead of wrapping the unsigned subtraction: start 12
    // of 10 entries gives an empty page that still reports a total of 10.
    const std::uint64_t remaining = *start < total ? total - *start : 0;
    // A RequestedCount of 0 means all that remain. Of 12000 entries, start 11000 with 0 gives
    // 1000, while start 0 with 0 is cut to MAX_BROWSE_ITEMS.
    count = std::min<std::uint64_t>(*requested == 0 ? remaining : std::min<std::uint64_t>(*requested, remaining),
                                    MAX_BROWSE_ITEMS);
    std::string elements;
    constexpr std::uint64_t BATCH = 64;
    std::uint64_t done = 0;
    // The size is checked between batches, so the text can pass the limit by part of a batch, but
    // no element is ever cut in two.
    while (done < count && out.size() < MAX_BROWSE_BYTES) {
      const std::uint64_t batch = std::min(BATCH, count - done);
      const std::size_t before = out.size();
      elements.clear();
      append_didl_entries(elements, server, *listing, *start + done, batch);
      append_xml_escaped(out, elements);
      if (done == 0 && count > batch) {
        // Room for the rest at once, in a size that recurs from one answer
        // to the next: growing step by step would touch fresh memory at
        // every step, which costs more than the text itself.
        const std::size_t per_element = (out.size() - before) / batch + 1;
        // An eighth is added in case later elements run longer. The cap allows for the byte limit
        // plus one batch, the furthest the loop is expected to write.
        const std::size_t want =
            std::min(out.size() + per_element * (count - batch) * 9 / 8, MAX_BROWSE_BYTES + per_element * BATCH) + 4096;
        // Rounds up to a multiple of 65536: a `want` of 564649 reserves 589824.
        out.reserve((want + 0xFFFF) & ~std::size_t{0xFFFF});
      }
      done += batch;
    }
    // The byte limit may have ended the loop early. NumberReturned has to match the elements
    // written, or a client would ask for its next page from the wrong index.
    count = done;
  }
  // An element with no child at all is refused by some parsers.
  if (count == 0) out += '\n';
  append_xml_escaped(out, DIDL_LITE_CLOSE);
  fmt::format_to(std::back_inserter(out),
                 "</Result><NumberReturned>{}</NumberReturned><TotalMatches>{}</TotalMatches><UpdateID>{}</UpdateID>",
                 count, total, update_id);
  out += envelope.close;
  return SoapAnswer{std::move(out)};
}

// The one connection a server without PrepareForConnection has.
constexpr std::string_view CONNECTION_ZERO =
    "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo></ProtocolInfo>"
    "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
    "<Direction>Output</Direction><Status>OK</Status>";

}  // namespace

SoapAnswer content_directory_action(const ShareServerState& server, std::string_view soapaction,
                                    std::string_view body) {
  const std::string action = soap_action_name(soapaction);
  std::string answer;
  if (action == "Browse") {
    // Browse builds its own envelope, so it returns here instead of going through soap_envelope
    // below.
    return browse(server, body);
  } else if (action == "GetSystemUpdateID") {
    answer = fmt::format("<Id>{}</Id>", server.listings.system_update_id());
  } else if (action == "GetSortCapabilities") {
    answer = "<SortCaps></SortCaps>";
  } else if (action == "GetSearchCapabilities") {
    answer = "<SearchCaps></SearchCaps>";
  } else {
    // Search among them: the description offers none, so a client that
    // asks falls back to Browse.
    return fault(UPNP_INVALID_ACTION);
  }
  // Only a name matched above gets this far, so no text of the client's choosing becomes an
  // element name.
  return SoapAnswer{soap_envelope(action, CD_SERVICE_TYPE, answer)};
}

std::string source_protocol_info() {
  std::string out;
  std::vector<std::string_view> listed;
  for (const MediaType& type : MEDIA_TYPES) {
    // File types may share a MIME type; the first in the table keeps its place and later ones are
    // skipped.
    if (std::find(listed.begin(), listed.end(), type.mime) != listed.end()) continue;
    listed.push_back(type.mime);
    if (!out.empty()) out += ',';
    out += fmt::format("http-get:*:{}:*", type.mime);
  }
  return out;
}

SoapAnswer connection_manager_action(std::string_view soapaction, std::string_view body) {
  const std::string action = soap_action_name(soapaction);
  std::string answer;
  if (action == "GetProtocolInfo") {
    answer = fmt::format("<Source>{}</Source><Sink></Sink>", source_protocol_info());
  } else if (action == "GetCurrentConnectionIDs") {
    answer = "<ConnectionIDs>0</ConnectionIDs>";
  } else if (action == "GetCurrentConnectionInfo") {
    const auto id = soap_i4(soap_arg(body, "ConnectionID"));
    if (!id) return fault(UPNP_INVALID_ARGS);
    // A well-formed id such as "5" is a valid argument that names no connection, hence a different
    // error from a missing or malformed one.
    if (*id != 0) return fault(UPNP_INVALID_CONNECTION);
    answer = CONNECTION_ZERO;
  } else {
    return fault(UPNP_INVALID_ACTION);
  }
  return SoapAnswer{soap_envelope(action, CM_SERVICE_TYPE, answer)};
}

namespace {

// Scans the old text while building a new one, so inserted text is never matched again. `from`
// must not be empty: the search would then hit the same spot forever.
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

// Goes from tag to tag and compares local names. For "ObjectID" in
// "<u:Browse><ObjectID>0</ObjectID>", the first tag reads as "Browse" and is passed over, the
// second matches, and "0" is returned.
std::optional<std::string> soap_arg(std::string_view body, std::string_view name) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = body.find('<', from);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = body.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = body.substr(open + 1, close - open - 1);
    // The element's name runs to XML's first white space (SP, HTAB, CR, LF).
    const std::string_view word = tag.substr(0, tag.find_first_of(XML_SPACE));
    // Also ensures that `tag` has a character for front() and back() below.
    if (word.empty()) return std::nullopt;
    const std::size_t colon = word.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? word : word.substr(colon + 1);
    from = close + 1;
    // The slash needs its own test: "</u:ObjectID>" has the local name "ObjectID" too, because the
    // prefix is cut off with the slash.
    if (local != name || tag.front() == '/') continue;
    if (tag.back() == '/') return std::string();
    const std::size_t end = body.find("</", from);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(body.substr(from, end - from));
  }
}

std::string soap_action_name(std::string_view soapaction) {
  while (!soapaction.empty() && soapaction.front() == '"') soapaction.remove_prefix(1);
  while (!soapaction.empty() && soapaction.back() == '"') soapaction.remove_suffix(1);
  // The quotes are gone by now, so none sticks to the name: "urn:x#Browse" gives "Browse", and
  // text without '#' is kept whole.
  const std::size_t hash = soapaction.rfind('#');
  if (hash != std::string_view::npos) soapaction.remove_prefix(hash + 1);
  return std::string(soapaction);
}

// `action` goes unescaped into both the opening and the closing tag, so it must be a plain XML
// name.
SoapEnvelope soap_envelope_parts(std::string_view action, std::string_view service_type) {
  return SoapEnvelope{
      fmt::format("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\">"
                  "<s:Body><u:{}Response xmlns:u=\"{}\">",
                  SOAP_ENVELOPE_NS, SOAP_ENCODING_NS, action, service_type),
      fmt::format("</u:{}Response></s:Body></s:Envelope>", action)};
}

std::string soap_envelope(std::string_view action, std::string_view service_type, std::string_view body) {
  SoapEnvelope parts = soap_envelope_parts(action, service_type);
  parts.open += body;
  parts.open += parts.close;
  // The move is needed: a member of a local is not moved on return by itself, and the text would
  // be copied.
  return std::move(parts.open);
}

// The description is inserted unescaped, so it must hold no markup; the texts of fault() hold
// none.
std::string soap_fault(int code, std::string_view description) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\"><s:Body>"
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"{}\"><errorCode>{}</errorCode>"
      "<errorDescription>{}</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>",
      SOAP_ENVELOPE_NS, SOAP_ENCODING_NS, UPNP_CONTROL_NS, code, description);
}

// xsd's numbers may carry a sign.
std::optional<std::uint32_t> soap_ui4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_u32_plus(trim_xml_space(*text));
}

std::optional<std::int32_t> soap_i4(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = trim_xml_space(*text);
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  // The parser that takes a '+' is used only when no '-' was removed, as a number has one sign at
  // most.
  const auto magnitude = negative ? parse_u32(digits) : parse_u32_plus(digits);
  // The negative side reaches one further: 2147483648 is accepted after a '-' and out of range
  // without it.
  if (!magnitude || *magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  // Negated in 64 bits, because 2147483648 does not fit a positive int32 although its negative
  // does.
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude) : *magnitude);
}

std::string decode_object_id(std::string_view text) {
  std::string out(text);
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  // The ampersand comes last: "&amp;lt;" must end as the text "&lt;", and decoding it first would
  // turn that into "<".
  replace_all(out, "&amp;", "&");
  return out;
}

}  // namespace lorvey
