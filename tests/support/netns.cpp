/*
 * Builds small networks from anonymous Linux network namespaces, then records or answers the
 * datagrams that cross them. A descriptor keeps each namespace alive, and work enters it on a
 * short-lived thread or on the caller's thread under a Scope. Listeners and captures open their
 * sockets inside, then read them on a background thread that polls them together with an eventfd,
 * logs under a mutex and wakes waiters. Their destructors signal the eventfd and join the thread
 * before they close a descriptor.
 */
#include "support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace lorvey::test {

namespace {

constexpr const char* IP_TOOL = "/usr/sbin/ip";
constexpr int PEER_FD = 3;  // where a peer namespace sits in the ip child

// Runs `fn` on a short-lived thread inside `ns_fd`, so the caller's own
// namespace never changes.
template <class F>
auto on_thread_in(int ns_fd, F&& fn) -> decltype(fn()) {
  // Value-initialised, so when setns fails the caller gets false and fn never runs in the wrong
  // namespace.
  decltype(fn()) result{};
  std::thread([&] {
    if (setns(ns_fd, CLONE_NEWNET) != 0) return;
    result = fn();
  }).join();
  return result;
}

// Gives the exit status, or -1 when the program cannot be started or waited for, or is ended by a
// signal.
int spawn_and_wait(const std::vector<std::string>& argv, int peer_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Namespace descriptors are opened close-on-exec; the duplicate is not, so the child can still
  // open it through /proc/self/fd/3.
  if (peer_fd >= 0) posix_spawn_file_actions_adddup2(&actions, peer_fd, PEER_FD);
  // Keep the test's output clean; errors show as a false return.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait; giving up then would leave the child unreaped and its status
  // unknown.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void set_int(int fd, int level, int name, int value) { setsockopt(fd, level, name, &value, sizeof value); }

Ipv4 ip_of(const in_addr& a) {
  Ipv4 out{};
  std::memcpy(out.data(), &a, 4);
  return out;
}

}  // namespace

Ipv4 ipv4(const std::string& dotted) {
  Ipv4 out{};
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) == 1) out = ip_of(a);
  return out;
}

void stamp_arrivals(int fd) { set_int(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1); }

// msg points into this object, so it must stay where it is. recvmsg overwrites the name and
// control lengths with what it used, so use a new object for each read.
DatagramRead::DatagramRead(void* into, std::size_t size) : iov_{into, size} {
  msg.msg_name = &sender;
  msg.msg_namelen = sizeof sender;
  msg.msg_iov = &iov_;
  msg.msg_iovlen = 1;
  msg.msg_control = control_;
  msg.msg_controllen = sizeof control_;
}

ssize_t DatagramRead::from(int fd, int flags) { return recvmsg(fd, &msg, flags); }

// The kernel stamps in wall-clock time, so the stamp is turned into an age and taken off the
// steady clock: a datagram stamped 12 ms before this call gives now - 12 ms. Call it after from()
// has succeeded, since it reads the control data left in msg.
std::chrono::steady_clock::time_point DatagramRead::arrived() {
  const auto now = std::chrono::steady_clock::now();
  const auto wall = std::chrono::system_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    const auto since = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
    const auto waited = wall.time_since_epoch() - since;
    // A wall clock set back since the stamp would give a negative age; the floor of zero keeps the
    // arrival from lying in the future.
    return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::max(waited, decltype(waited)::zero()));
  }
  return now;
}

NetNs::NetNs() {
  int err = 0;
  // unshare moves only this helper thread. The descriptor it opens keeps the namespace alive after
  // the thread ends.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      err = errno;
      return;
    }
    // /proc/self would name the main thread's namespace; thread-self names the one just made.
    fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) err = errno;
  }).join();
  if (fd_ < 0) {
    error_ = fmt::format("network namespaces are not available here ({}); run as root", std::strerror(err));
    return;
  }
  // lo starts down in a new namespace. ip() needs fd_, so this runs after the open, and a failure
  // resets fd_ to make ok() false.
  if (!ip({"link", "set", "lo", "up"})) {
    error_ = "could not bring lo up inside a new network namespace (is iproute2 installed?)";
    close(fd_);
    fd_ = -1;
  }
}

NetNs::~NetNs() {
  if (fd_ >= 0) close(fd_);
}

