#pragma once
// Opens a web link in the user's browser: the desktop portal's OpenURI
// first (it works inside sandboxes and respects the desktop's choice), then
// xdg-open, started without a shell.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lorvey {

// How long the portal may take to take the link before xdg-open is tried.
inline constexpr std::chrono::milliseconds PORTAL_OPEN_TIMEOUT{2000};
// How long it may then take to answer (it may be asking the user which
// program to use); after that the link counts as taken.
inline constexpr std::chrono::milliseconds PORTAL_ANSWER_TIMEOUT{5000};

// True for an http:// or https:// link (scheme in any case) with something
// after the "//" and no white space or control bytes.
bool is_web_link(std::string_view uri);

// Blocks for some seconds at most (the portal's answer, or xdg-open): call
// it off the window's thread. Links
// other than web links are refused without starting anything.
Result<void> open_uri(std::string_view uri);

// open_uri on a thread of its own; the outcome is dropped.
void open_uri_in_background(std::string uri);

}  // namespace lorvey
