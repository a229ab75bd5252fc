// Times Browse as a TV pages through a big folder, over real HTTP on
// loopback, beside minidlna serving the same folders: folders of 1,000,
// 10,000 and 100,000 listed entries; a page of 100 on a new connection each
// time, on one kept-alive connection, and in the handler alone; and the
// full listing, paged as clients page it. The two servers take turns in
// paired rounds (the first one alternates), each round's figures are
// printed as they are measured, and the summary gives the median of the
// per-round ratios, which holds on a busy machine.
//
//   browse_bench [runs] [listed entries per folder...]
//       (default 200 runs, spread over 10 rounds; folders of 1000 10000 100000)
//
// Needs root: both servers run in a network namespace of the bench's own,
// so nothing leaves the machine. Without minidlna (or root) only this
// server is timed, on the host's loopback.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_peers.h"
#include "share/share_harness.h"
#include "share/upnp_routes.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using lorvey::test::Answer;
using lorvey::test::RawClient;

// A 1 x 1 JPEG and a WAV of eight samples: real files, which minidlna lists
// only after reading them (its scanner drops files it cannot parse).
const unsigned char JPEG[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
    0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x02, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x06, 0x04, 0x04, 0x04, 0x04, 0x04, 0x08, 0x06, 0x06, 0x05, 0x06, 0x09, 0x08, 0x0a,
    0x0a, 0x09, 0x08, 0x09, 0x09, 0x0a, 0x0c, 0x0f, 0x0c, 0x0a, 0x0b, 0x0e, 0x0b, 0x09, 0x09, 0x0d, 0x11, 0x0d,
    0x0e, 0x0f, 0x10, 0x10, 0x11, 0x10, 0x0a, 0x0c, 0x12, 0x13, 0x12, 0x10, 0x13, 0x0f, 0x10, 0x10, 0x10, 0xff,
    0xdb, 0x00, 0x43, 0x01, 0x03, 0x03, 0x03, 0x04, 0x03, 0x04, 0x08, 0x04, 0x04, 0x08, 0x10, 0x0b, 0x09, 0x0b,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0xff, 0xc0, 0x00, 0x11,
    0x08, 0x00, 0x01, 0x00, 0x01, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
    0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xc4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x09, 0xff, 0xc4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x0c,
    0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x3a, 0x03, 0x15, 0x4d, 0xff, 0xd9,
};

// `listed` media files (half pictures, half sounds, hard links to the two
// templates) and a tenth as many files of other types, named in no
// particular order.
void fill_folder(const fs::path& folder, const fs::path& templates, std::size_t listed) {
  fs::create_directories(folder);
  const std::size_t others = listed / 10;
  for (std::size_t i = 0; i < listed + others; ++i) {
    const std::size_t n = (i * 7919) % (listed + others);
    const bool media = n < listed;
    const std::string name =
        media ? fmt::format("{}Clip {:06}.{}", n % 3 == 0 ? "\u00e9" : "A", n, n % 2 == 0 ? "jpg" : "wav")
              : fmt::format("Notes {:06}.txt", n);
    const fs::path target = templates / (media ? (n % 2 == 0 ? "t.jpg" : "t.wav") : "t.txt");
    if (::link(target.c_str(), (folder / name).c_str()) != 0 && errno != EEXIST) {
      std::perror("link");
      std::exit(1);
    }
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

struct Timing {
  double median = 0;
  double p99 = 0;
};

Timing timed(int runs, const std::function<bool(int)>& once, bool warm) {
  if (warm)
    for (int i = 0; i < 3; ++i) once(i);  // warm the caches
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Steady::now();
    if (!once(i)) return Timing{-1, -1};
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  return Timing{percentile(ms, 0.5), percentile(ms, 0.99)};
}

// One DLNA server as the bench talks to it.
struct Peer {
  std::string name;
  std::uint16_t port = 0;
  std::string control_path;
};

std::string browse_request(const Peer& peer, const std::string& object_id, std::size_t start, std::size_t count) {
  const std::string body = fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>{}</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>{}</StartingIndex>"
      "<RequestedCount>{}</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>",
      object_id, start, count);
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
      "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nContent-Length: {}\r\n\r\n{}",
      peer.control_path, peer.port, body.size(), body);
}

