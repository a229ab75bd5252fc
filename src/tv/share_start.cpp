#include "tv/share_start.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/detached.h"
#include "base/text.h"
#include "base/version.h"
#include "ecp/ecp_client.h"
#include "settings/setting_keys.h"
#include "share/http/share_socket.h"
#include "share/share_env.h"
#include "share/share_threads.h"
#include "share/ssdp/ssdp_responder.h"

namespace lorvey {

namespace fs = std::filesystem;

namespace {

Error os_failure(std::string_view what) { return fail(fmt::format("{}: {}", what, os_error_text(errno))); }

// The connected TV's IPv4 address, if its address text names one.
std::optional<Ipv4> connected_tv_ipv4(const CoreHandle& core) {
  auto state = core.shared->lock();
  return state->device ? address_ipv4(state->device->host) : std::nullopt;
}

// The SSDP thread, when its socket can be had.
bool start_discovery(const std::shared_ptr<ShareServerState>& server, const Ipv4& local) {
  Result<UniqueFd> opened = open_ssdp_socket(local);
  if (!opened) return false;
  // Should no thread start, the lambda goes and its descriptor is closed.
  return spawn_detached(
      [server, fd = std::move(*opened)]() mutable { share_ssdp_thread(std::move(server), std::move(fd)); });
}

}  // namespace

Result<UniqueFd> bind_share_listener(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return os_failure("TCP socket");
  // The last share's connections that this side closed sit in TIME-WAIT on
  // the port for a minute; a restart takes the port back all the same.
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return os_failure("TCP address reuse");
  const sockaddr_in at = ipv4_socket_address(Ipv4{}, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
    return os_failure(fmt::format("port {}", port));
  if (::listen(fd.get(), 128) != 0) return os_failure(fmt::format("port {}", port));
  return fd;
}

Result<UniqueFd> bind_any_udp_socket() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd.valid()) return os_failure("UDP socket");
  const sockaddr_in any = ipv4_socket_address(Ipv4{}, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return os_failure("UDP bind");
  return fd;
}

std::optional<Ipv4> local_ipv4_toward(std::optional<Ipv4> target) {
  Result<UniqueFd> fd = bind_any_udp_socket();
  if (!fd) return std::nullopt;
  const sockaddr_in probe = ipv4_socket_address(target.value_or(SSDP_GROUP_IPV4), SSDP_PORT);
  // A UDP connect sends nothing; it only picks the route and source address.
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  Ipv4 out;
  std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, 4);
  if (out == Ipv4{}) return std::nullopt;
  return out;
}

unsigned __int128 fnv1a_128(std::string_view bytes) {
  using u128 = unsigned __int128;
  u128 h = (u128{0x6c62272e07bb0142ULL} << 64) | 0x62b821756295c58dULL;
  const u128 prime = (u128{1} << 88) | 0x13B;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= prime;
  }
  return h;
}

std::string share_uuid(std::string_view computer_name) {
  const unsigned __int128 h = fnv1a_128(fmt::format("lorvey-remote-media-share:{}", computer_name));
  const std::string hex =
      fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(h >> 64), static_cast<std::uint64_t>(h));
  return fmt::format("{}-{}-4{}-a{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3), hex.substr(17, 3),
                     hex.substr(20, 12));
}

std::string share_display_name() { return fmt::format("{} ({})", PROGRAM_NAME, computer_name()); }

Result<ShareStarted> start_share(const CoreHandle& core, std::string_view folder, FirewallDiagnose diagnose) {
  // The old server stops here, once the lock is let go: its stop sends the
  // goodbyes and waits for the wake-up connection.
  std::shared_ptr<RunningShare> old = std::move(core.shared->lock()->share);
  old.reset();
  const std::optional<Ipv4> tv = connected_tv_ipv4(core);

  std::error_code ec;
  fs::path root;
  if (folder.find('\0') != std::string_view::npos)
    ec = std::make_error_code(std::errc::invalid_argument);  // would name a shorter path
  else
    root = fs::canonical(fs::path(std::string(folder)), ec);
  if (ec) return fail(fmt::format("{}: {}", utf8_lossy(folder), ec.message()));
  const std::string root_text = utf8_lossy(root.native());
  if (!fs::is_directory(root, ec)) return fail(fmt::format("{} is not a folder", root_text));

  const std::optional<Ipv4> local = local_ipv4_toward(tv);
  if (!local) return fail("This computer isn't on a network");

  UniqueFd listener;
  std::uint16_t port = 0;
  for (std::uint16_t p = FIRST_SHARE_PORT; p <= LAST_SHARE_PORT; ++p) {
    if (Result<UniqueFd> bound = bind_share_listener(p)) {
      listener = std::move(*bound);
      port = p;
      break;
    }
  }
  if (!listener.valid()) return fail(fmt::format("Ports {}\u2013{} are all in use", FIRST_SHARE_PORT, LAST_SHARE_PORT));

  auto server = std::make_shared<ShareServerState>(root, fmt::format("http://{}:{}", format_ipv4(*local), port),
                                                   share_uuid(computer_name()), share_display_name());
  // Before its first search is heard; the lock below keeps it up to date.
  server->vouched.assign(device_ips(*core.shared->lock()));
  if (!spawn_detached([listener = std::move(listener), server]() mutable {
        share_accept_loop(std::move(listener), std::move(server));
      }))
    return fail("Couldn't start the media server");
  const bool discovery = start_discovery(server, *local);
  auto running = std::make_shared<RunningShare>(std::move(server), port, discovery);

  const Result<void> saved = write(setting::SHARE, root_text);
  {
    auto state = core.shared->lock();
    old = std::exchange(state->share, std::move(running));  // a share another start put there meanwhile
    vouch_for_devices(*state);
    state->firewall_advice.reset();
  }
  old.reset();
  (void)start_firewall_check_worker(core, std::move(diagnose));
  open_media_player(core);
  raise_tray_menu_stale();
  request_repaint(*core.shared);
  return ShareStarted{saved.error()};
}

}  // namespace lorvey