bool NetNs::ip(const std::vector<std::string>& args, const NetNs* peer) const {
  if (fd_ < 0) return false;
  std::vector<std::string> argv{IP_TOOL};
  for (auto a : args) {
    // The path is resolved by the ip process itself, where spawn_and_wait has put the peer's
    // descriptor at that number.
    if (a == "{peer}") a = fmt::format("/proc/self/fd/{}", PEER_FD);
    argv.push_back(std::move(a));
  }
  const int peer_fd = peer != nullptr ? peer->fd() : -1;
  return on_thread_in(fd_, [&] { return spawn_and_wait(argv, peer_fd) == 0; });
}

bool NetNs::sysctl(const std::string& key, const std::string& value) const {
  if (fd_ < 0) return false;
  return on_thread_in(fd_, [&] {
    std::ofstream out("/proc/sys/" + key);
    out << value;
    // The kernel refuses a bad value at the write, which the stream buffers; without the flush the
    // failure would come after the state is read.
    out.flush();
    return static_cast<bool>(out);
  });
}

NetNs::Scope::Scope(const NetNs& ns) {
  // Going on outside the namespace would put test traffic on the real
  // network, so a failure here ends the test instead.
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (saved_ < 0) throw std::runtime_error("cannot remember this thread's network namespace");
  if (!ns.ok() || setns(ns.fd(), CLONE_NEWNET) != 0) {
    // The destructor does not run for a constructor that throws, so the descriptor is closed here.
    close(saved_);
    saved_ = -1;
    throw std::runtime_error("cannot enter the test's network namespace");
  }
}

// setns acts on the calling thread, so a Scope must end on the thread that made it.
NetNs::Scope::~Scope() {
  if (saved_ < 0) return;
  setns(saved_, CLONE_NEWNET);
  close(saved_);
}

