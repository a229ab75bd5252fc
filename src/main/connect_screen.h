#pragma once
// The main column while no TV is chosen: a search in progress, the TVs that
// answered, or a checklist with the ways out (search again, enter an
// address, wake the TV used last); and the IP row, an address field with a
// Connect button, also shown under the status bar once a TV is chosen.
// draw_connect_screen (main/panels.h) is the entry point.

#include <array>
#include <string_view>
#include <utility>

#include "main/app_state.h"

namespace lorvey {

inline constexpr std::string_view LOOKING_TEXT = "Looking for your TV\u2026";
inline constexpr std::string_view SEARCH_HINT_TEXT =
    "Make sure the TV is turned on and connected to the same Wi-Fi as this computer.";
inline constexpr std::string_view CHOOSE_TV_TEXT = "Choose your TV";
inline constexpr std::string_view NOT_LISTED_TEXT = "Not listed? Enter its IP address";
inline constexpr std::string_view COULDNT_REACH_TEXT = "Couldn't reach your TV";
inline constexpr std::string_view NO_TV_FOUND_TEXT = "No Roku TV found";
inline constexpr std::string_view CHECK_THESE_TEXT = "Check these, then search again:";
inline constexpr std::string_view PUBLIC_NETWORK_TEXT =
    "Your firewall treats this network as public, which hides other devices. If this is your "
    "home network, put it in a trusted zone of the firewall.";
inline constexpr std::string_view SEARCH_AGAIN_TEXT = "Search again";
inline constexpr std::string_view ENTER_IP_TEXT = "Enter IP address";
inline constexpr std::string_view WAKE_TEXT = "Wake the TV I used last";
inline constexpr std::string_view WAKE_HOVER_TEXT = "Turns on the TV that was connected last, if it's asleep";
inline constexpr std::string_view IP_FIELD_HINT = "TV's IP address, e.g. 192.168.1.50";
inline constexpr std::string_view IP_WHERE_TEXT = "Find it on the TV: Settings > Network > About.";
inline constexpr std::string_view CONNECT_TEXT = "Connect";

// Number and text of each item of the nothing-found checklist.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CONNECT_CHECKLIST = {{
    {"1", "The TV is turned on."},
    {"2", "The TV and this computer are on the same Wi-Fi or home network (not a guest network)."},
    {"3",
     "No firewall on this computer keeps Lorvey Remote off the network: if one is on, it lets "
     "your home network in."},
    {"4",
     "On the TV: Settings > System > Advanced system settings > Control by mobile apps > "
     "Network access: Enabled."},
}};

// Opens the IP row with the keyboard in its field, so the first characters
// typed land there.
void open_ip_entry(ConnectionView& connection);
// The IP row: the address field with its button, then where to find the
// address.
void draw_ip_hint(AppState& app);
// The address field and Connect; sends Connect with the trimmed text.
void draw_ip_entry(AppState& app);

}  // namespace lorvey
