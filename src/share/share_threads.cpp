/*
 * Ties the general HTTP accept loop and the SSDP responder to one share's state, which each thread
 * keeps alive through its own shared_ptr. The peers the HTTP side knows decide how the SSDP side
 * ranks a sender.
 */
#include "share/share_threads.h"

#include <string>
#include <utility>

#include "share/http/connection_threads.h"
#include "share/share_routes.h"
#include "share/ssdp/ssdp_responder.h"

namespace lorvey {

// The SSDP side keeps an account apart for every address vouched for.
static_assert(VouchedPeers::MAX <= SsdpLimits{}.vouched_accounts);

void share_accept_loop(UniqueFd listener, std::shared_ptr<ShareServerState> server) {
  http_accept_loop(std::move(listener), server, [server](const HttpRequest& request, ShareWriter& writer) {
    return answer_share_request(*server, request, writer);
  });
}

// The strongest standing is tested first: an address both vouched for and seen as a client counts
// as vouched.
SsdpStanding ssdp_standing(const HttpServerState& server, const std::string& ip) {
  if (server.vouched.contains(ip)) return SsdpStanding::vouched;
  if (server.clients.last_seen(ip)) return SsdpStanding::client;
  return SsdpStanding::stranger;
}

void share_ssdp_thread(std::shared_ptr<ShareServerState> server, UniqueFd fd) {
  SsdpResponderOptions options;
  // A plain reference is enough here, because `server` is let go only after the responder has
  // returned.
  options.standing = [&server = *server](const std::string& ip) { return ssdp_standing(server, ip); };
  run_ssdp_responder(fd.get(), SsdpIdentity{server->uuid, server->base_url}, server->stop, options);
  fd.reset();
  server.reset();
}

}  // namespace lorvey