bool NetNs::wait_running(const std::string& link, bool running, std::chrono::milliseconds timeout) const {
  if (fd_ < 0) return false;
  return on_thread_in(fd_, [&] {
    // The socket carries no traffic: the ioctl looks the link up in the namespace the socket was
    // made in.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reached = false;
    while (!reached) {
      ifreq req{};
      std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", link.c_str());
      // A failed query, such as for a link that does not exist, counts as not reached even when
      // `running` is false. The state is read before the deadline is checked, so even a zero
      // timeout gets one look.
      if (ioctl(fd, SIOCGIFFLAGS, &req) == 0) reached = ((req.ifr_flags & IFF_RUNNING) != 0) == running;
      if (reached || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return reached;
  });
}

bool link_veth(const NetNs& a, const std::string& name_a, const std::string& cidr_a, const NetNs& b,
               const std::string& name_b, const std::string& cidr_b) {
  return a.ip({"link", "add", name_a, "type", "veth", "peer", "name", name_b, "netns", "{peer}"}, &b) &&
         a.ip({"addr", "add", cidr_a, "brd", "+", "dev", name_a}) &&
         b.ip({"addr", "add", cidr_b, "brd", "+", "dev", name_b}) && a.ip({"link", "set", name_a, "up"}) &&
         b.ip({"link", "set", name_b, "up"}) && a.wait_running(name_a) && b.wait_running(name_b);
}

TestLan::TestLan(const std::vector<std::string>& subnets) {
  if (!host.ok() || !tvs.ok()) {
    error = host.ok() ? tvs.error() : host.error();
    return;
  }
  // This must come before the links are made: new links copy "default", and the kernel applies the
  // stricter of "all" and the link's own value.
  for (const NetNs* ns : {&host, &tvs}) {
    for (const char* conf : {"all", "default"}) {
      ns->sysctl(fmt::format("net/ipv4/conf/{}/rp_filter", conf), "0");
    }
  }
  int i = 1;
  for (const std::string& net : subnets) {
    if (!link_veth(host, fmt::format("a{}", i), net + ".1/24", tvs, fmt::format("b{}", i), net + ".2/24")) {
      error = fmt::format("could not link the test namespaces for {}.0/24", net);
      return;
    }
    ++i;
  }
  // The namespace has no default route, so a multicast send that names no interface needs this
  // one. With no subnets there is no a1 to route through.
  if (!subnets.empty() && !host.ip({"route", "add", "224.0.0.0/4", "dev", "a1"})) {
    error = "could not add the multicast route in the test namespace";
  }
}

UdpListener::UdpListener(const NetNs& ns, std::vector<std::uint16_t> ports, std::vector<Ipv4> join_on,
                         Handler on_datagram)
    : handler_(std::move(on_datagram)) {
  ok_ = ns.run([&] {
    for (std::uint16_t port : ports) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      // Stored before the options are set, so the destructor closes it even when a later step
      // fails.
      fds_.push_back(fd);
      set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
      // Brings the destination address and the receiving interface's address with each datagram;
      // loop() fills `to` and `heard_on` from them.
      set_int(fd, IPPROTO_IP, IP_PKTINFO, 1);
      stamp_arrivals(fd);
      // Linux by default also delivers groups that other sockets joined, which would let searches
      // in on interfaces not listed in join_on.
      set_int(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
      const sockaddr_in any = ipv4_socket_address(Ipv4{}, port);
      if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
      for (const Ipv4& where : join_on) {
        ip_mreq join{};
        join.imr_multiaddr.s_addr = htonl(0xEFFFFFFA);  // 239.255.255.250
        std::memcpy(&join.imr_interface, where.data(), 4);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return false;
      }
    }
    return true;
  });
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) ok_ = false;
  // Started last, because loop() reads fds_ and handler_ without a lock.
  if (ok_) thread_ = std::thread([this] { loop(); });
}

UdpListener::~UdpListener() {
  if (thread_.joinable()) {
    // loop() never reads the eventfd, so it stays readable and the stop is seen even if the thread
    // is busy when this is written.
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  for (int fd : fds_) close(fd);
  if (stop_fd_ >= 0) close(stop_fd_);
}

void UdpListener::loop() {
  std::vector<pollfd> polls;
  for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
  polls.push_back({stop_fd_, POLLIN, 0});
  while (true) {
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop wins over waiting data: datagrams still queued in the sockets are not logged.
    if (polls.back().revents != 0) return;
    // The last slot is the stop descriptor, so the bound leaves it out.
    for (std::size_t i = 0; i + 1 < polls.size(); ++i) {
      if ((polls[i].revents & POLLIN) == 0) continue;
      char buf[65536];
      DatagramRead read(buf, sizeof buf);
      // poll may report a datagram that is then dropped, for a bad checksum say; a blocking read
      // would hang here and miss the stop.
      const ssize_t n = read.from(polls[i].fd, MSG_DONTWAIT);
      if (n < 0) continue;
      Datagram d;
      d.bytes.assign(buf, static_cast<std::size_t>(n));
      d.from = ip_of(read.sender.sin_addr);
      d.from_port = ntohs(read.sender.sin_port);
      sockaddr_in self{};
      socklen_t self_len = sizeof self;
      // The packet info carries no port, so the port comes from the socket's own binding.
      getsockname(polls[i].fd, reinterpret_cast<sockaddr*>(&self), &self_len);
      d.to_port = ntohs(self.sin_port);
      for (cmsghdr* c = CMSG_FIRSTHDR(&read.msg); c != nullptr; c = CMSG_NXTHDR(&read.msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          d.to = ip_of(info.ipi_addr);
          d.heard_on = ip_of(info.ipi_spec_dst);
        }
      }
      d.at = read.arrived();
      {
        std::lock_guard lock(mutex_);
        log_.push_back(d);
      }
      changed_.notify_all();
      // Runs on this thread without the lock, so a handler may call received(). A slow one delays
      // later reads but not their kernel stamps, and waiters may wake before it has finished.
      if (handler_) handler_(d);
    }
  }
}

std::vector<Datagram> UdpListener::received() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Counts everything logged since construction, not since this call, so it returns at once when `n`
// are already there.
bool UdpListener::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

PacketCapture::PacketCapture(const NetNs& ns, const std::string& link) {
  fd_ = ns.run([&] {
    const unsigned index = if_nametoindex(link.c_str());
    if (index == 0) return -1;
    // With SOCK_DGRAM a packet socket strips the link header, so what loop() reads starts at the
    // IP header.
    const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return -1;
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
      close(fd);
      return -1;
    }
    stamp_arrivals(fd);
    return fd;
  });
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (fd_ >= 0 && stop_fd_ >= 0) thread_ = std::thread([this] { loop(); });
}

PacketCapture::~PacketCapture() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

void PacketCapture::loop() {
  pollfd polls[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    if (poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[1].revents != 0) return;
    unsigned char buf[65536];
    DatagramRead read(buf, sizeof buf);
    const ssize_t n = read.from(fd_, MSG_DONTWAIT);
    // The signed comparison also catches -1 from a read that found nothing; as an unsigned value
    // it would pass as a huge length.
    if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
    iphdr ip{};
    std::memcpy(&ip, buf, sizeof ip);
    // ihl counts 32-bit words: 5 means a 20-byte header, and options make it longer, so the UDP
    // header's place must be computed.
    const std::size_t head = ip.ihl * 4u;
    if (ip.protocol != IPPROTO_UDP || static_cast<std::size_t>(n) < head + sizeof(udphdr)) continue;
    udphdr udp{};
    std::memcpy(&udp, buf + head, sizeof udp);
    Datagram d;
    std::memcpy(d.from.data(), &ip.saddr, 4);
    std::memcpy(d.to.data(), &ip.daddr, 4);
    d.from_port = ntohs(udp.source);
    d.to_port = ntohs(udp.dest);
    // The UDP length includes its 8-byte header and excludes link padding. With n = 46, head = 20
    // and a length of 12, min(12, 26) is 12, which leaves 4 bytes of text.
    const std::size_t payload = std::min<std::size_t>(ntohs(udp.len), static_cast<std::size_t>(n) - head);
    // A length field below 8 would make the subtraction wrap, so such a datagram is logged with
    // empty bytes.
    if (payload >= sizeof udp) {
      d.bytes.assign(reinterpret_cast<const char*>(buf + head + sizeof udp), payload - sizeof udp);
    }
    d.at = read.arrived();
    {
      std::lock_guard lock(mutex_);
      log_.push_back(std::move(d));
    }
    changed_.notify_all();
  }
}

std::vector<Datagram> PacketCapture::udp() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool PacketCapture::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

std::string SsdpResponder::answer_text(const std::string& location) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\nUSN: uuid:roku:ecp:FAKE0001\r\n"
      "Ext: \r\nServer: Roku/12.0.0 UPnP/1.0 Roku/12.0.0\r\nLOCATION: {}\r\ndevice-group.roku.com: X\r\n\r\n",
      location);
}

