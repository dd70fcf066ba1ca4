// The user placeholder of a configured log folder, with each system's
// separators.
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <string>

namespace tessor::platform {
namespace {

TEST(LogFolderName, TheUserPlaceholderOnlyInTheFolderOwnName) {
  const struct {
    const char* szText;
    const char* szSeparators;
    const char* szExpanded;  // nullptr: refused
    const char* szWhy;       // a part of the refusal
  } cases[] = {
      {"/var/tmp/tessor-%u", "/", "/var/tmp/tessor-agent7", nullptr},
      {"/var/tmp/tessor-%u/", "/", "/var/tmp/tessor-agent7/", nullptr},
      {"/var/tmp/%u", "/", "/var/tmp/agent7", nullptr},
      {"/var/tmp/tessor", "/", "/var/tmp/tessor", nullptr},
      {"/var/tmp/100%%-%u-%%u", "/", "/var/tmp/100%-agent7-%u", nullptr},
      {"/var/tmp/a\\%u", "/", "/var/tmp/a\\agent7", nullptr},  // a backslash is a name's on POSIX
      {"D:\\Logs\\Tessor-%u", "\\/", "D:\\Logs\\Tessor-agent7", nullptr},
      {"D:/Logs/Tessor-%u", "\\/", "D:/Logs/Tessor-agent7", nullptr},
      // Above the folder's own name the first user would make a folder that
      // locks everybody else out.
      {"/var/tmp/tessor/%u/log", "/", nullptr, "folder's own name"},
      {"/var/tmp/%u/", "/", "/var/tmp/agent7/", nullptr},
      {"D:\\Logs\\%u\\Tessor", "\\/", nullptr, "folder's own name"},
      {"/var/tmp/tessor-%U", "/", nullptr, "neither u"},
      {"/var/tmp/tessor-%", "/", nullptr, "neither u"},
      {"/var/tmp/50%", "/", nullptr, "write %% for a %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szText);
    char out[64];
    const char* why = ExpandLogFolderName(c.szText, "agent7", c.szSeparators, out, sizeof(out));
    if (c.szExpanded != nullptr) {
      ASSERT_EQ(why, nullptr) << why;
      EXPECT_STREQ(out, c.szExpanded);
    } else {
      ASSERT_NE(why, nullptr);
      EXPECT_NE(std::string(why).find(c.szWhy), std::string::npos) << why;
    }
  }
}

TEST(LogFolderName, AResultThatDoesNotFitIsRefused) {
  char out[16];
  EXPECT_EQ(ExpandLogFolderName("/t/%u", "agent7", "/", out, sizeof(out)), nullptr);
  EXPECT_STREQ(ExpandLogFolderName("/t/%u", "a-user-name-of-twenty", "/", out, sizeof(out)), "the path is too long");
  EXPECT_STREQ(ExpandLogFolderName("/0123456789abcde", "", "/", out, sizeof(out)), "the path is too long");
}

}  // namespace
}  // namespace tessor::platform