std::optional<std::size_t> number_in(const std::string& body, const std::string& element) {
  const auto open = body.find("<" + element + ">");
  if (open == std::string::npos) return std::nullopt;
  return std::strtoull(body.c_str() + open + element.size() + 2, nullptr, 10);
}

struct Page {
  std::size_t returned = 0;
  std::size_t total = 0;
  bool keeps_alive = true;
};

// A Browse answer without its counts is no page.
std::optional<Page> read_page(RawClient& client) {
  const auto answer = client.read_answer(false, 120s);
  if (!answer || answer->status != "200 OK") return std::nullopt;
  const auto connection = answer->header("Connection");
  const auto returned = number_in(answer->body, "NumberReturned");
  const auto total = number_in(answer->body, "TotalMatches");
  if (!returned || !total) return std::nullopt;
  return Page{*returned, *total, !connection || lorvey::ascii_lower(*connection) != "close"};
}

std::optional<Page> browse_once(const Peer& peer, const std::string& id, std::size_t start, std::size_t count) {
  RawClient client(peer.port);
  if (!client.connected() || !client.send(browse_request(peer, id, start, count))) return std::nullopt;
  return read_page(client);
}

// The id of the child container titled `title` of `parent` (minidlna
// numbers its objects itself).
std::optional<std::string> child_container(const Peer& peer, const std::string& parent, const std::string& title) {
  RawClient client(peer.port);
  if (!client.connected() || !client.send(browse_request(peer, parent, 0, 0))) return std::nullopt;
  const auto answer = client.read_answer(false, 60s);
  if (!answer) return std::nullopt;
  const std::string& b = answer->body;
  const std::string mark = "&lt;dc:title&gt;" + title + "&lt;/dc:title&gt;";
  const auto at = b.find(mark);
  if (at == std::string::npos) return std::nullopt;
  // Servers differ in whether they escape the quotes inside Result.
  const std::string tag = "&lt;container id=";
  const auto open = b.rfind(tag, at);
  if (open == std::string::npos) return std::nullopt;
  auto from = open + tag.size();
  from += b.compare(from, 6, "&quot;") == 0 ? 6 : 1;
  return b.substr(from, b.find_first_of("\"&", from) - from);
}

struct Figures {
  Timing handler;
  Timing handler_5000;
  Timing fresh;
  Timing kept;  // -1: the server closes every connection
  double full_us_per_entry = -1;
};

// One round of one server's figures; `warm` for its first.
Figures measure(const Peer& peer, const std::string& id, std::size_t listed, int runs,
                const std::function<void(std::size_t, std::size_t)>& handler, bool warm) {
  Figures f;
  if (handler) {
    f.handler = timed(
        runs,
        [&](int i) {
          handler(static_cast<std::size_t>(i) * 100 % listed, 100);
          return true;
        },
        warm);
    f.handler_5000 = timed(
        std::max(1, runs / 10),
        [&](int i) {
          handler(static_cast<std::size_t>(i) * 5000 % listed, 5000);
          return true;
        },
        warm);
  }
  f.fresh = timed(
      runs,
      [&](int i) {
        const auto page = browse_once(peer, id, static_cast<std::size_t>(i) * 100 % listed, 100);
        return page && page->returned == 100;
      },
      warm);
  {
    RawClient client(peer.port);
    bool alive = client.connected();
    f.kept = timed(
        runs,
        [&](int i) {
          if (!alive || !client.send(browse_request(peer, id, static_cast<std::size_t>(i) * 100 % listed, 100)))
            return false;
          const auto page = read_page(client);
          alive = page && page->keeps_alive;
          return page && page->returned == 100 && alive;
        },
        warm);
  }
  // The whole folder, in pages of 5,000 as a client gets it.
  const Timing full = timed(
      1,
      [&](int) {
        std::size_t got = 0;
        while (got < listed) {
          const auto page = browse_once(peer, id, got, 5000);
          if (!page || page->returned == 0) return false;
          got += page->returned;
        }
        return true;
      },
      warm);
  if (full.median >= 0) f.full_us_per_entry = full.median * 1000.0 / static_cast<double>(listed);
  return f;
}

