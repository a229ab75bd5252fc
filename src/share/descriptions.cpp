/*
 * Produces the media server's XML: two service descriptions rendered from tables, and a device
 * description filled in per server. build_scpd turns a table of arguments and a table of state
 * variables into one text. Each service's text is built once and kept until the program ends, and
 * the two public constants are views of it, while the device description is formatted anew at
 * every call. The friendly name passes through append_xml_escaped, which copies plain bytes in
 * runs and stops only where NEEDS_LOOK marks a byte; the tables' own strings go in unescaped.
 */
#include "share/descriptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/text.h"
#include "base/version.h"
#include "share/share_state.h"

namespace lorvey {

namespace {

// One row of an action's argument list. `variable` must name a row of the StateVariable table
// given to the same build_scpd call; nothing checks this, so a misspelt name ends up in the
// document.
struct Argument {
  std::string_view action;
  std::string_view name;
  std::string_view direction;
  std::string_view variable;
};

// One row of the state table. `allowed` merely refers to its values and does not own them, so a
// row is good for the call it is written in and must not be stored.
struct StateVariable {
  std::string_view name;
  std::string_view events;
  std::string_view type;
  std::initializer_list<std::string_view> allowed;
};

// Arguments of one action stand together, in table order.
std::string build_scpd(std::initializer_list<Argument> arguments, std::initializer_list<StateVariable> variables) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major><minor>0</minor>"
      "</specVersion>\n"
      "<actionList>\n";
  const auto argument_text = [](const Argument& a) {
    // The values go in unescaped, so table strings must hold no markup characters.
    return fmt::format(
        "<argument><name>{}</name><direction>{}</direction><relatedStateVariable>{}</relatedStateVariable>"
        "</argument>",
        a.name, a.direction, a.variable);
  };
  // Each pass takes one action: `end` moves past the neighbouring rows with the same action name.
  // Browse gives a group of ten, GetSystemUpdateID a group of one. Rows of one action split by
  // another's would come out as two <action> elements with the same name.
  for (auto it = arguments.begin(); it != arguments.end();) {
    auto end = it;
    while (end != arguments.end() && end->action == it->action) ++end;
    out += fmt::format("<action><name>{}</name><argumentList>", it->action);
    // A lone argument stays on the action's line, several get a line each. This is layout only,
    // but it counts towards the sizes given in descriptions.h.
    if (end - it == 1) {
      out += argument_text(*it);
    } else {
      out += '\n';
      for (auto a = it; a != end; ++a) out += argument_text(*a) + '\n';
    }
    out += "</argumentList></action>\n";
    it = end;
  }
  out += "</actionList>\n<serviceStateTable>\n";
  for (const StateVariable& v : variables) {
    out += fmt::format("<stateVariable sendEvents=\"{}\"><name>{}</name><dataType>{}</dataType>", v.events, v.name,
                       v.type);
    // A variable without listed values gets no <allowedValueList> at all, rather than an empty
    // one.
    if (v.allowed.size() != 0) {
      out += "<allowedValueList>";
      for (std::string_view value : v.allowed) out += fmt::format("<allowedValue>{}</allowedValue>", value);
      out += "</allowedValueList>";
    }
    out += "</stateVariable>\n";
  }
  out += "</serviceStateTable></scpd>";
  return out;
}

const std::string& content_directory_scpd() {
  // Built on the first call, which the language makes safe between threads, and never changed
  // after, so references and views of it stay valid. A_ARG_TYPE_Count serves three arguments of
  // Browse; a new argument can share a row in the same way or needs one of its own.
  static const std::string text = build_scpd(
      {
          {"Browse", "ObjectID", "in", "A_ARG_TYPE_ObjectID"},
          {"Browse", "BrowseFlag", "in", "A_ARG_TYPE_BrowseFlag"},
          {"Browse", "Filter", "in", "A_ARG_TYPE_Filter"},
          {"Browse", "StartingIndex", "in", "A_ARG_TYPE_Index"},
          {"Browse", "RequestedCount", "in", "A_ARG_TYPE_Count"},
          {"Browse", "SortCriteria", "in", "A_ARG_TYPE_SortCriteria"},
          {"Browse", "Result", "out", "A_ARG_TYPE_Result"},
          {"Browse", "NumberReturned", "out", "A_ARG_TYPE_Count"},
          {"Browse", "TotalMatches", "out", "A_ARG_TYPE_Count"},
          {"Browse", "UpdateID", "out", "A_ARG_TYPE_UpdateID"},
          {"GetSystemUpdateID", "Id", "out", "SystemUpdateID"},
          {"GetSortCapabilities", "SortCaps", "out", "SortCapabilities"},
          {"GetSearchCapabilities", "SearchCaps", "out", "SearchCapabilities"},
      },
      {
          {"A_ARG_TYPE_ObjectID", "no", "string", {}},
          {"A_ARG_TYPE_BrowseFlag", "no", "string", {"BrowseMetadata", "BrowseDirectChildren"}},
          {"A_ARG_TYPE_Filter", "no", "string", {}},
          {"A_ARG_TYPE_Index", "no", "ui4", {}},
          {"A_ARG_TYPE_Count", "no", "ui4", {}},
          {"A_ARG_TYPE_SortCriteria", "no", "string", {}},
          {"A_ARG_TYPE_Result", "no", "string", {}},
          {"A_ARG_TYPE_UpdateID", "no", "ui4", {}},
          {"SystemUpdateID", "yes", "ui4", {}},
          {"SortCapabilities", "no", "string", {}},
          {"SearchCapabilities", "no", "string", {}},
      });
  return text;
}

const std::string& connection_manager_scpd() {
  // The three ID variables are i4, not ui4, so a negative id such as -1 fits the declared type.
  static const std::string text = build_scpd(
      {
          {"GetProtocolInfo", "Source", "out", "SourceProtocolInfo"},
          {"GetProtocolInfo", "Sink", "out", "SinkProtocolInfo"},
          {"GetCurrentConnectionIDs", "ConnectionIDs", "out", "CurrentConnectionIDs"},
          {"GetCurrentConnectionInfo", "ConnectionID", "in", "A_ARG_TYPE_ConnectionID"},
          {"GetCurrentConnectionInfo", "RcsID", "out", "A_ARG_TYPE_RcsID"},
          {"GetCurrentConnectionInfo", "AVTransportID", "out", "A_ARG_TYPE_AVTransportID"},
          {"GetCurrentConnectionInfo", "ProtocolInfo", "out", "A_ARG_TYPE_ProtocolInfo"},
          {"GetCurrentConnectionInfo", "PeerConnectionManager", "out", "A_ARG_TYPE_ConnectionManager"},
          {"GetCurrentConnectionInfo", "PeerConnectionID", "out", "A_ARG_TYPE_ConnectionID"},
          {"GetCurrentConnectionInfo", "Direction", "out", "A_ARG_TYPE_Direction"},
          {"GetCurrentConnectionInfo", "Status", "out", "A_ARG_TYPE_ConnectionStatus"},
      },
      {
          {"SourceProtocolInfo", "yes", "string", {}},
          {"SinkProtocolInfo", "yes", "string", {}},
          {"CurrentConnectionIDs", "yes", "string", {}},
          {"A_ARG_TYPE_ConnectionStatus",
           "no",
           "string",
           {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"}},
          {"A_ARG_TYPE_ConnectionManager", "no", "string", {}},
          {"A_ARG_TYPE_Direction", "no", "string", {"Input", "Output"}},
          {"A_ARG_TYPE_ProtocolInfo", "no", "string", {}},
          {"A_ARG_TYPE_ConnectionID", "no", "i4", {}},
          {"A_ARG_TYPE_AVTransportID", "no", "i4", {}},
          {"A_ARG_TYPE_RcsID", "no", "i4", {}},
      });
  return text;
}

}  // namespace

// Calling the functions, rather than naming a global string, ensures the text exists before the
// view is taken. The views are set while the program starts, so initialisers of globals in other
// source files must not rely on them.
const std::string_view CONTENT_DIRECTORY_SCPD = content_directory_scpd();
const std::string_view CONNECTION_MANAGER_SCPD = connection_manager_scpd();

namespace {

// Bytes that need a look: markup, control characters, and the lead bytes of
// the UTF-8 sequences that are dropped (U+0080 to U+009F; U+FFFE, U+FFFF).
constexpr std::array<bool, 256> NEEDS_LOOK = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = b != '\t' && b != '\n' && b != '\r';
  // The loop variable is unsigned so that '\xc2' indexes entry 194; as a signed char it would be
  // negative.
  for (const unsigned char b : {'&', '<', '>', '"', '\'', '\x7f', '\xc2', '\xef'}) t[b] = true;
  return t;
}();

}  // namespace

// `text` must not point into `out`, since growing `out` may move the bytes being read.
void append_xml_escaped(std::string& out, std::string_view text) {
  // Plain ASCII needs no UTF-8 check. Otherwise checking from the first non-ASCII byte is enough,
  // as no sequence can begin before it.
  const auto non_ascii = std::find_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  if (non_ascii != text.end() && !is_valid_utf8(text.substr(static_cast<std::size_t>(non_ascii - text.begin())))) {
    // Nothing has been appended yet, so starting over on the repaired copy duplicates nothing. The
    // recursion ends because that copy passes the check.
    append_xml_escaped(out, utf8_lossy(text));
    return;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t run = 0;  // bytes that need nothing are copied in runs
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && !NEEDS_LOOK[byte(i)]) ++i;
    if (i == n) break;
    // Stays empty for whatever is dropped, so the shared code below the switch then appends
    // nothing in its place.
    std::string_view entity;
    std::size_t skip = 1;
    switch (byte(i)) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case 0xC2:  // valid UTF-8, so a continuation byte follows
        // U+00A0 (C2 A0) is kept: `run` is left alone, so both bytes go out with the current run.
        // U+0085 (C2 85) falls through to be dropped whole.
        if (byte(i + 1) > 0x9F) {
          i += 2;
          continue;
        }
        skip = 2;
        break;
      case 0xEF:
        // Only EF BF BE and EF BF BF are dropped. U+FFFD (EF BF BD), which stands for repaired
        // bytes, must survive, and so does U+FEFF (EF BB BF). Validity guarantees that both
        // continuation bytes exist.
        if (byte(i + 1) != 0xBF || byte(i + 2) < 0xBE) {
          i += 3;
          continue;
        }
        skip = 3;
        break;
      default:  // a control character
        break;
    }
    // For "a<b" the scan stops at 1: "a" is copied, "&lt;" added, and `run` and `i` become 2. The
    // "b" is left for the append after the loop.
    out.append(text.data() + run, i - run);
    out += entity;
    i += skip;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  append_xml_escaped(out, text);
  return out;
}

