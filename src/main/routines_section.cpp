#include "main/routines_section.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "base/text.h"
#include "look/text_line.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "main/tools_card.h"
#include "main/window_widgets.h"
#include "platform/ui/layout.h"
#include "platform/ui/probe.h"
#include "settings/routines.h"
#include "tv/core_handle.h"

namespace lorvey {
namespace {

constexpr float RUN_BUTTON_HEIGHT = 32.0f;
constexpr float DRAG_WIDTH = 84.0f;
constexpr float DRAG_SPEED = 0.25f;  // per point of pointer movement
constexpr std::string_view REMOVE_TEXT = "\u00d7";

// A menu row with a fixed program text; the menu is closed by the caller.
bool menu_entry(std::string_view text) {
  const bool clicked = ImGui::Selectable(text.data(), false, ImGuiSelectableFlags_DontClosePopups);
  ui::probe_last_item(text);
  return clicked;
}

// A save's outcome. A file that can't be read whole shuts the editor; a
// failed write keeps it open with the change and says why. True when saved.
bool take_save(RoutinesState& routines, RoutinesSave save) {
  routines.unreadable = std::move(save.unreadable);
  routines.left_out = save.left_out;
  routines.unsaved = save.written.error();
  if (routines.unreadable || routines.left_out.any()) {
    routines.editing = false;
    routines.unsaved.clear();
    return false;
  }
  if (!routines.unsaved.empty()) return false;
  raise_tray_menu_stale();
  return true;
}

void draw_routines_header(RoutinesState& routines) {
  ui::CenteredRow row;
  draw_section_title(row, "ROUTINES");
  row.next(row.height());
  ui::RightToLeft right(row.height());
  right.place(ImVec2(48, 22));
  const WidgetResponse toggle = text_button(48, 22, routines.editing ? "Done" : "Edit", routines.editing);
  show_hover_text(toggle.hovered, "Make or change routines");
  if (!toggle.clicked) return;
  // A file that could not be read whole is tried again; only one that
  // reads opens the editor.
  if ((routines.unreadable || routines.left_out.any()) && !routines.editing) {
    RoutinesRead read = read_routines();
    routines.unreadable = std::move(read.failure);
    routines.left_out = read.left_out;
    if (routines.unreadable) return;
    routines.list = std::move(read.routines);
    if (routines.left_out.any()) return;
  }
  // Done with a change not yet saved saves it again; the editor shuts
  // only once it is.
  if (routines.editing && !routines.unsaved.empty() && !take_save(routines, save_routines(routines.list))) return;
  routines.editing = !routines.editing;
}

struct RunRequest {
  std::string name;
  std::vector<RoutineStep> steps;
};

void draw_routine_buttons(const std::vector<Routine>& routines, std::optional<RunRequest>& request, const TvView* tv) {
  ui::WrapRow wrap;
  for (std::size_t i = 0; i < routines.size(); ++i) {
    const Routine& routine = routines[i];
    ImGui::PushID(static_cast<int>(i));
    wrap.next(data_button_size(routine.name, ImVec2(0, RUN_BUTTON_HEIGHT)));
    ImGui::BeginDisabled(tv && tv->limited && !takes_steps(*tv, routine.steps));
    const bool clicked = data_button("##run", routine.name, ImVec2(0, RUN_BUTTON_HEIGHT));
    ImGui::EndDisabled();
    if (!routine.steps.empty()) show_hover_text(ImGui::IsItemHovered(), routine_tooltip(routine));
    if (clicked) request = RunRequest{routine.name, clone_routine_steps(routine.steps)};
    ImGui::PopID();
  }
}

void draw_routine_runs(RoutinesState& routines, StatusLine& status, const CoreHandle& core, const TvView* tv) {
  if (routines.unreadable) {
    amber_wrapped_text(routines_unreadable_text(*routines.unreadable));
    return;
  }
  if (routines.left_out.any()) amber_wrapped_text(left_out_text(routines.left_out));
  if (routines.list.empty()) {
    weak_wrapped_text(ROUTINES_HINT_TEXT, small_text_style());
    return;
  }
  std::optional<RunRequest> request;
  draw_routine_buttons(routines.list, request, tv);
  if (!request) return;
  run_routine(core, std::move(request->steps));
  status.notice_shown = false;
  status.text = running_text(request->name);
}

// The room an editor card takes grows by one step row per step, so a drawn
// card's advance and the pitch of its step rows give every card's room at
// this font size: cards out of view are skipped over rather than drawn.
// Kept in the window's storage, so another window or font size learns its
// own.
class CardRoom {
 public:
  CardRoom() : storage_(ImGui::GetStateStorage()) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float sizes[] = {ImGui::GetFontSize(), style.FramePadding.y, style.ItemSpacing.y};
    base_key_ = ImHashData(sizes, sizeof sizes, ImHashStr("##routine card room"));
    pitch_key_ = ImHashData(sizes, sizeof sizes, base_key_);
  }