// Medians over the rounds of one figure, ours and theirs, and of the
// per-round ratios; "failed" for a side that failed in every round.
void print_row(const char* what, const char* unit, const std::vector<double>& ours, const std::vector<double>& theirs,
               bool peer, const char* no_figure = "failed") {
  const auto median_of = [](const std::vector<double>& v) {
    const auto ok = lorvey::bench::figures_given(v);
    return ok.empty() ? -1.0 : percentile(ok, 0.5);
  };
  const auto cell = [](double v) { return v < 0 ? std::string("failed") : fmt::format("{:.2f}", v); };
  std::printf("  %-34s %10s %s", what, cell(median_of(ours)).c_str(), unit);
  if (!peer) {
    std::printf("\n");
    return;
  }
  const auto ratios = lorvey::bench::paired_ratios(ours, theirs);
  const double t = median_of(theirs);
  if (t < 0) {
    std::printf("   %s\n", no_figure);
    return;
  }
  std::printf("   %10.2f %s", t, unit);
  if (!ratios.empty())
    std::printf("   %6.2f (min %.2f, max %.2f, %zu pairs)", percentile(ratios, 0.5), percentile(ratios, 0.0),
                percentile(ratios, 1.0), ratios.size());
  std::printf("\n");
}

}  // namespace

