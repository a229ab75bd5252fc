#pragma once
// Shortens the limit of every ECP exchange for the life of the object, so a
// TV that trickles its reply ends a test in a fraction of a second.

#include <chrono>

#include "ecp/ecp_client.h"

namespace lorvey::test {

class ScopedExchangeLimit {
 public:
  explicit ScopedExchangeLimit(std::chrono::milliseconds limit) : before_(set_ecp_exchange_limit(limit)) {}
  ~ScopedExchangeLimit() { set_ecp_exchange_limit(before_); }
  ScopedExchangeLimit(const ScopedExchangeLimit&) = delete;
  ScopedExchangeLimit& operator=(const ScopedExchangeLimit&) = delete;

 private:
  std::chrono::milliseconds before_;
};

}  // namespace lorvey::test
