#pragma once
// The two short-lived firewall threads: one per share start (stores the
// advice and the public flag while the share still runs) and one per
// search that found no TV while none is chosen (the public flag alone).
// The check itself runs with no lock held; the lock is taken only to store.

#include <functional>

#include "platform/bus/firewall_check.h"
#include "tv/core_handle.h"

namespace lorvey {

// The check the workers run; empty: diagnose_firewall() as the system is.
using FirewallDiagnose = std::function<FirewallDiagnosis()>;

// Thread bodies. Each asks the open window to redraw and drops its handle.
void firewall_check_worker(CoreHandle core, const FirewallDiagnose& diagnose = {});
void firewall_flag_worker(CoreHandle core, const FirewallDiagnose& diagnose = {});

// Start the bodies on threads of their own; false when no thread could be had.
bool start_firewall_check_worker(CoreHandle core, FirewallDiagnose diagnose = {});
bool start_firewall_flag_worker(CoreHandle core, FirewallDiagnose diagnose = {});

}  // namespace lorvey
