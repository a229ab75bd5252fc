#pragma once
// The "ROUTINES" section of the tools panel: run buttons, or in edit mode
// one editor block per routine with its "Add a step…" menu. Every frame of
// edit mode that changed a routine writes the whole list as "routines",
// unless the file there can't be read whole: then the section says so
// instead. A write that fails keeps the editor open with the change and its
// sentence; Done saves again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_state.h"
#include "settings/routines.h"
#include "tv/shared_state.h"
#include "tv/tv_view.h"

namespace lorvey {

// The keys a routine can press, in menu order, with their labels.
struct RoutineKeyStep {
  std::string_view key;  // ECP key name
  std::string_view label;
};
inline constexpr std::array<RoutineKeyStep, 8> ROUTINE_KEY_STEPS{{
    {"PowerOn", "TV on"},
    {"PowerOff", "TV off"},
    {"InputHDMI1", "HDMI 1"},
    {"InputHDMI2", "HDMI 2"},
    {"InputHDMI3", "HDMI 3"},
    {"InputHDMI4", "HDMI 4"},
    {"InputAV1", "AV"},
    {"InputTuner", "Antenna"},
}};

inline constexpr std::string_view ROUTINES_HINT_TEXT =
    "Several steps in one click, like TV on, HDMI 1, volume 20. Click Edit to make one.";
inline constexpr std::string_view NEW_ROUTINE_NAME = "New routine";
inline constexpr std::string_view ADD_STEP_TEXT = "Add a step\u2026";
inline constexpr std::string_view OPEN_CHANNEL_TEXT = "Open a channel";
inline constexpr float CHANNEL_PICKER_MAX_HEIGHT = 260.0f;

// Starting values of steps added from the menu.
inline constexpr std::uint32_t NEW_VOLUME_LEVEL = 20;
inline constexpr std::uint32_t NEW_SLEEP_MINUTES = 60;
inline constexpr std::uint32_t NEW_WAIT_SECONDS = 5;

// Ranges of the editor's drag fields; a value outside is set to the
// nearest end when its field is drawn.
struct StepRange {
  std::uint32_t min;
  std::uint32_t max;
};
inline constexpr StepRange VOLUME_RANGE{0, 100};
inline constexpr StepRange SLEEP_RANGE{5, 240};
inline constexpr StepRange WAIT_RANGE{1, 60};

// One line for a step: "TV on", "Open Weather", "Volume 20",
// "Sleep timer 90 min", "Wait 5 s".
std::string step_label(const RoutineStep& step);
// The run button's hover text: the step labels joined by ", ".
std::string routine_tooltip(const Routine& routine);

// The sentence the section shows instead of the routines while their file
// can't be read: the path and the system's reason.
std::string routines_unreadable_text(const ReadFailure& failure);

// "Running “{name}”…"
std::string running_text(std::string_view routine_name);

// Title row, then the hint, the run buttons or the editors. With `tv`, a
// routine with a step a limited TV would refuse cannot be run.
void draw_routines_section(RoutinesState& routines, const std::vector<ChannelInfo>& channels, StatusLine& status,
                           const CoreHandle& core, const TvView* tv = nullptr);

// One routine's editor block, changing it in place; a click on "Delete"
// sets `delete_request` to `index` (carried out by the caller).
void draw_routine_editor(Routine& routine, std::size_t index, std::optional<std::size_t>& delete_request,
                         const std::vector<ChannelInfo>& channels);

// The "Add a step…" button and its menu; may append one step.
void add_step_menu(const std::vector<ChannelInfo>& channels, std::vector<RoutineStep>& steps);
// The menu's contents: appends the chosen step and closes the menu.
void routine_step_menu(const std::vector<ChannelInfo>& channels, std::vector<RoutineStep>& steps);
// The "Open a channel" entry and its submenu; a pick becomes `pending`.
void open_channel_submenu(const std::vector<ChannelInfo>& channels, std::optional<RoutineStep>& pending);

}  // namespace lorvey
