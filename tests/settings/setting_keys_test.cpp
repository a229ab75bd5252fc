#include "settings/setting_keys.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings_fixture.h"

namespace lorvey {
namespace {

using test::put;
using test::Scene;
using test::slurp;

TEST(SettingKeys, KeysAreDistinct) {
  std::set<std::string_view> keys{setting::ROUTINES.key};
  for (const auto& flag : setting::FLAGS) EXPECT_TRUE(keys.insert(flag.key).second) << flag.key;
  for (const auto& text : setting::TEXTS) EXPECT_TRUE(keys.insert(text.key).second) << text.key;
}

// A flag is stored as the word "on" or "off"; only the word that is not its
// default moves it, so a file an older or newer version left reads as the
// default.
TEST(SettingKeys, FlagsReadTheirDefaultUnlessTheOtherWordIsStored) {
  for (const auto& flag : setting::FLAGS) {
    SCOPED_TRACE(flag.key);
    const Scene s;
    const auto file = s.folder() / std::string(flag.key);
    EXPECT_EQ(read(flag), flag.fallback);

    EXPECT_TRUE(write(flag, !flag.fallback).ok());
    EXPECT_EQ(slurp(file), flag.fallback ? "off" : "on");
    EXPECT_EQ(read(flag), !flag.fallback);
    EXPECT_TRUE(write(flag, flag.fallback).ok());
    EXPECT_EQ(slurp(file), flag.fallback ? "on" : "off");
    EXPECT_EQ(read(flag), flag.fallback);

    put(file, flag.fallback ? " off\n" : "on\r\n");  // trimmed like every value
    EXPECT_EQ(read(flag), !flag.fallback);
    for (const char* other : {"ON", "OFF", "yes", "no", "1", "0", ""}) {
      put(file, other);
      EXPECT_EQ(read(flag), flag.fallback) << '"' << other << '"';
    }
  }
}

TEST(SettingKeys, TextsReadTheirDefaultWhenAbsentBlankOrUnreadable) {
  for (const auto& text : setting::TEXTS) {
    SCOPED_TRACE(text.key);
    const Scene s;
    const auto file = s.folder() / std::string(text.key);
    EXPECT_EQ(read(text), text.fallback);

    EXPECT_TRUE(write(text, "  192.168.1.50\n").ok());
    EXPECT_EQ(slurp(file), "  192.168.1.50\n");  // stored as given
    EXPECT_EQ(read(text), "192.168.1.50");
    EXPECT_EQ(read_checked(text).value, "192.168.1.50");

    for (const char* unreadable : {" \n\t", "\xFF\xFE"}) {
      put(file, unreadable);
      EXPECT_EQ(read(text), text.fallback);
    }
    EXPECT_TRUE(read_checked(text).failure) << "not UTF-8 says why";
  }
}

}  // namespace
}  // namespace lorvey
