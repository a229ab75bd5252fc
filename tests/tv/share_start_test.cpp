// The share's start and stop for real: every test runs in network namespaces
// of its own, so ports 8200-8209 and 1900 never meet another test's.

#include "tv/share_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/ui_link.h"
#include "settings/settings.h"
#include "share/share_env.h"
#include "share/share_harness.h"
#include "share/share_threads.h"
#include "share/ssdp/ssdp_responder.h"
#include "support/fake_tv.h"
#include "support/fake_ui_link.h"
#include "support/netns.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/test_time.h"
#include "tv/connect.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::ipv4;

FirewallDiagnose advice_diagnose(std::string text) {
  return [text] {
    FirewallDiagnosis d;
    d.advice = FirewallAdvice{text, "firewalld", ""};
    return d;
  };
}

// A core without threads, a window that counts repaints, a settings folder
// and two folders to share.
class ShareStart : public ::testing::Test {
 protected:
  // dir is declared before home, so it exists when home is built from it and is still there when
  // home is destroyed.
  ShareStart() : home(dir) {
    fs::create_directories(dir / "movies");
    fs::create_directories(dir / "music");
    // A global that outlives each test; it is cleared here so that a later true comes from this
    // test's own start.
    tray_menu_stale.store(false);
    core.handle.shared->lock()->ui_context = ui;
  }
  ~ShareStart() override { release(); }

  // Declared after the namespace scope, so the share stops inside it even
  // when an assertion leaves the test early.
  struct ReleaseAtEnd {
    ShareStart* test;
    ~ReleaseAtEnd() { test->release(); }
  };

  CoreHandle& handle() { return core.handle; }
  // The copy keeps the share running even after the state drops it, so a test must let go of it
  // before release() can see the server freed.
  std::shared_ptr<RunningShare> share() { return core.handle.shared->lock()->share; }
  // canonical() resolves links and dots, as the share does with the folder it is given, and throws
  // if the folder does not exist.
  fs::path folder(const std::string& name) { return fs::canonical(dir / name); }

  void connect_tv(const std::string& host) {
    DeviceInfo d;
    d.host = host;
    core.handle.shared->lock()->device = d;
  }

  // Takes the share out and waits for its threads to let go; call it inside
  // the namespace the share runs in.
  void release() {
    // The server is copied out first because dropping the share may be what stops it. Afterwards a
    // use count of 1 means this pointer is the last owner, so the share's threads have let go. The
    // wait runs outside the lock, for up to 5 seconds, so other threads can still take the state.
    std::shared_ptr<ShareServerState> server;
    {
      auto state = core.shared_lock();
      if (state->share) server = state->share->server;
      state->share.reset();
    }
    if (!server) return;
    EXPECT_TRUE(eventually([&] { return server.use_count() == 1; }, 5s)) << "threads still hold it";
  }

  std::vector<Command> commands() {
    std::vector<Command> out;
    for (;;) {
      auto got = core.commands.try_recv();
      if (got.status != RecvStatus::value) return out;
      out.push_back(std::move(*got.value));
    }
  }

  struct Core : CoreParts {
    Core() : CoreParts(make_core()) {}
    SharedCell::Lock shared_lock() { return handle.shared->lock(); }
  };

  test::TempDir dir;
  test::ScopedHome home;
  Core core;
  std::shared_ptr<test::FakeUiLink> ui = std::make_shared<test::FakeUiLink>();
};

TEST(ShareIdentity, HashAndUuid) {
  // The number is printed as two 64-bit halves, each padded to 16 digits; without padding, zeros
  // at the top of the low half would vanish and shift the text.
  const auto hex = [](unsigned __int128 h) {
    return fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(h >> 64), static_cast<std::uint64_t>(h));
  };
  // Published FNV-1a 128 values.
  EXPECT_EQ(hex(fnv1a_128("")), "6c62272e07bb014262b821756295c58d");
  EXPECT_EQ(hex(fnv1a_128("a")), "d228cb696f1a8caf78912b704e4a8964");
  EXPECT_EQ(hex(fnv1a_128("foobar")), "343e1662793c64bf6f0d3597ba446f18");
  // Hash 4bd81f0a07a8d581ab5ae46cc103162f: digits 12 and 16 give way to 4 and a.
  EXPECT_EQ(share_uuid("PC"), "4bd81f0a-07a8-4581-ab5a-e46cc103162f");
  EXPECT_EQ(share_uuid("living-room"), "f553be72-779a-453e-ade5-28833004c289");
}

