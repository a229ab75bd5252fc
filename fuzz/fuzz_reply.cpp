// Reply judging on arbitrary bytes: never crashes, and a success is always
// a suffix of the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ecp/ecp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const auto judged = lorvey::judge_reply("192.168.1.50", reply);
  if (judged.ok()) {
    const auto& body = *judged;
    if (body.size() > reply.size() || reply.substr(reply.size() - body.size()) != body) std::abort();
  } else if (judged.error().empty()) {
    std::abort();
  }
  // Any separator position, fitting or not.
  const std::size_t at = size == 0 ? 0 : data[0] * (size / 256 + 1);
  const auto body = lorvey::response_body(reply, at);
  if (body.size() > size) std::abort();
  // The address tests parse literals too.
  if (size < 64) {
    (void)lorvey::is_home_address(reply, lorvey::HomeScope::media_server);
    (void)lorvey::is_home_address(reply, lorvey::HomeScope::tv_client);
  }
  return 0;
}
