/*
 * Runs the firewall check on a detached thread and stores what it found for the window to draw.
 * The check comes before the lock, and the repaint after it is released, since request_repaint
 * takes it again.
 */
#include "tv/firewall_worker.h"

#include <memory>
#include <utility>

#include "base/detached.h"

namespace lorvey {

namespace {
FirewallDiagnosis run(const FirewallDiagnose& diagnose) { return diagnose ? diagnose() : diagnose_firewall(); }
}  // namespace

void firewall_check_worker(CoreHandle core, const FirewallDiagnose& diagnose) {
  FirewallDiagnosis found = run(diagnose);
  // Stays null when the check has no advice, and storing that null clears advice left from before.
  std::shared_ptr<const FirewallAdvice> advice;
  if (found.advice) advice = std::make_shared<const FirewallAdvice>(std::move(*found.advice));
  {
    auto state = core.shared->lock();
    // A share stopped meanwhile: its result is of no use any more.
    if (state->share) {
      state->firewall_advice = std::move(advice);
      state->public_network = found.public_network;
    }
  }
  request_repaint(*core.shared);
}

void firewall_flag_worker(CoreHandle core, const FirewallDiagnose& diagnose) {
  const FirewallDiagnosis found = run(diagnose);
  {
    auto state = core.shared->lock();
    state->public_network = found.public_network;
  }
  request_repaint(*core.shared);
}

bool start_firewall_check_worker(CoreHandle core, FirewallDiagnose diagnose) {
  // The thread owns the handle and the check, so both outlive the caller; `mutable` lets the
  // handle be moved on into the body.
  return spawn_detached([core = std::move(core), diagnose = std::move(diagnose)]() mutable {
    firewall_check_worker(std::move(core), diagnose);
  });
}

bool start_firewall_flag_worker(CoreHandle core, FirewallDiagnose diagnose) {
  return spawn_detached([core = std::move(core), diagnose = std::move(diagnose)]() mutable {
    firewall_flag_worker(std::move(core), diagnose);
  });
}

}  // namespace lorvey
