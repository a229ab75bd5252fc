/*
 * Finds one header in a datagram by cutting it into lines at LF and comparing each trimmed,
 * lower-cased name with the wanted one.
 */
#include "net/ssdp_header.h"

#include "base/text.h"
#include "net/http_syntax.h"

namespace lorvey {

std::optional<std::string> ssdp_header(std::string_view datagram, std::string_view lower_name) {
  const std::string text = utf8_lossy(datagram);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(trim_ows(line.substr(0, colon))) != lower_name) continue;
    return std::string(trim_ows(line.substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace lorvey