TEST(ShareAddress, LocalAddressTowardTheTvOrTheGroup) {
  test::TestLan lan({"10.1.0", "10.2.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  test::NetNs bare;  // loopback only
  ASSERT_TRUE(bare.ok());
  struct Case {
    const test::NetNs* ns;
    std::optional<Ipv4> target;
    std::optional<Ipv4> want;
  } cases[] = {
      {&lan.host, std::nullopt, ipv4("10.1.0.1")},      // the group's route
      {&lan.host, ipv4("10.2.0.2"), ipv4("10.2.0.1")},  // the TV's link
      {&lan.host, ipv4("10.1.0.77"), ipv4("10.1.0.1")},
      {&lan.host, ipv4("8.8.8.8"), std::nullopt},  // no route: nothing is sent
      {&bare, std::nullopt, std::nullopt},
      {&bare, ipv4("127.0.0.1"), ipv4("127.0.0.1")},
  };
  for (const Case& c : cases) {
    const auto got = c.ns->run([&] { return local_ipv4_toward(c.target); });
    EXPECT_EQ(got, c.want) << (c.target ? format_ipv4(*c.target) : "group");
  }
}

TEST_F(ShareStart, ServesTheFolderAndInstallsTheShare) {
  test::TestLan lan({"10.1.0", "10.2.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  // A network namespace belongs to a thread and is inherited by the threads it starts, so the
  // share's sockets open inside the LAN while this guard lives.
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  connect_tv("10.2.0.2:8060");
  core.handle.shared->lock()->firewall_advice = std::make_shared<const FirewallAdvice>(FirewallAdvice{"old", "x", ""});
  // The worker waits until the cleared advice has been seen.
  std::promise<void> go;
  // A shared future can be copied, which lets the callback be copied too. If an assertion leaves
  // early, go is destroyed before at_end acts, which makes the gate ready, so the worker cannot
  // hold up the release.
  std::shared_future<void> gate = go.get_future().share();
  auto diagnose = [gate, inner = advice_diagnose("let the TV in")] {
    gate.wait();
    return inner();
  };

  ASSERT_TRUE(start_share(handle(), (dir / "movies" / ".." / "movies").string(), diagnose).ok());

  auto running = share();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->port, 8200);
  EXPECT_TRUE(running->discovery);
  const ShareServerState& server = *running->server;
  EXPECT_EQ(server.root, folder("movies"));
  EXPECT_EQ(server.base_url, "http://10.2.0.1:8200") << "the address toward the connected TV";
  EXPECT_EQ(server.uuid, share_uuid(computer_name()));
  EXPECT_EQ(server.friendly_name, "Lorvey Remote (" + computer_name() + ")");
  EXPECT_FALSE(server.stop.raised());

  EXPECT_EQ(read_setting("share"), folder("movies").string());
  // The worker is still at the gate, so the null here comes from the start itself and not from the
  // new diagnosis.
  EXPECT_EQ(core.handle.shared->lock()->firewall_advice, nullptr);
  EXPECT_TRUE(tray_menu_stale.load());
  EXPECT_GE(ui->repaints.load(), 1);
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* launch = std::get_if<cmd::Launch>(&sent[0]);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->host, "10.2.0.2:8060");
  EXPECT_EQ(launch->app_id, "2213");

  go.set_value();
  ASSERT_TRUE(eventually([&] { return core.handle.shared->lock()->firewall_advice != nullptr; }));
  EXPECT_EQ(core.handle.shared->lock()->firewall_advice->text, "let the TV in");

  // The device description over HTTP, on loopback inside the namespace.
  test::RawClient client(8200);
  ASSERT_TRUE(client.connected());
  const auto answer = client.exchange(test::get("/desc.xml"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, "200 OK");
  EXPECT_NE(answer->body.find("<UDN>uuid:" + server.uuid + "</UDN>"), std::string::npos) << answer->body;
  client.close();
  running.reset();
}

// The share answers the devices the program knows as its own clients: the
// connected TV and those found, from the share's start, and the TV it
// connects to while the share runs.
TEST_F(ShareStart, TheDevicesTheProgramKnowsAreVouchedForToTheShare) {
  test::TestLan lan({"10.1.0", "10.2.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  connect_tv("10.2.0.2:8060");
  {
    auto state = core.shared_lock();
    for (const char* host : {"10.2.0.7:8060", "10.2.0.2:8060", "roku.local"}) {
      DeviceInfo found;
      found.host = host;
      state->tvs.push_back(found);
    }
  }
  ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
  // The reference stays valid because the state keeps the share; it must not be used after
  // release() below.
  const VouchedPeers& vouched = share()->server->vouched;
  for (const char* ip : {"10.2.0.2", "10.2.0.7"}) EXPECT_TRUE(vouched.contains(ip)) << ip;
  for (const char* ip : {"10.2.0.9", "10.2.0.1", "roku.local"}) EXPECT_FALSE(vouched.contains(ip)) << ip;

  test::FakeTv tv;
  tv.serve_fixture("GET", "/query/device-info", "rokuecp__device-info-3500x.xml");
  ASSERT_TRUE(std::holds_alternative<ev::Connected>(lorvey::connect_tv(handle(), tv.address())));
  EXPECT_TRUE(vouched.contains("127.0.0.1")) << "the TV connected to while the share runs";
  EXPECT_TRUE(vouched.contains("10.2.0.7")) << "and those found before";
  release();
}

TEST_F(ShareStart, ATvAddressThatIsNoIpv4AddressProbesTheGroup) {
  test::TestLan lan({"10.1.0", "10.2.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  for (const char* host : {"roku.local:8060", "[fe80::1]:8060"}) {
    connect_tv(host);
    ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
    EXPECT_EQ(share()->server->base_url.rfind("http://10.1.0.1:", 0), 0u) << host << " " << share()->server->base_url;
  }
  release();
}

TEST_F(ShareStart, FailuresLeaveNoShareAndTheSettingAsItWas) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  test::NetNs bare;
  ASSERT_TRUE(bare.ok());
  test::write_file(dir / "movies" / "film.mp4", "x");
  // gone does not exist, so the path cannot be resolved and the error quotes it as given; film.mp4
  // does resolve, so its error shows the path without the dot.
  const std::string missing = (dir / "gone" / ".." / "x").string();

  // Every port of the range taken in the LAN's namespace.
  std::vector<UniqueFd> taken;
  // Fills 8200 to 8209 in port order, so the last element of taken holds 8209.
  lan.host.run([&] {
    for (std::uint16_t p = FIRST_SHARE_PORT; p <= LAST_SHARE_PORT; ++p) {
      auto fd = bind_share_listener(p);
      EXPECT_TRUE(fd) << fd.error();
      if (fd) taken.push_back(std::move(*fd));
    }
    return 0;
  });

  struct Case {
    const test::NetNs* ns;
    std::string folder;
    std::string error;
  } cases[] = {
      {&lan.host, missing, missing + ": No such file or directory"},
      {&lan.host, (dir / "movies" / "." / "film.mp4").string(),
       folder("movies").string() + "/film.mp4 is not a folder"},
      {&bare, folder("music").string(), "This computer isn't on a network"},
      {&lan.host, folder("music").string(), "Ports 8200\u20138209 are all in use"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(write_setting("share", "/old/folder").ok());
    // The pointers themselves are compared below, so clearing the advice or storing an equal copy
    // would both be noticed.
    const auto old_advice = std::make_shared<const FirewallAdvice>(FirewallAdvice{"old", "x", ""});
    core.handle.shared->lock()->firewall_advice = old_advice;
    const Result<ShareStarted> got = c.ns->run([&] { return start_share(handle(), c.folder, advice_diagnose("new")); });
    EXPECT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(share(), nullptr);
    EXPECT_EQ(read_setting("share"), "/old/folder");
    EXPECT_EQ(core.handle.shared->lock()->firewall_advice, old_advice) << c.error;
  }

  // Without a network nothing was bound.
  bare.run([] {
    EXPECT_TRUE(bind_share_listener(FIRST_SHARE_PORT));
    return 0;
  });
  // One free port in the range is enough.
  taken.pop_back();
  // 8209 is now the only free port of the range, and the share must end up on it.
  lan.host.run([&] {
    EXPECT_TRUE(start_share(handle(), folder("music").string(), advice_diagnose("x")).ok());
    EXPECT_EQ(share()->port, LAST_SHARE_PORT);
    // Stopping connects to the share's own port, so it has to happen in the namespace where that
    // port is open.
    release();
    return 0;
  });
}

TEST_F(ShareStart, WithoutPort1900TheShareRunsUndiscovered) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  // Another program holds UDP 1900 without address reuse.
  UniqueFd holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const auto any = test::ipv4_socket_address("0.0.0.0", SSDP_PORT);
  // Bound to every address, so the responder cannot get the port even with reuse set on its own
  // socket, as Linux needs it on both.
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);

  ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
  ASSERT_TRUE(share());
  EXPECT_FALSE(share()->discovery);
  test::RawClient client(share()->port);
  const auto answer = client.exchange(test::get("/desc.xml"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, "200 OK");
  client.close();
  release();
}

TEST_F(ShareStart, ANewStartSaysGoodbyeForTheOldShareFirst) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  test::UdpListener tv(lan.tvs, {SSDP_PORT}, {ipv4("10.1.0.2")});
  ASSERT_TRUE(tv.ok());
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  // One letter per datagram in the order received, so a string comparison checks both the number
  // and the order of hellos and goodbyes.
  const auto kinds = [&] {
    std::string out;
    for (const auto& d : tv.received()) {
      if (d.bytes.find("NTS: ssdp:alive") != std::string::npos) out += 'A';
      if (d.bytes.find("NTS: ssdp:byebye") != std::string::npos) out += 'B';
    }
    return out;
  };

  ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
  const std::shared_ptr<ShareServerState> first = share()->server;
  const std::uint16_t first_port = share()->port;
  ASSERT_TRUE(tv.wait_for(5, 3s));

  // A rejected folder still stops the running share.
  const Result<ShareStarted> rejected = start_share(handle(), (dir / "none").string(), advice_diagnose("x"));
  // The old share is stopped even though the new folder is refused, so none is left running; 5
  // hellos and 5 goodbyes make the 10 datagrams awaited below.
  EXPECT_FALSE(rejected.ok());
  EXPECT_EQ(share(), nullptr);
  EXPECT_TRUE(first->stop.raised());
  EXPECT_EQ(read_setting("share"), folder("movies").string()) << "the setting names the old folder";
  ASSERT_TRUE(tv.wait_for(10, 3s));
  EXPECT_EQ(kinds(), "AAAAABBBBB");
  std::vector<std::string> goodbyes;
  for (const auto& t : ssdp_targets(first->uuid)) goodbyes.push_back(ssdp_byebye_text(t));
  std::vector<std::string> heard;
  for (const auto& d : tv.received()) heard.push_back(d.bytes);
  EXPECT_EQ(std::vector<std::string>(heard.begin() + 5, heard.end()), goodbyes);
  // first is this test's own pointer, so a count of 1 means the old share and its threads have let
  // go of the server.
  EXPECT_TRUE(eventually([&] { return first.use_count() == 1; })) << "the old threads end";
  EXPECT_FALSE(test::RawClient(first_port).connected()) << "the old listener is closed";

  ASSERT_TRUE(start_share(handle(), folder("music").string(), advice_diagnose("x")).ok());
  ASSERT_TRUE(tv.wait_for(15, 3s));
  EXPECT_EQ(kinds(), "AAAAABBBBBAAAAA");
  EXPECT_EQ(share()->server->uuid, first->uuid) << "one computer, one UUID";
  EXPECT_EQ(read_setting("share"), folder("music").string());

  // Replacing a running share: its goodbyes, then the new share's hello.
  ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
  // 15 datagrams so far, then 5 goodbyes and 5 hellos make 25; a hello ahead of a goodbye would
  // break the string.
  ASSERT_TRUE(tv.wait_for(25, 3s));
  EXPECT_EQ(kinds(), "AAAAABBBBBAAAAABBBBBAAAAA");
  release();
}

TEST_F(ShareStart, ReleaseStopsTheAcceptLoopAtOnce) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
  std::shared_ptr<RunningShare> running = share();
  const std::shared_ptr<ShareServerState> server = running->server;
  const std::uint16_t port = running->port;
  core.handle.shared->lock()->share.reset();  // the tray's Stop Sharing
  ASSERT_TRUE(test::RawClient(port).connected()) << "the snapshot still holds it";

  const auto before = std::chrono::steady_clock::now();
  // RunningShare's destructor raises the stop flag and connects to the port to wake the accept
  // loop.
  running.reset();  // the last reference: a panel's snapshot going
  // The window's thread may drop it: a wake connect that is answered at
  // once, no wait for the server's threads.
  EXPECT_LT(std::chrono::steady_clock::now() - before, test::scaled(200ms));
  EXPECT_TRUE(server->stop.raised());
  EXPECT_TRUE(eventually([&] { return !test::RawClient(port).connected(); }, test::scaled(200ms)))
      << "the listener is gone";
  EXPECT_TRUE(eventually([&] { return server.use_count() == 1; }, 3s));
}

// The server closes first after a "Connection: close" answer, so that
// connection sits in TIME-WAIT on the share's port when the share restarts.
TEST_F(ShareStart, ARestartKeepsThePortWhileAClosedConnectionWaits) {
  test::TestLan lan({"10.1.0"});
  if (!lan.ok()) LORVEY_SKIP() << lan.error;
  auto inside = lan.host.enter();
  ReleaseAtEnd at_end{this};
  ASSERT_TRUE(start_share(handle(), folder("movies").string(), advice_diagnose("x")).ok());
  const std::uint16_t port = share()->port;
  test::RawClient client(port);
  ASSERT_TRUE(client.exchange(test::get("/desc.xml", "Connection: close\r\n")));
  // The end that closes first keeps the connection in TIME-WAIT, so the server's close is awaited
  // before the client closes.
  ASSERT_TRUE(client.closed_by_server());
  client.close();
  release();
  // This thread's namespace's table: local address, then the state (06 TIME-WAIT).
  const auto waiting = [&] {
    // The table belongs to a namespace, and this thread may be in another one than the process's
    // main thread, so /proc/self could list the wrong connections.
    std::ifstream table("/proc/thread-self/net/tcp");
    // Ports appear there as four upper-case hex digits after the address: 8200 is :2008.
    const std::string port_text = fmt::format(":{:04X}", port);
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, local, remote, st;
      fields >> slot >> local >> remote >> st;
      if (local.ends_with(port_text) && st == "06") return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(waiting)) << "the closed connection waits";

  ASSERT_TRUE(start_share(handle(), folder("music").string(), advice_diagnose("x")).ok());
  // Without address reuse the bind would fail while TIME-WAIT lasts, and the share would have to
  // move to another port, which would change its URL.
  EXPECT_EQ(share()->port, port);
  // Shows that the start really met the waiting connection, rather than coming after it had
  // expired.
  EXPECT_TRUE(waiting()) << "still in TIME-WAIT";
  test::RawClient again(port);
  EXPECT_TRUE(again.exchange(test::get("/desc.xml")));
  again.close();
  release();
}

TEST(ShareStop, TheWakeConnectGivesUpAfter200Milliseconds) {
  test::NetNs ns;
  if (!ns.ok()) LORVEY_SKIP() << ns.error();
  auto inside = ns.enter();
  // A bare state with no threads and no accept loop, so the time measured is that of the
  // destructor's wake connect.
  auto server = std::make_shared<ShareServerState>("/tmp", "http://127.0.0.1:8200", share_uuid("PC"), "x");
  // share is destroyed at the closing brace of the inner block, so the elapsed time includes its
  // destructor.
  const auto stop_time = [&](std::uint16_t port) {
    const auto before = std::chrono::steady_clock::now();
    { RunningShare share(server, port, false); }
    return std::chrono::steady_clock::now() - before;
  };
  // Nobody listens: refused at once, well within the give-up time below.
  const auto refused = stop_time(8200);

  // A listener that never accepts and whose queue is full: the connect hangs.
  auto listener = bind_share_listener(8201);
  ASSERT_TRUE(listener);
  // A second listen() on a listening socket changes its queue length. On Linux a length of 0 still
  // admits one finished connection; further handshakes get no answer.
  ASSERT_EQ(::listen(listener->get(), 0), 0);
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 4; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const auto to = test::ipv4_socket_address("127.0.0.1", 8201);
    (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    queued.push_back(std::move(fd));
  }
  // The first fills the queue once its handshake is done; the rest hang.
  pollfd first{queued[0].get(), POLLOUT, 0};
  // Writable means the first handshake is done, so the queue is full before the clock starts.
  ASSERT_EQ(::poll(&first, 1, 5000), 1);
  const auto waited = stop_time(8201);
  // The bound sits a little below the 200 ms limit, so small timing differences do not fail the
  // test; a refused connect would come back far sooner.
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, test::scaled(400ms));
  EXPECT_LT(refused, waited);
}

}  // namespace
}  // namespace lorvey