  // The cursor's advance over a card of `steps` steps, once known.
  std::optional<float> of(std::size_t steps) const {
    const float base = storage_->GetFloat(base_key_, -1);
    const float pitch = storage_->GetFloat(pitch_key_, -1);
    if (base < 0 || (steps > 0 && pitch < 0)) return std::nullopt;
    return base + static_cast<float>(steps) * std::max(pitch, 0.0f);
  }

  // A card of `steps` steps was drawn, the cursor moved `advance` over it
  // and `row_pitch` over each of its step rows.
  void drawn(std::size_t steps, float advance, std::optional<float> row_pitch) {
    if (steps > 0 && row_pitch) storage_->SetFloat(pitch_key_, *row_pitch);
    const float pitch = storage_->GetFloat(pitch_key_, -1);
    if (steps == 0 || pitch >= 0) storage_->SetFloat(base_key_, advance - static_cast<float>(steps) * pitch);
  }

 private:
  ImGuiStorage* storage_;
  ImGuiID base_key_;
  ImGuiID pitch_key_;
};

// The cursor's advance over each step row of the editor drawn last.
std::optional<float> last_row_pitch;

// Whether a card at `top` taking `room` must be drawn: it is in view, or a
// keyboard move is looking for the next item just beyond the view.
bool card_wanted(float top, float room) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  const ImRect card(clip.Min.x, top, clip.Max.x, top + room);
  if (card.Overlaps(clip)) return true;
  if (!g.NavMoveScoringItems) return false;
  const ImRect near(clip.Min.x, clip.Min.y - room, clip.Max.x, clip.Max.y + room);
  return card.Overlaps(near) || card.Overlaps(g.NavScoringNoClipRect);
}

void draw_routine_editors(RoutinesState& routines, const std::vector<ChannelInfo>& channels) {
  const std::vector<Routine> snapshot = routines.list;
  std::optional<std::size_t> delete_request;
  CardRoom room;
  for (std::size_t i = 0; i < routines.list.size(); ++i) {
    const std::size_t steps = routines.list[i].steps.size();
    const float top = ImGui::GetCursorScreenPos().y;
    if (const std::optional<float> known = room.of(steps); known && !card_wanted(top, *known)) {
      ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, *known - ImGui::GetStyle().ItemSpacing.y));
      continue;
    }
    ImGui::PushID(static_cast<int>(i));
    {
      ui::FrameScope card(tools_card_style());
      draw_routine_editor(routines.list[i], i, delete_request, channels);
    }
    ImGui::PopID();
    // Only cards below the screen's top teach: ImGui rounds positions above
    // it the other way.
    if (top >= 0) room.drawn(steps, ImGui::GetCursorScreenPos().y - top, last_row_pitch);
  }
  if (delete_request) routines.list.erase(routines.list.begin() + static_cast<std::ptrdiff_t>(*delete_request));
  if (data_button("##new routine", NEW_ROUTINE_NAME, ImVec2(0, RUN_BUTTON_HEIGHT)))
    routines.list.push_back(Routine{std::string(NEW_ROUTINE_NAME), {}});
  // Never over a file that stopped being readable since it was read.
  if (routines.list != snapshot) (void)take_save(routines, save_routines(routines.list));
}

void routine_name_row(std::string& name, std::size_t index, std::optional<std::size_t>& delete_request) {
  ui::CenteredRow row;
  row.next(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - 70));
  ImGui::InputTextWithHint("##name", "Name", &name);
  ui::probe_last_item("Name");
  (void)field_entered();
  row.next(data_button_size("Delete").y);
  if (data_button("##delete", "Delete")) delete_request = index;
  show_hover_text(ImGui::IsItemHovered(), "Delete this routine");
}

