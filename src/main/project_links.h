#pragma once
// Where the program is published: the status bar's update link and the
// about page's links are built on this address.

#include <string>
#include <string_view>

#include "base/version.h"

namespace lorvey {

inline constexpr std::string_view PROJECT_PAGE = "https://github.com/mervale/lorvey-remote";

// The download page of the newest release.
inline std::string releases_link() { return std::string(PROJECT_PAGE) + "/releases/latest"; }

// The licences file of this version's tag.
inline std::string licences_link() {
  return std::string(PROJECT_PAGE) + "/blob/v" + std::string(OWN_VERSION) + "/THIRD-PARTY-LICENSES.md";
}

}  // namespace lorvey
