/*
 * Runs ImGui frames with no window or GPU, so that a test can script input and look at the result.
 * The constructor creates a context of its own and installs the fonts, animations, viewport and
 * probe as the current ones; the destructor takes them down and brings the previous context back.
 * Input calls only change ImGui's input state, and run_frame(), which every stepping, clicking and
 * hovering call goes through, lets the UI see it. Widgets are found by name in what the probe
 * recorded in the latest frame, so a lookup needs a frame to have run.
 */
#include "platform/ui/headless.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <string>

#include "platform/ui/imgui_version.h"

namespace lorvey::ui {

ImTextureID FakeTextureBackend::upload(const RgbaImage& image) {
  if (image.empty()) return nullptr;
  const std::size_t bytes = image.pixels.size();
  // Ids start at 1 and are not reused, so null never names a live texture and a stale id can't hit
  // a newer one.
  sizes_[next_] = bytes;
  live_bytes_ += bytes;
  peak_bytes_ = std::max(peak_bytes_, live_bytes_);
  ++uploaded_;
  return reinterpret_cast<ImTextureID>(next_++);
}

void FakeTextureBackend::destroy(ImTextureID texture) {
  auto it = sizes_.find(reinterpret_cast<std::intptr_t>(texture));
  // An unknown id, or one already destroyed, changes no counter.
  if (it == sizes_.end()) return;
  live_bytes_ -= it->second;
  sizes_.erase(it);
}

HeadlessHarness::HeadlessHarness() : HeadlessHarness(Options{}) {}

HeadlessHarness::HeadlessHarness(Options options)
    : options_(options),
      clock_(options.start_time),
      last_time_(options.start_time),
      animations_(clock_, &viewport_.scheduler) {
  previous_context_ = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // tests write no files
  io.LogFilename = nullptr;
  io.DisplaySize = options_.display;
  io.ConfigInputTextCursorBlink = false;
  // The GLFW backend indexes KeysDown by GLFW key codes; so do we.
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;

  // Installed into the context made current above, and before the first frame, since ImGui needs a
  // built atlas by then. At scale 1 points and pixels are the same.
  fonts_.install(options_.system_fonts ? system_fonts() : FontSource{}, 1.0f);
  images_ = std::make_unique<ImageCache>(textures_, &viewport_.scheduler, options_.image_limits, options_.image_budget);
  viewport_.state_value.inner_size = options_.display;
  viewport_.state_value.focused = true;
  viewport_.state_value.minimised = false;
  scoped_animations_ = std::make_unique<ScopedAnimations>(animations_);
  scoped_viewport_ = std::make_unique<ScopedViewport>(viewport_);
  scoped_probe_ = std::make_unique<ScopedProbe>(probe_);
  scoped_fonts_ = std::make_unique<ScopedFonts>(fonts_);
}

HeadlessHarness::~HeadlessHarness() {
  // The reverse of the order they were installed in, while the objects they refer to still exist.
  scoped_fonts_.reset();
  scoped_probe_.reset();
  scoped_viewport_.reset();
  scoped_animations_.reset();
  ImGui::SetCurrentContext(context_);
  images_.reset();  // its textures are fake; no GL needed
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_context_);
}

ImGuiIO& HeadlessHarness::io() {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetIO();
}

void HeadlessHarness::run_frame() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  const double now = clock_.now();
  // ImGui wants time to pass between frames; our animations read the clock.
  io.DeltaTime = static_cast<float>(std::max(now - last_time_, 1e-4));
  // With the clock unmoved the next frame gets 0.0001 s; after advance(0.5) one frame gets 0.5 s
  // and the following one 0.0001 s again.
  last_time_ = now;
  io.DisplaySize = options_.display;
  auto down = [&](int k) { return io.KeysDown[k]; };
  // Derived from the key array every frame: holding a Ctrl key down is enough for a shortcut, and
  // a modifier set directly through io() is overwritten here.
  io.KeyCtrl = down(GLFW_KEY_LEFT_CONTROL) || down(GLFW_KEY_RIGHT_CONTROL);
  io.KeyShift = down(GLFW_KEY_LEFT_SHIFT) || down(GLFW_KEY_RIGHT_SHIFT);
  io.KeyAlt = down(GLFW_KEY_LEFT_ALT) || down(GLFW_KEY_RIGHT_ALT);
  io.KeySuper = down(GLFW_KEY_LEFT_SUPER) || down(GLFW_KEY_RIGHT_SUPER);

  // All three come before the UI runs: it records into the probe, reads this frame's animations
  // and can draw images whose decoding finished since the last frame.
  probe_.begin_frame();
  animations_.begin_frame();
  images_->upload_ready();
  ImGui::NewFrame();
  if (options_.in_window) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(options_.display);
    ImGui::Begin("##harness", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
  }
  if (ui_) ui_();
  if (options_.in_window) ImGui::End();
  ImGui::Render();
  ++frames_;
}

void HeadlessHarness::step(int n) {
  for (int i = 0; i < n; ++i) run_frame();
}

void HeadlessHarness::frame(std::function<void()> ui) {
  ui_ = std::move(ui);
  run_frame();
}

void HeadlessHarness::move_mouse(ImVec2 pos) { io().MousePos = pos; }
void HeadlessHarness::mouse_down(int button) {
  // ImGui's array has five buttons, and its key array below 512 entries; an index outside them is
  // ignored.
  if (button >= 0 && button < 5) io().MouseDown[button] = true;
}
void HeadlessHarness::mouse_up(int button) {
  if (button >= 0 && button < 5) io().MouseDown[button] = false;
}
void HeadlessHarness::key_down(int key) {
  if (key >= 0 && key < 512) io().KeysDown[key] = true;
}
void HeadlessHarness::key_up(int key) {
  if (key >= 0 && key < 512) io().KeysDown[key] = false;
}
void HeadlessHarness::type_text(std::string_view utf8) {
  // Copied because ImGui reads up to a terminating zero, which a view needn't have.
  std::string text(utf8);
  io().AddInputCharactersUTF8(text.c_str());
}

bool HeadlessHarness::hover(std::string_view name, int index) {
  // Nothing is recorded before the first frame, so one is run to fill the probe.
  if (frames_ == 0) run_frame();
  auto w = probe_.find(name, index);
  if (!w) return false;
  move_mouse(w->rect.center());
  run_frame();
  return true;
}

// Takes three frames, or four on a fresh harness. True means that the widget was found, not that
// it reacted: a button outside 0 to 4 still returns true.
bool HeadlessHarness::click(std::string_view name, int index, int button) {
  if (frames_ == 0) run_frame();
  auto w = probe_.find(name, index);
  if (!w) return false;
  move_mouse(w->rect.center());
  run_frame();  // hover first: ImGui takes a press only on a hovered item
  mouse_down(button);
  run_frame();
  // Released in a frame of its own, because ImGui compares the button's state between frames and
  // would miss a press undone before the next one.
  mouse_up(button);
  run_frame();
  return true;
}

void HeadlessHarness::press_key(int key) {
  key_down(key);
  run_frame();
  key_up(key);
  run_frame();
}

// Null until a frame has been rendered. The data belongs to the context and holds only until the
// next frame begins.
ImDrawData* HeadlessHarness::draw_data() {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetDrawData();
}

}  // namespace lorvey::ui