// A whole-number drag field; its range holds for the value it is given too.
void drag_field(std::uint32_t& value, StepRange range, const char* format, std::string_view probe_name) {
  value = std::clamp(value, range.min, range.max);
  ImGui::SetNextItemWidth(DRAG_WIDTH);
  // ImGui's drag follows the pointer's x alone; here moving up counts as
  // moving right, so up or right raises and down or left lowers.
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 delta = io.MouseDelta;
  io.MouseDelta.x = delta.x - delta.y;
  ImGui::DragScalar("##value", ImGuiDataType_U32, &value, DRAG_SPEED, &range.min, &range.max, format,
                    ImGuiSliderFlags_AlwaysClamp);
  io.MouseDelta = delta;
  ui::probe_last_item(probe_name);
  (void)field_entered();  // typed into after a double-click or Ctrl+click
  value = std::clamp(value, range.min, range.max);
}

void routine_step_row(std::size_t j, RoutineStep& step, std::optional<std::size_t>& remove_request) {
  ui::CenteredRow row;
  const TextStyle number_style = small_text_style();
  const std::string number = fmt::format("{}.", j + 1);
  row.next(measure_text(number_style, number).y);
  text_line(number, number_style, current_palette().weak_text);

  auto value_row = [&](std::string_view name, std::uint32_t& value, StepRange range, const char* format,
                       std::string_view probe_name) {
    row.next_text();
    ImGui::TextUnformatted(name.data(), end_of(name));
    row.next(ImGui::GetFrameHeight());
    drag_field(value, range, format, probe_name);
  };
  if (auto* v = std::get_if<step::Volume>(&step)) {
    value_row("Volume", v->level, VOLUME_RANGE, "%u", "volume field");
  } else if (auto* s = std::get_if<step::SleepTimer>(&step)) {
    value_row("Sleep timer", s->minutes, SLEEP_RANGE, "%u min", "sleep field");
  } else if (auto* w = std::get_if<step::Wait>(&step)) {
    value_row("Wait", w->seconds, WAIT_RANGE, "%u s", "wait field");
  } else {
    row.next_text();
    const std::string text = step_label(step);
    ImGui::TextUnformatted(text.data(), end_of(text));
  }

  const ImVec2 size = data_button_size(REMOVE_TEXT);
  row.next(row.height());
  ui::RightToLeft right(row.height());
  right.place(size);
  if (data_button("##remove", REMOVE_TEXT)) remove_request = j;
  show_hover_text(ImGui::IsItemHovered(), "Remove this step");
}

void channel_picker_rows(const std::vector<ChannelInfo>& channels, std::optional<RoutineStep>& pending) {
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ChannelInfo& channel = channels[i];
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 text = ImGui::CalcTextSize(channel.name.data(), end_of(channel.name));
    const bool clicked = ImGui::Selectable("##channel", false, ImGuiSelectableFlags_DontClosePopups, ImVec2(0, text.y));
    if (ImGui::IsItemVisible()) {
      ui::probe_last_item(channel.name);
      ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), channel.name.data(),
                                          end_of(channel.name));
    }
    if (clicked) pending = step::Launch{channel.id, channel.name};
    ImGui::PopID();
  }
}

void channel_picker_list(const std::vector<ChannelInfo>& channels, std::optional<RoutineStep>& pending) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float n = static_cast<float>(channels.size());
  const float rows = n * ImGui::GetTextLineHeight() + std::max(0.0f, n - 1) * style.ItemSpacing.y;
  float width = ImGui::CalcTextSize(OPEN_CHANNEL_TEXT.data(), end_of(OPEN_CHANNEL_TEXT)).x;
  for (const ChannelInfo& c : channels) width = std::max(width, ImGui::CalcTextSize(c.name.data(), end_of(c.name)).x);
  const float height = std::min(rows, CHANNEL_PICKER_MAX_HEIGHT);
  if (rows > height) width += style.ScrollbarSize;
  if (ImGui::BeginChild("##channel list", ImVec2(width, height))) channel_picker_rows(channels, pending);
  ImGui::EndChild();
}

}  // namespace

std::string step_label(const RoutineStep& step) {
  struct Label {
    std::string operator()(const step::Key& s) const {
      for (const RoutineKeyStep& row : ROUTINE_KEY_STEPS)
        if (row.key == s.key) return std::string(row.label);
      return s.key;
    }
    std::string operator()(const step::Launch& s) const { return "Open " + s.name; }
    std::string operator()(const step::Volume& s) const { return fmt::format("Volume {}", s.level); }
    std::string operator()(const step::SleepTimer& s) const { return fmt::format("Sleep timer {} min", s.minutes); }
    std::string operator()(const step::Wait& s) const { return fmt::format("Wait {} s", s.seconds); }
  };
  return std::visit(Label{}, step);
}