std::string device_description_text(std::string_view uuid, std::string_view friendly_name) {
  // The arguments fill the eight placeholders by position, so the two must be reordered together;
  // a swap would still compile. `uuid` is passed bare, as the template adds "uuid:", and only the
  // friendly name is escaped.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
      "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
      "<device>\n"
      "<deviceType>{}</deviceType>\n"
      "<friendlyName>{}</friendlyName>\n"
      "<manufacturer>{}</manufacturer>\n"
      "<modelName>{}</modelName>\n"
      "<modelNumber>{}</modelNumber>\n"
      "<UDN>uuid:{}</UDN>\n"
      "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>\n"
      "<serviceList>\n"
      "<service><serviceType>{}</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
      "<SCPDURL>/cd/scpd.xml</SCPDURL><controlURL>/cd/control</controlURL><eventSubURL>/cd/event</eventSubURL>"
      "</service>\n"
      "<service><serviceType>{}</serviceType><serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>"
      "<SCPDURL>/cm/scpd.xml</SCPDURL><controlURL>/cm/control</controlURL><eventSubURL>/cm/event</eventSubURL>"
      "</service>\n"
      "</serviceList>\n"
      "</device>\n"
      "</root>",
      DEVICE_TYPE, xml_escape(friendly_name), PROGRAM_NAME, PROGRAM_NAME, OWN_VERSION, uuid, CD_SERVICE_TYPE,
      CM_SERVICE_TYPE);
}

std::string device_description(const ShareServerState& server) {
  // Nothing is cached, so a changed friendly_name shows in the next description built.
  return device_description_text(server.uuid, server.friendly_name);
}

}  // namespace lorvey
