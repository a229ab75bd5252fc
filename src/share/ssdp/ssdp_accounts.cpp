#include "share/ssdp/ssdp_accounts.h"

#include <algorithm>
#include <cmath>

namespace lorvey {

SsdpAccounts::SsdpAccounts(SsdpLimits limits) : limits_(limits), allowance_(limits.allowance) {
  limits_.accounts = std::max<std::size_t>(limits_.accounts, 1);
  limits_.vouched_accounts = std::max<std::size_t>(limits_.vouched_accounts, 1);
  index_.reserve(limits_.accounts + limits_.vouched_accounts);
}

void SsdpAccounts::forget(Accounts& from) {
  index_.erase(from.back().ip);
  from.pop_back();
}

void SsdpAccounts::make_room(SsdpStanding standing) {
  // Those vouched for make room only among themselves. For the others the
  // stranger heard least recently goes first: pushing out a client's, or
  // a stranger's heard a moment ago, takes thousands of addresses within
  // that moment.
  if (standing == SsdpStanding::vouched) {
    if (of(standing).size() >= limits_.vouched_accounts) forget(of(standing));
    return;
  }
  Accounts& strangers = of(SsdpStanding::stranger);
  Accounts& clients = of(SsdpStanding::client);
  if (strangers.size() + clients.size() < limits_.accounts) return;
  forget(strangers.empty() ? clients : strangers);
}

SsdpAccounts::Account& SsdpAccounts::hear(std::string_view ip, std::size_t bytes, SsdpStanding standing,
                                          time_point now) {
  Accounts& into = of(standing);
  const auto found = index_.find(ip);
  if (found == index_.end()) {
    make_room(standing);
    into.push_front(Account{std::string(ip), standing, 0, limits_.own_allowance, now, false});
    index_.emplace(into.front().ip, into.begin());
  } else {
    const Accounts::iterator at = found->second;
    Account& known = *at;
    if (now > known.heard) {
      const double age = std::chrono::duration<double>(now - known.heard).count();
      known.credit *= std::exp(-age / std::chrono::duration<double>(limits_.credit_window).count());
      known.own = std::min(limits_.own_allowance, known.own + age * limits_.own_allowance_per_second);
      // Timed from its last datagram, not from its draw: a sender that
      // searches every `lately` and a moment would draw at each search.
      if (now - known.heard >= limits_.lately) known.drew = false;
      known.heard = now;
    }
    const SsdpStanding was = known.standing;
    // Room is made before it moves between the two pools of accounts, so
    // it is never the one that goes.
    if (was != standing && (was == SsdpStanding::vouched || standing == SsdpStanding::vouched)) make_room(standing);
    known.standing = standing;
    into.splice(into.begin(), of(was), at);
  }
  Account& own = into.front();
  own.credit += static_cast<double>(bytes);
  return own;
}

void SsdpAccounts::heard(std::string_view sender, std::size_t bytes, SsdpStanding standing, time_point now) {
  (void)hear(sender, bytes, standing, now);
}

bool SsdpAccounts::allow(std::string_view sender, const SsdpAsk& ask, time_point now) {
  Account& own = hear(sender, ask.search_bytes, ask.standing, now);
  const auto cost = static_cast<double>(ask.answer_bytes);
  if (cost <= own.credit) {
    own.credit -= cost;
    return true;
  }
  const double shortfall = cost - own.credit;
  if (ask.known() && shortfall <= own.own) {
    own.own -= shortfall;
    own.credit = 0;
    return true;
  }
  if (allowance_at_ && now > *allowance_at_)
    allowance_ = std::min(limits_.allowance, allowance_ + std::chrono::duration<double>(now - *allowance_at_).count() *
                                                             limits_.allowance_per_second);
  if (!allowance_at_ || now > *allowance_at_) allowance_at_ = now;
  const bool drew_before = !ask.known() && own.drew;
  if (shortfall > allowance_ - (drew_before ? limits_.allowance_kept : 0)) return false;
  allowance_ -= shortfall;
  own.credit = 0;
  own.drew = true;
  return true;
}

}  // namespace lorvey
