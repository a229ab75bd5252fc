#pragma once
// The small value through which the window, the tray and the core's threads
// reach the core: queue a command, wake the main thread, and read or change
// the shared state under its one lock.
//
// Lock rules: no network request and no settings write while the lock is
// held; sends on channels are fine (they never wait); UiLink calls are made
// under the lock, so the toolkit's own lock always comes after it; and no
// function below is called while holding the lock, since std::mutex is not
// recursive.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "settings/routines.h"
#include "tv/command.h"
#include "tv/shared_state.h"

namespace lorvey {

// The SharedState behind its mutex, and the clock every core thread uses.
class SharedCell {
 public:
  explicit SharedCell(std::shared_ptr<Clock> clock = system_clock()) : clock_(std::move(clock)) {}
  SharedCell(const SharedCell&) = delete;
  SharedCell& operator=(const SharedCell&) = delete;

  // Access to the state for as long as the object lives.
  class Lock {
   public:
    explicit Lock(SharedCell& cell) : lock_(cell.mutex_), state_(&cell.state_) {}
    SharedState* operator->() const { return state_; }
    SharedState& operator*() const { return *state_; }

   private:
    std::unique_lock<std::mutex> lock_;
    SharedState* state_;
  };

  [[nodiscard]] Lock lock() { return Lock(*this); }
  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& clock_ptr() const { return clock_; }

 private:
  std::mutex mutex_;
  SharedState state_;
  const std::shared_ptr<Clock> clock_;
};

// What the tray asks of the main thread, which waits while no window is open.
enum class WindowRequest : std::uint8_t { open, quit };

struct CoreHandle {
  Sender<Command> command_tx;
  Sender<WindowRequest> window_tx;
  std::shared_ptr<SharedCell> shared;
};

// Raised after any change the tray menu shows; only the tray loop lowers it,
// by an exchange. Starts raised so the first pass builds the menu.
inline std::atomic<bool> tray_menu_stale{true};
inline void raise_tray_menu_stale() { tray_menu_stale.store(true, std::memory_order_release); }

// Everything program start needs: the first handle and the channel ends that
// go to the command worker, the window and the main thread.
struct CoreParts {
  CoreHandle handle;
  Receiver<Command> commands;
  Sender<Event> events;
  Receiver<Event> event_rx;
  Receiver<WindowRequest> window_rx;
};
CoreParts make_core(std::shared_ptr<Clock> clock = system_clock());

// Sends Key to the connected TV; nothing without one. `from_tray`: a
// failure is the tray's to tell.
void press_key(const CoreHandle& core, std::string_view key, bool from_tray = false);

// Sends RunRoutine to the connected TV; without one the steps are dropped.
void run_routine(const CoreHandle& core, std::vector<RoutineStep> steps, bool from_tray = false);

// Launches Roku Media Player ("2213") on the connected TV unless its channel
// list is known to lack it or the TV is limited (it would refuse).
void open_media_player(const CoreHandle& core);

// Closes the open window, or asks the main thread to open one.
void toggle_window(const CoreHandle& core);

// Sets the sleep timer to run out `minutes` from now, or cancels it.
void set_sleep_timer(SharedCell& shared, std::optional<std::uint32_t> minutes);

// Whole minutes left, rounded up; 0 once the deadline has passed.
std::optional<std::uint64_t> sleep_minutes_left(SharedCell& shared);

// The tray's status row and tooltip, from the TV's view (tv_view.h): "Not
// connected", "{host} · not answering", "{host} · TV error (HTTP 503)",
// "{host} · volume only", "Connected" (while nothing is known of what
// plays), "{app} · Playing", "{app} · Paused" or the app name.
std::string status_line(SharedCell& shared);
// The same of the shared state; the caller holds its lock.
std::string status_line(const SharedState& state);

// Asks the open window, if any, to draw a new frame.
void request_repaint(SharedCell& shared);

// Changes what is known of how the TV at `host` answers (SharedState::link),
// when it is still the connected TV and, given `connection`, still that
// connection; on a change an open window hears of it (ev::Answering, sent
// under the lock) and the tray is raised. True on a change. Given
// `refusals` (SharedState::refusals when the change's source began to ask
// the TV), a refusal counted since keeps the TV limited, whatever the
// change says.
bool change_tv_link(SharedCell& shared, const Sender<Event>& events, std::string_view host,
                    std::optional<std::uint64_t> connection, const std::function<void(TvLink&)>& change,
                    std::optional<std::uint64_t> refusals = std::nullopt);

// A command the TV at `host` refused: it is limited, and counted as refused.
void mark_refused(SharedCell& shared, const Sender<Event>& events, std::string_view host);

// Queues a failure for the tray to tell, and raises it.
void add_tray_notice(SharedCell& shared, TrayNotice notice);
// The failures queued since the last call, oldest first.
std::vector<TrayNotice> take_tray_notices(SharedCell& shared);

DeviceInfo clone_device_info(const DeviceInfo& device);
// Appends a copy of `device` unless a TV at its host is listed already: the
// connected TV stays in every list of TVs, found by the last search or not.
void list_tv_once(std::vector<DeviceInfo>& tvs, const DeviceInfo& device);
std::vector<RoutineStep> clone_routine_steps(const std::vector<RoutineStep>& steps);

// The IPv4 texts of the connected TV and of the TVs found, the connected
// one first, ports left out; host names and IPv6 addresses are left out.
std::vector<std::string> device_ips(const SharedState& state);
// Gives the running share, if any, those addresses, which its searches
// answer as they do its clients: called wherever they change, under the
// lock.
void vouch_for_devices(SharedState& state);

}  // namespace lorvey