SsdpResponder::SsdpResponder(const NetNs& ns, std::vector<Ipv4> join_on, std::vector<Answer> answers)
    : answers_(std::move(answers)) {
  ns.run([&] {
    for (const Answer& a : answers_) {
      bool known = false;
      for (const auto& s : senders_) known = known || s.first == a.from;
      if (known) continue;
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      // Binding fixes the source address of the answers; port 0 lets the kernel choose the port.
      const sockaddr_in src = ipv4_socket_address(a.from, 0);
      if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0) sockets_ok_ = false;
      // A failed socket is kept too, so the address counts as known; answer() and the destructor
      // skip negative descriptors.
      senders_.emplace_back(a.from, fd);
    }
    return 0;
  });
  // Made last, because its thread may call answer() at once, and that reads answers_ and senders_
  // without a lock.
  listener_ = std::make_unique<UdpListener>(ns, std::vector<std::uint16_t>{1900}, std::move(join_on),
                                            [this](const Datagram& d) { answer(d); });
}

SsdpResponder::~SsdpResponder() {
  listener_.reset();  // no answer is sent after this
  for (const auto& s : senders_)
    if (s.second >= 0) close(s.second);
}

void SsdpResponder::answer(const Datagram& search) {
  if (search.bytes.rfind("M-SEARCH", 0) != 0) return;
  const sockaddr_in to = ipv4_socket_address(search.from, search.from_port);
  for (const Answer& a : answers_) {
    if (a.heard_on && *a.heard_on != search.heard_on) continue;
    // Sleeps on the listener's thread, so delays add up: answers with 100 ms and 50 ms leave about
    // 100 ms and 150 ms after the search, and a further search waits until all are sent.
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    for (const auto& s : senders_) {
      if (s.first != a.from || s.second < 0) continue;
      sendto(s.second, a.text.data(), a.text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
}

}  // namespace lorvey::test