// Paired rounds of ours and minidlna per folder.
constexpr int ROUNDS = 10;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::max(100, std::atoi(argv[i]))));
  if (sizes.empty()) sizes = {1000, 10000, 100000};

  // Everything runs inside a namespace of our own when we may make one.
  lorvey::test::NetNs ns;
  std::optional<lorvey::test::NetNs::Scope> inside;
  if (ns.ok()) inside.emplace(ns);
  const bool have_peer = ns.ok() && lorvey::bench::installed(lorvey::bench::MINIDLNA_PATH);
  if (!have_peer) std::printf("minidlna not run: %s\n", ns.ok() ? "not installed" : ns.error().c_str());

  lorvey::test::ShareHarness server;
  lorvey::test::TempDir work;
  fs::create_directories(work / "templates");
  std::ofstream(work / "templates" / "t.jpg", std::ios::binary).write(reinterpret_cast<const char*>(JPEG), sizeof JPEG);
  std::ofstream(work / "templates" / "t.wav", std::ios::binary)
      << lorvey::bench::wav_head(44 + 16) << std::string(16, '\0');
  std::ofstream(work / "templates" / "t.txt") << "notes";
  for (const std::size_t n : sizes) fill_folder(server.root() / fmt::format("f{}", n), work / "templates", n);

  const Peer ours{"lorvey", server.port(), "/cd/control"};
  const Peer theirs_peer{"minidlna", 8300, "/ctl/ContentDir"};
  std::unique_ptr<lorvey::bench::PeerProcess> minidlna;
  std::vector<std::string> their_ids(sizes.size());
  if (have_peer) {
    minidlna = std::make_unique<lorvey::bench::PeerProcess>(
        lorvey::bench::minidlna_command(work / "minidlna", server.root(), theirs_peer.port));
    // Its scan reads every file; wait until each folder is complete.
    const auto scan_start = Steady::now();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      for (;;) {
        if (Steady::now() - scan_start > 30min) {
          std::printf("minidlna did not finish its scan\n");
          return 1;
        }
        const auto browse_folders = child_container(theirs_peer, "0", "Browse Folders");
        const auto id =
            browse_folders ? child_container(theirs_peer, *browse_folders, fmt::format("f{}", sizes[i])) : std::nullopt;
        const auto page = id ? browse_once(theirs_peer, *id, 0, 1) : std::nullopt;
        if (page && page->total >= sizes[i]) {
          their_ids[i] = *id;
          break;
        }
        std::this_thread::sleep_for(500ms);
      }
    }
    while (minidlna->has_children() && Steady::now() - scan_start < 30min) std::this_thread::sleep_for(200ms);
    std::printf("minidlna scanned the folders in %.1f s\n",
                std::chrono::duration<double>(Steady::now() - scan_start).count());
  }
  // A folder changed in the last few seconds is read again at every Browse;
  // the measures are of folders at rest.
  std::this_thread::sleep_for(4s);

  const int per_round = std::max(5, runs / ROUNDS);
  std::printf(
      "%d rounds of %d runs each, ours and minidlna in turn; times in ms; ratio = ours / minidlna, median of "
      "the rounds' ratios (below 1: faster)\n",
      ROUNDS, per_round);
  const auto count_text = [](const std::optional<Page>& page) {
    return page ? std::to_string(page->total) : std::string("failed");
  };
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t n = sizes[i];
    const std::string id = fmt::format("f{}", n);
    std::printf("\nfolder of %zu listed entries (%zu on disk): lorvey lists %s", n, n + n / 10,
                count_text(browse_once(ours, id, 0, 1)).c_str());
    if (have_peer) std::printf(", minidlna %s", count_text(browse_once(theirs_peer, their_ids[i], 0, 1)).c_str());
    std::printf("\n");
    lorvey::HttpRequest request{"POST", "/cd/control", {{"soapaction", "Browse"}}, {}};
    const auto handler = [&](std::size_t start, std::size_t count) {
      const std::string whole = browse_request(ours, id, start, count);
      request.body = whole.substr(whole.find("\r\n\r\n") + 4);
      (void)lorvey::upnp_route_answer(server.state(), lorvey::UpnpRoute::content_directory_control, request);
    };
    struct Rounds {
      std::vector<double> handler, handler_5000, fresh, kept, full;
      void add(const Figures& f) {
        handler.push_back(f.handler.median);
        handler_5000.push_back(f.handler_5000.median);
        fresh.push_back(f.fresh.median);
        kept.push_back(f.kept.median);
        full.push_back(f.full_us_per_entry);
      }
    } mine, theirs;
    for (int r = 0; r < ROUNDS; ++r) {
      // Each pair of figures is taken minutes apart at most, one right after the other.
      const auto ours_round = [&] {
        const Figures f = measure(ours, id, n, per_round, handler, r == 0);
        mine.add(f);
        std::printf("  round %2d lorvey:   new %.2f ms, kept %.2f ms, full %.3f µs/entry\n", r + 1, f.fresh.median,
                    f.kept.median, f.full_us_per_entry);
      };
      const auto their_round = [&] {
        const Figures f = measure(theirs_peer, their_ids[i], n, per_round, {}, r == 0);
        theirs.add(f);
        const auto cell = [](double v, const char* unit) {
          return v < 0 ? std::string("failed") : fmt::format("{:.3f} {}", v, unit);
        };
        std::printf("  round %2d minidlna: new %s, kept %s, full %s\n", r + 1, cell(f.fresh.median, "ms").c_str(),
                    f.kept.median < 0 ? "n/a (closes each connection)" : cell(f.kept.median, "ms").c_str(),
                    cell(f.full_us_per_entry, "µs/entry").c_str());
      };
      if (r % 2 == 0 || !have_peer) {
        ours_round();
        if (have_peer) their_round();
      } else {
        their_round();
        ours_round();
      }
    }
    std::printf("  %-34s %10s      %10s      %s\n", "", "lorvey", "minidlna", "ratio");
    print_row("page of 100, handler alone", "ms", mine.handler, {}, false);
    print_row("page of 5000, handler alone", "ms", mine.handler_5000, {}, false);
    print_row("page of 100, new connection", "ms", mine.fresh, theirs.fresh, have_peer);
    print_row("page of 100, kept-alive", "ms", mine.kept, theirs.kept, have_peer, "n/a (closes each connection)");
    print_row("full listing, pages of 5000", "µs/entry", mine.full, theirs.full, have_peer);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) std::printf("%s\n", line.c_str());
  std::printf(
      "budget: a page of 100 from 100,000 entries on a new connection <= 5 ms, no slower than minidlna;\n"
      "        the full listing per entry <= 0.6 x minidlna at 1,000 and 10,000 entries, below 1 at 100,000\n");
  return 0;
}
