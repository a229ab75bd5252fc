#pragma once
// Connecting makes one TV the connected TV of the whole program: its device
// record, its channel list, its icons, and the settings that remember it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "tv/command.h"
#include "tv/core_handle.h"

namespace lorvey {

// The channels of a /query/apps reply, in reply order; pieces without an id
// attribute or without '>' are skipped.
std::vector<ChannelInfo> parse_apps(std::string_view xml);

// Reads the TV's device record and channels, writes the settings "host"
// and "wake" (a failed save is carried in the answer), and makes it the
// connected TV. Returns ev::Connected, whose
// sending (send_answer) starts the icon fetcher, or ev::Status with the
// device query's sentence and no other effect.
Event connect_tv(const CoreHandle& core, std::string_view address);

// Sends a command thread's answer and asks for a repaint; after an
// ev::Connected, starts the icon fetcher of that connection, so none of its
// icons can reach the window ahead of the Connected that empties the grid.
// A failure (ev::Status) is marked with its command's `source`: a refusal
// (403) of the connected TV makes it limited, one of an action taken from
// the tray goes to the tray to tell, and the window shows it unless the
// tray alone asked. False when the window's receiver is gone.
bool send_answer(const CoreHandle& core, const Sender<Event>& events, Event event, const CommandSource& source = {});

// The window keeps every icon of the connection; a TV that answers each
// icon with megabytes cannot make it keep more than this in all.
inline constexpr std::size_t ICON_BYTES_BUDGET = 32u << 20;

// Thread body: sends one ev::Icon per channel whose icon the TV gives, in
// channel order; a failed icon is skipped, a closed event channel ends it,
// and so does the icons' total reaching `budget`: the icon that would pass
// it, and those after it, are not sent.
void icon_fetcher(Sender<Event> events, CoreHandle core, std::vector<std::string> ids, std::string host,
                  std::size_t budget = ICON_BYTES_BUDGET);

}  // namespace lorvey
