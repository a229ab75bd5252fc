#include "platform/bus/folder_picker.h"

#include <gio/gio.h>

#include <string>

#include <fmt/format.h>

#include "platform/bus/portal_request.h"
#include "platform/spawn.h"

namespace lorvey {

namespace {

constexpr const char* CHOOSER_INTERFACE = "org.freedesktop.portal.FileChooser";

// The path of the first "file://" URI of a reply's results; nothing for
// other kinds of location.
std::optional<std::string> first_file_path(GVariant* results) {
  const gchar** uris = nullptr;
  if (!g_variant_lookup(results, "uris", "^a&s", &uris)) return std::nullopt;
  std::optional<std::string> path;
  if (uris && uris[0]) {
    if (gchar* local = g_filename_from_uri(uris[0], nullptr, nullptr)) {
      if (local[0] == '/') path = std::string(local);
      g_free(local);
    }
  }
  g_free(uris);
  return path;
}

GVariant* open_file_arguments(std::string_view title, const std::string& token) {
  const std::string title_text(title);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  return g_variant_new("(ssa{sv})", "", title_text.c_str(), &options);
}

}  // namespace

std::optional<PickedFolder> pick_folder_with_portal(std::string_view title) {
  PortalCall call;
  call.interface = CHOOSER_INTERFACE;
  call.method = "OpenFile";
  call.token_kind = "folder";
  call.args = [title](const std::string& token) { return open_file_arguments(title, token); };
  call.call_timeout = PORTAL_PICKER_CALL_TIMEOUT;  // the user takes as long as they like after that
  auto response = portal_request(call);
  if (!response) return std::nullopt;
  PickedFolder out;  // cancelled until the portal says otherwise
  if (response->end == PortalResponse::End::answered && response->code == PortalResponse::DONE) {
    if (auto path = first_file_path(response->results.get())) out = {PickedFolder::Kind::chosen, std::move(*path)};
  }
  return out;
}

std::optional<PickedFolder> pick_folder_with_zenity(std::string_view title) {
  SpawnOptions options;
  options.out = ChildOutput::capture;
  options.err = ChildOutput::discard;
  options.timeout = std::nullopt;  // the user takes as long as they like
  options.capture_cap = 64 * 1024;
  auto run = spawn_program({"zenity", "--file-selection", "--directory", fmt::format("--title={}", title)}, options);
  if (!run) return std::nullopt;
  std::string path = std::move(run->out);
  if (path.ends_with('\n')) path.pop_back();
  // Exit 1 is Cancel; anything but a clean exit with an absolute path is no folder.
  if (run->exit_code != 0 || !path.starts_with('/') || path.find('\0') != std::string::npos)
    return PickedFolder{PickedFolder::Kind::cancelled, {}};
  return PickedFolder{PickedFolder::Kind::chosen, std::move(path)};
}

PickedFolder pick_folder(std::string_view title) {
  if (auto picked = pick_folder_with_portal(title)) return *picked;
  if (auto picked = pick_folder_with_zenity(title)) return *picked;
  return PickedFolder{PickedFolder::Kind::unavailable, {}};
}

}  // namespace lorvey
