#pragma once
// How many searches the share answers: the accounts of the senders it
// heard, and the allowances their answers draw on.

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "share/ssdp/ssdp_messages.h"

namespace lorvey {

// An address's answers are paid first by what it sent: its credit is the
// bytes of its datagrams, each counting less as it ages (by e^(-age /
// credit_window)), less what its answers took. What that leaves unpaid
// comes, for a known address (a client or one vouched for), from an
// allowance of its own, so the addresses the share vouches for are
// answered whoever else searches; for anyone else, and for a known address
// whose own is spent, from one allowance all share. Each allowance refills
// at a bounded rate and never holds more than its size, so forged or
// rotating senders get back at most that many bytes beyond what they sent,
// however long the share was quiet. A stranger that drew on the shared
// allowance, until it has been quiet for `lately`, draws again only above
// its last `allowance_kept` bytes, which are the others': that is one
// answer to "ssdp:all", so a stranger that keeps asking for everything
// draws once, and one that keeps asking for a single target draws as the
// allowance refills above that mark. Answers are whole or none.
//
// Accounts are kept for the strangers and clients heard most recently,
// strangers forgotten first; those of addresses vouched for are kept apart,
// so no crowd of new addresses pushes them out.
struct SsdpLimits {
  std::chrono::milliseconds credit_window{15000};
  std::size_t accounts = 4096;       // strangers and clients remembered at once
  std::size_t vouched_accounts = 80;  // at least as many as the share vouches for
  // The shared allowance: two answers to "ssdp:all" from new addresses a
  // few seconds apart; with 30 s of refill, 5 KB at most.
  double allowance = 2000;
  double allowance_per_second = 100;
  // What a stranger that drew on it, and has not been quiet for `lately`
  // since, must leave: one answer to "ssdp:all", for an address new to the
  // share.
  std::chrono::milliseconds lately{15000};
  double allowance_kept = 1300;
  // Each known address's own: three answers to "ssdp:all" at once, and one
  // every 6 s beyond what its searches pay.
  double own_allowance = 4000;
  double own_allowance_per_second = 200;
};

// The accounts of those limits. Not thread-safe: one responder owns them.
class SsdpAccounts {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit SsdpAccounts(SsdpLimits limits = {});
  SsdpAccounts(const SsdpAccounts&) = delete;  // the index points into the lists
  SsdpAccounts& operator=(const SsdpAccounts&) = delete;

  // A datagram from `sender` that asks for nothing: its bytes still count.
  void heard(std::string_view sender, std::size_t bytes, SsdpStanding standing, time_point now);
  // Whether the search from `sender` is answered at `now`; when so, it
  // takes what that costs. Its bytes count either way.
  bool allow(std::string_view sender, const SsdpAsk& ask, time_point now);
  std::size_t remembered() const { return index_.size(); }
  bool remembers(std::string_view sender) const { return index_.contains(sender); }

 private:
  struct Account {
    std::string ip;
    SsdpStanding standing = SsdpStanding::stranger;
    double credit = 0;
    double own = 0;  // its own allowance, drawn on while it is known
    time_point heard;
    bool drew = false;  // on the shared allowance, since it was last quiet for `lately`
  };
  using Accounts = std::list<Account>;  // most recently heard first

  // The sender's account in the list of its standing, its credit aged to
  // `now` and `bytes` added, its own allowance refilled.
  Account& hear(std::string_view ip, std::size_t bytes, SsdpStanding standing, time_point now);
  Accounts& of(SsdpStanding standing) { return lists_[static_cast<std::size_t>(standing)]; }
  // Forgets one account to make room for one of `standing`.
  void make_room(SsdpStanding standing);
  void forget(Accounts& from);

  SsdpLimits limits_;
  double allowance_;                        // full from the start
  std::optional<time_point> allowance_at_;  // of its last refill
  std::array<Accounts, 3> lists_;           // by standing
  std::unordered_map<std::string_view, Accounts::iterator> index_;  // keys are the accounts' ips
};

}  // namespace lorvey
