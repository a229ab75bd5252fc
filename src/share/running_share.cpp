#include "share/running_share.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "net/interfaces.h"
#include "share/ssdp/ssdp_responder.h"

namespace lorvey {

namespace {

constexpr int WAKE_TIMEOUT_MS = 200;

// A connection to our own port wakes the accept loop so it sees the stop
// flag; whether it opens does not matter.
void wake_accept_loop(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return;
  const sockaddr_in to = ipv4_socket_address(Ipv4{127, 0, 0, 1}, port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno != EINPROGRESS) return;
  pollfd p{fd.get(), POLLOUT, 0};
  (void)::poll(&p, 1, WAKE_TIMEOUT_MS);
}

}  // namespace

RunningShare::~RunningShare() {
  server->stop.raise();
  // The goodbyes go out even without discovery: a TV may still remember us.
  send_ssdp_goodbyes(server->uuid);
  wake_accept_loop(port);
}

}  // namespace lorvey
