/*
 * Checks the startup notice through a string stream and a capturing hook, and the console test
 * through real files of differing kinds.
 */
#include "internal/platform/logfile/startup_notice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace kalvento::logfile {
namespace {

TEST(StartupNoticeTest, NoticeIsBilingualThenTheError) {
  std::ostringstream out;
  std::string hooked;
  ReportStartupFailure(
      &out, [&](const std::string& text) { hooked = text; }, errs::New("boom"));
  const std::string want =
      "Kalvento konnte nicht gestartet werden.\nKalvento could not be started.\n\nboom";
  EXPECT_EQ(out.str(), want + "\n");
  EXPECT_EQ(hooked, want);

  std::ostringstream silent;
  // An empty error returns before the stream or the hook is touched; hooked still holds the first
  // call's text, so a stray call would show as "called".
  ReportStartupFailure(
      &silent, [&](const std::string&) { hooked = "called"; }, errs::Error());
  EXPECT_EQ(silent.str(), "");
  EXPECT_EQ(hooked, want);
}

TEST(StartupNoticeTest, NullDeviceAndFilesAreNoConsole) {
  EXPECT_FALSE(ConsoleAttached(nullptr));
  std::FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  EXPECT_FALSE(ConsoleAttached(null));
  std::fclose(null);
  // A temporary file fails the character device check itself, while /dev/null passes that and is
  // refused by its device number.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(ConsoleAttached(file));
  std::fclose(file);
  // Another character device is a console.
  if (std::FILE* zero = std::fopen("/dev/zero", "r")) {
    EXPECT_TRUE(ConsoleAttached(zero));
    std::fclose(zero);
  }
}

}  // namespace
}  // namespace kalvento::logfile