std::string routine_tooltip(const Routine& routine) {
  std::string out;
  for (std::size_t i = 0; i < routine.steps.size(); ++i) {
    if (i > 0) out += ", ";
    out += step_label(routine.steps[i]);
  }
  return out;
}

std::string routines_unreadable_text(const ReadFailure& failure) {
  return fmt::format("Your routines in {} couldn't be read ({}), so editing is off until they can be.",
                     utf8_lossy(failure.path.string()), failure.reason);
}

std::string running_text(std::string_view routine_name) {
  return fmt::format("Running \u201c{}\u201d\u2026", routine_name);
}

void draw_routines_section(RoutinesState& routines, const std::vector<ChannelInfo>& channels, StatusLine& status,
                           const CoreHandle& core, const TvView* tv) {
  draw_routines_header(routines);
  if (routines.editing && !routines.unsaved.empty()) amber_wrapped_text(routines.unsaved);
  if (routines.editing)
    draw_routine_editors(routines, channels);
  else
    draw_routine_runs(routines, status, core, tv);
}

void draw_routine_editor(Routine& routine, std::size_t index, std::optional<std::size_t>& delete_request,
                         const std::vector<ChannelInfo>& channels) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6));
  routine_name_row(routine.name, index, delete_request);
  std::optional<std::size_t> remove_request;
  const float rows_top = ImGui::GetCursorScreenPos().y;
  for (std::size_t j = 0; j < routine.steps.size(); ++j) {
    ImGui::PushID(static_cast<int>(j));
    routine_step_row(j, routine.steps[j], remove_request);
    ImGui::PopID();
  }
  last_row_pitch.reset();
  if (const std::size_t n = routine.steps.size(); n > 0)
    last_row_pitch = (ImGui::GetCursorScreenPos().y - rows_top) / static_cast<float>(n);
  if (remove_request) routine.steps.erase(routine.steps.begin() + static_cast<std::ptrdiff_t>(*remove_request));
  add_step_menu(channels, routine.steps);
  ImGui::PopStyleVar();
}

void add_step_menu(const std::vector<ChannelInfo>& channels, std::vector<RoutineStep>& steps) {
  if (data_button("##add step", ADD_STEP_TEXT)) ImGui::OpenPopup("##step menu");
  if (ImGui::BeginPopup("##step menu")) {
    routine_step_menu(channels, steps);
    ImGui::EndPopup();
  }
}

void routine_step_menu(const std::vector<ChannelInfo>& channels, std::vector<RoutineStep>& steps) {
  std::optional<RoutineStep> pending;
  for (const RoutineKeyStep& row : ROUTINE_KEY_STEPS)
    if (menu_entry(row.label)) pending = step::Key{std::string(row.key)};
  ImGui::Separator();
  if (menu_entry("Volume")) pending = step::Volume{NEW_VOLUME_LEVEL};
  if (menu_entry("Sleep timer")) pending = step::SleepTimer{NEW_SLEEP_MINUTES};
  if (menu_entry("Wait")) pending = step::Wait{NEW_WAIT_SECONDS};
  if (!channels.empty()) open_channel_submenu(channels, pending);
  if (pending) {
    steps.push_back(std::move(*pending));
    ImGui::CloseCurrentPopup();
  }
}

void open_channel_submenu(const std::vector<ChannelInfo>& channels, std::optional<RoutineStep>& pending) {
  // While the submenu is open BeginMenu leaves its window as the last item,
  // so the entry reports itself to the probe beforehand.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 text = ImGui::CalcTextSize(OPEN_CHANNEL_TEXT.data(), end_of(OPEN_CHANNEL_TEXT));
  ui::probe(OPEN_CHANNEL_TEXT,
            ui::Rect::from_min_size(pos, ImVec2(std::max(text.x, ImGui::GetContentRegionAvail().x), text.y)));
  if (ImGui::BeginMenu(OPEN_CHANNEL_TEXT.data())) {
    channel_picker_list(channels, pending);
    ImGui::EndMenu();
  }
}

}  // namespace lorvey
