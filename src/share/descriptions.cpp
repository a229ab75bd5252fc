#include "share/descriptions.h"

#include <fmt/format.h>

#include <initializer_list>

#include "core/text.h"
#include "share/share_state.h"

namespace lorvey {

namespace {

struct Argument {
  std::string_view action;
  std::string_view name;
  std::string_view direction;
  std::string_view variable;
};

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
    return fmt::format(
        "<argument><name>{}</name><direction>{}</direction><relatedStateVariable>{}</relatedStateVariable>"
        "</argument>",
        a.name, a.direction, a.variable);
  };
  for (auto it = arguments.begin(); it != arguments.end();) {
    auto end = it;
    while (end != arguments.end() && end->action == it->action) ++end;
    out += fmt::format("<action><name>{}</name><argumentList>", it->action);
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

// Length of the UTF-8 sequence at text[i]; the text is known to be valid.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

}  // namespace

const std::string_view CONTENT_DIRECTORY_SCPD = content_directory_scpd();
const std::string_view CONNECTION_MANAGER_SCPD = connection_manager_scpd();

std::string xml_escape(std::string_view text) {
  if (!is_valid_utf8(text)) return xml_escape(utf8_lossy(text));
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = sequence_length(text, i);
    const std::string_view ch = text.substr(i, n);
    i += n;
    if (n == 1) {
      const char c = ch[0];
      switch (c) {
        case '&':
          out += "&amp;";
          continue;
        case '<':
          out += "&lt;";
          continue;
        case '>':
          out += "&gt;";
          continue;
        case '"':
          out += "&quot;";
          continue;
        case '\'':
          out += "&apos;";
          continue;
        case '\t':
        case '\n':
        case '\r':
          out += c;
          continue;
        default:
          break;
      }
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    } else if (n == 2 && static_cast<unsigned char>(ch[0]) == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) {
      continue;  // U+0080 to U+009F
    } else if (ch == "\xEF\xBF\xBE" || ch == "\xEF\xBF\xBF") {
      continue;  // XML does not allow these
    }
    out += ch;
  }
  return out;
}

std::string device_description_text(std::string_view uuid, std::string_view friendly_name) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
      "<specVersion><major>1</major><minor>0</minor></specVersion>\n"
      "<device>\n"
      "<deviceType>{}</deviceType>\n"
      "<friendlyName>{}</friendlyName>\n"
      "<manufacturer>Lorvey Remote</manufacturer>\n"
      "<modelName>Lorvey Remote</modelName>\n"
      "<modelNumber>0.12.0</modelNumber>\n"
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
      DEVICE_TYPE, xml_escape(friendly_name), uuid, CD_SERVICE_TYPE, CM_SERVICE_TYPE);
}

std::string device_description(const ShareServerState& server) {
  return device_description_text(server.uuid, server.friendly_name);
}

}  // namespace lorvey
