/*
 * Tests reading a chosen file and choosing one through a scripted dialog. Each test works in its
 * own temporary directory, which the fixture creates before it and removes after it. The reading
 * test runs a table of files through ReadSetupFile; the dialog test keeps one SetupFiles object
 * through a cancel, a choice, two overlapping calls, a failing dialog and a stop, in that order,
 * since the stop is final.
 */
#include "app/nativesetup/setup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::nativesetup {
namespace {

// An error that carries no fault yields its message instead, so a failed comparison still shows
// what came back.
std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : err.Message();
}

class SetupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("setupfiles-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

// A dialog that answers the path it was given, or waits for the test.
class ScriptedDialog final : public FileDialog {
 public:
  std::optional<std::string> path;
  std::shared_future<void> hold;
  std::promise<void> entered;
  bool fail = false;
  FileFilter seen;

  errs::Result<std::optional<std::string>> OpenFile(const ctx::Context&, std::string_view,
                                                    const FileFilter& filter) override {
    seen = filter;
    // A default shared_future is not valid, so the dialog answers at once unless a test sets hold.
    // The promise entered can be set only once; a second call with hold still set would throw,
    // which is why the test clears hold after the overlapping calls.
    if (hold.valid()) {
      entered.set_value();
      hold.wait();
    }
    if (fail) return errs::Fail(errs::New("window gone"));
    return path;
  }
};

TEST_F(SetupFilesTest, ReadsOnlyASmallRegularTextFile) {
  const std::string fifo = (dir_ / "fifo.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An empty code marks the case that must succeed. In the UTF-8 case, byte C3 opens a two-byte
  // sequence and 28 is no continuation byte.
  struct Case {
    const char* name;
    std::string path;
    const char* code;
  };
  const Case cases[] = {
      {"at the limit", Write("max.json", std::string(kSetupFileLimit, 'a')), ""},
      {"one byte over", Write("over.json", std::string(kSetupFileLimit + 1, 'a')),
       "setup.file_too_large"},
      {"invalid UTF-8", Write("bad.json", "{\"a\":\"\xC3\x28\"}"), "setup.file_unreadable"},
      {"a FIFO", fifo, "setup.file_unreadable"},
      {"a directory", dir_.string(), "setup.file_unreadable"},
      {"missing", (dir_ / "none.json").string(), "setup.file_unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadSetupFile(c.path);
    if (*c.code == '\0') {
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(read->contents.size(), kSetupFileLimit);
      EXPECT_EQ(read->name, "max.json");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(CodeOf(read.error()), c.code);
    }
  }
}

TEST_F(SetupFilesTest, TheDialogChoosesOneFileAtATime) {
  auto dialog = std::make_shared<ScriptedDialog>();
  SetupFiles files(dialog);
  auto canceled = files.ChooseSetupFile(ctx::Background());
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->canceled);
  EXPECT_EQ(dialog->seen.pattern, "*.json");
  EXPECT_EQ(*jsonx::Encode(*canceled), R"({"canceled":true})");

  dialog->path = Write("kalvento-server-connection.json", R"({"format":"x"})");
  auto chosen = files.ChooseSetupFile(ctx::Background());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*jsonx::Encode(*chosen),
            R"({"canceled":false,"name":"kalvento-server-connection.json",)"
            R"("contents":"{\"format\":\"x\"}"})");

  // A second call while the dialog is open.
  std::promise<void> release;
  dialog->hold = release.get_future().share();
  auto first =
      std::async(std::launch::async, [&] { return files.ChooseSetupFile(ctx::Background()); });
  // Waits until the first call is inside the dialog; without this the second call could come first
  // and open it itself.
  dialog->entered.get_future().wait();
  auto second = files.ChooseSetupFile(ctx::Background());
  ASSERT_FALSE(second);
  EXPECT_EQ(CodeOf(second.error()), "resource.locked");
  release.set_value();
  EXPECT_TRUE(first.get());

  // A window that stops.
  dialog->hold = {};
  dialog->fail = true;
  EXPECT_EQ(CodeOf(files.ChooseSetupFile(ctx::Background()).error()), "internal.unavailable");
  dialog->fail = false;
  files.Stop();
  EXPECT_EQ(CodeOf(files.ChooseSetupFile(ctx::Background()).error()), "internal.unavailable");
}

}  // namespace
}  // namespace kalvento::app::nativesetup
