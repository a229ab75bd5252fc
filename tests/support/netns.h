#pragma once
// Private network namespaces for tests of real multicast and broadcast.
// Each NetNs is anonymous: it exists only while this object (or a socket made
// inside it) keeps it, so nothing is left behind if a test dies, and names
// of links inside never clash with another test process.
//
// Namespaces belong to threads here, not to the process: a Scope moves only
// the calling thread in, and threads it starts meanwhile start inside too.
// A socket stays in the namespace it was made in, whatever thread uses it.
//
//   NetNs host, tv;
//   if (!host.ok() || !tv.ok()) LORVEY_SKIP() << host.error();
//   ASSERT_TRUE(link_veth(host, "a1", "10.1.0.1/24", tv, "b1", "10.1.0.2/24"));
//   auto inside = host.enter();  // this thread now sees only a1 and lo

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/interfaces.h"
#include "support/test_time.h"

namespace lorvey::test {

class NetNs {
 public:
  // A fresh namespace with lo up; ok() is false (and error() says why) when
  // the system does not allow one, e.g. without root.
  NetNs();
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  int fd() const { return fd_; }

  // Runs /usr/sbin/ip with `args` inside the namespace; true on exit status 0.
  // The text "{peer}" in an argument becomes a path to `peer`'s namespace.
  bool ip(const std::vector<std::string>& args, const NetNs* peer = nullptr) const;

  // Waits until `link` is running (carrier changes land a moment after the
  // command), or not running with `running` false.
  bool wait_running(const std::string& link, bool running = true,
                    std::chrono::milliseconds timeout = scaled(std::chrono::seconds(5))) const;

  // Writes /proc/sys/<key> (e.g. "net/ipv4/conf/all/rp_filter") inside.
  bool sysctl(const std::string& key, const std::string& value) const;

  // While alive, the calling thread is inside the namespace. Throws
  // std::runtime_error when it cannot get in.
  class Scope {
   public:
    explicit Scope(const NetNs& ns);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool ok() const { return saved_ >= 0; }  // always, once constructed

   private:
    int saved_ = -1;
  };
  [[nodiscard]] Scope enter() const { return Scope(*this); }

  // Runs `fn` on the calling thread inside the namespace.
  template <class F>
  auto run(F&& fn) const {
    Scope inside(*this);
    return fn();
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// Links `a` and `b` by a veth pair (name_a in a, name_b in b), gives each
// end its address ("10.1.0.1/24") and brings both up.
bool link_veth(const NetNs& a, const std::string& name_a, const std::string& cidr_a, const NetNs& b,
               const std::string& name_b, const std::string& cidr_b);

Ipv4 ipv4(const std::string& dotted);

// A home network in miniature: the computer's namespace `host` and a
// namespace `tvs` where fake TVs live, joined by one veth pair per subnet.
// For the subnet "10.1.0" the host has a<i> with 10.1.0.1/24 and the TV side
// b<i> with 10.1.0.2/24 (i counts from 1). Reverse-path filtering is off, so
// a TV may answer on one link from its address on another, as a TV reached
// through two adapters does; multicast leaves the host through a1.
struct TestLan {
  explicit TestLan(const std::vector<std::string>& subnets);
  bool ok() const { return error.empty(); }

  NetNs host;
  NetNs tvs;
  std::string error;
};

// Asks the kernel to stamp each datagram `fd` receives as it arrives.
void stamp_arrivals(int fd);

// One read of a datagram, with its sender and its ancillary data.
class DatagramRead {
 public:
  DatagramRead(void* into, std::size_t size);
  DatagramRead(const DatagramRead&) = delete;
  DatagramRead& operator=(const DatagramRead&) = delete;

  // recvmsg's result.
  ssize_t from(int fd, int flags);
  // When the datagram arrived, on the steady clock: the kernel's stamp,
  // which a reader slow to be run does not move, so that gaps between
  // datagrams are the sender's; now, for a socket that stamps none.
  std::chrono::steady_clock::time_point arrived();

  sockaddr_in sender{};
  msghdr msg{};

 private:
  iovec iov_{};
  alignas(cmsghdr) char control_[256];
};

// One UDP datagram as a listener saw it; `at` as DatagramRead::arrived says.
struct Datagram {
  std::string bytes;
  Ipv4 from{};
  std::uint16_t from_port = 0;
  Ipv4 to{};                  // the destination address it was sent to
  std::uint16_t to_port = 0;  // the listener's port
  Ipv4 heard_on{};            // the address of the interface it came in on
  std::chrono::steady_clock::time_point at;
};

// Receives UDP datagrams on one or more ports of a namespace and keeps them.
// With `join_on`, also joins 239.255.255.250 on the interfaces of those
// addresses (and only those: IP_MULTICAST_ALL is off).
class UdpListener {
 public:
  using Handler = std::function<void(const Datagram&)>;

  UdpListener(const NetNs& ns, std::vector<std::uint16_t> ports, std::vector<Ipv4> join_on = {},
              Handler on_datagram = {});
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  bool ok() const { return ok_; }
  std::vector<Datagram> received() const;
  // True once at least `n` datagrams have arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  void loop();

  std::vector<int> fds_;
  int stop_fd_ = -1;
  bool ok_ = false;
  Handler handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Datagram> log_;
  std::thread thread_;
};

// Every UDP datagram that arrives on one link of a namespace, in wire order,
// whichever port it is for (an AF_PACKET socket on the link).
class PacketCapture {
 public:
  PacketCapture(const NetNs& ns, const std::string& link);
  ~PacketCapture();
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Datagrams seen so far; `to_port` holds the UDP destination port.
  std::vector<Datagram> udp() const;
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  void loop();

  int fd_ = -1;
  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Datagram> log_;
  std::thread thread_;
};

// A fake TV's SSDP side: hears M-SEARCH on port 1900 on the interfaces of
// `join_on` and answers each search with every scripted reply that fits it.
class SsdpResponder {
 public:
  struct Answer {
    Ipv4 from;                     // the source address of the answer
    std::string text;              // the whole datagram
    std::optional<Ipv4> heard_on;  // only for searches that came in here
    std::chrono::milliseconds delay{0};
  };

  // "HTTP/1.1 200 OK ... LOCATION: <location> ... ST: roku:ecp"
  static std::string answer_text(const std::string& location);

  SsdpResponder(const NetNs& ns, std::vector<Ipv4> join_on, std::vector<Answer> answers);
  ~SsdpResponder();
  bool ok() const { return listener_ && listener_->ok() && sockets_ok_; }
  std::vector<Datagram> searches() const { return listener_->received(); }

 private:
  void answer(const Datagram& search);

  std::vector<Answer> answers_;
  std::vector<std::pair<Ipv4, int>> senders_;  // one socket per source address
  bool sockets_ok_ = true;
  std::unique_ptr<UdpListener> listener_;
};

}  // namespace lorvey::test
