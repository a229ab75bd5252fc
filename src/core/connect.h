#pragma once
// Connecting makes one TV the connected TV of the whole program: its device
// record, its channel list, its icons, and the settings that remember it.

#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/command.h"
#include "core/core_handle.h"

namespace lorvey {

// The channels of a /query/apps reply, in reply order; pieces without an id
// attribute or without '>' are skipped.
std::vector<ChannelInfo> parse_apps(std::string_view xml);

// Reads the TV's device record and channels, starts an icon fetcher, writes
// the settings "host" and "wake", and makes it the connected TV. Returns
// ev::Connected, or ev::Status with the device query's sentence and no other
// effect.
Event connect_tv(const CoreHandle& core, std::string_view address, const Sender<Event>& events);

// Thread body: sends one ev::Icon per channel whose icon the TV gives, in
// channel order; a failed icon is skipped, a closed event channel ends it.
void icon_fetcher(Sender<Event> events, CoreHandle core, std::vector<std::string> ids, std::string host);

}  // namespace lorvey
