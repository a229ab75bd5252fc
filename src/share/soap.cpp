#include "share/soap.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/text.h"
#include "share/descriptions.h"
#include "share/didl.h"
#include "share/media_paths.h"
#include "share/share_state.h"

namespace lorvey {

namespace {

std::string browse_result(std::string_view didl, std::uint64_t returned, std::uint64_t total) {
  return fmt::format(
      "<Result>{}</Result><NumberReturned>{}</NumberReturned><TotalMatches>{}</TotalMatches>"
      "<UpdateID>1</UpdateID>",
      xml_escape(didl), returned, total);
}

}  // namespace

std::string browse_body(const ShareServerState& server, std::string_view body) {
  const std::string object_id = decode_object_id(soap_arg(body, "ObjectID").value_or("0"));
  const std::optional<std::string> flag = soap_arg(body, "BrowseFlag");
  const std::uint64_t start = soap_number(soap_arg(body, "StartingIndex"));
  const std::uint64_t requested = soap_number(soap_arg(body, "RequestedCount"));

  std::string didl(DIDL_LITE_OPEN);
  const auto path = resolve_media_path(server, object_id);
  if (!path) {
    didl += DIDL_LITE_CLOSE;
    return browse_result(didl, 0, 0);
  }
  if (flag == "BrowseMetadata") {
    didl += didl_entry(server, *path);
    didl += DIDL_LITE_CLOSE;
    return browse_result(didl, 1, 1);
  }
  // The whole folder is listed and sorted for the total; only the page is built.
  const std::vector<std::filesystem::path> entries = list_share_folder(server, *path);
  const std::uint64_t total = entries.size();
  const std::uint64_t remaining = start < total ? total - start : 0;
  const std::uint64_t count = requested == 0 ? remaining : std::min(requested, remaining);
  for (std::uint64_t i = 0; i < count; ++i) didl += didl_entry(server, entries[start + i]);
  didl += DIDL_LITE_CLOSE;
  return browse_result(didl, count, total);
}

std::string content_directory_action(const ShareServerState& server, std::string_view soapaction,
                                     std::string_view body) {
  const std::string action = soap_action_name(soapaction);
  std::string answer;
  if (action == "Browse") {
    answer = browse_body(server, body);
  } else if (action == "GetSystemUpdateID") {
    answer = "<Id>1</Id>";
  } else if (action == "GetSortCapabilities") {
    answer = "<SortCaps></SortCaps>";
  } else if (action == "GetSearchCapabilities") {
    answer = "<SearchCaps></SearchCaps>";
  }
  return soap_envelope(action, CD_SERVICE_TYPE, answer);
}

std::string source_protocol_info() {
  std::string out;
  for (const MediaType& type : MEDIA_TYPES) {
    if (!out.empty()) out += ',';
    out += fmt::format("http-get:*:{}:*", type.mime);
  }
  return out;
}

std::string connection_manager_action(std::string_view soapaction) {
  const std::string action = soap_action_name(soapaction);
  std::string answer;
  if (action == "GetProtocolInfo") {
    answer = fmt::format("<Source>{}</Source><Sink></Sink>", source_protocol_info());
  } else if (action == "GetCurrentConnectionIDs") {
    answer = "<ConnectionIDs>0</ConnectionIDs>";
  }
  return soap_envelope(action, CM_SERVICE_TYPE, answer);
}

}  // namespace lorvey
