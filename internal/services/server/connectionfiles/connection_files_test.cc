#include "internal/services/server/connectionfiles/connection_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/apptest/test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"

namespace kalvento::connectionfiles {
namespace {

namespace apptest = ::kalvento::app::apptest;
using window::SaveDialogOptions;
using window::WindowOptions;

const clock::Instant kNow = bootstrap::fixtures::kGenerated + std::chrono::hours(1);

// The bound object over a save dialog the test answers.
struct SaveFixture {
  std::function<errs::Result<std::string>(const ctx::Context&)> dialog;
  int dialogs = 0;
  WindowOptions options;
  std::function<void()> stop;

  SaveFixture() {
    stop = BindConnectionFiles(
        options,
        [this](const ctx::Context& c, const SaveDialogOptions& asked) {
          ++dialogs;
          EXPECT_EQ(asked.default_filename, "kalvento-server-connection.json");
          EXPECT_EQ(asked.filters.size(), 1u);
          return dialog(c);
        },
        [] { return kNow; });
  }
  // SaveConnectionFile through the page's entry: the answer's JSON, or the
  // error's text.
  std::string Save(std::string_view text) {
    auto answered =
        options.bind.back().methods.at(0).call({jsonx::Value::String(std::string(text))});
    return answered ? *answered : "error " + answered.error().Message();
  }
};

TEST(WindowConnectionFilesTest, SavesAValidDocumentWhereTheAdministratorChose) {
  apptest::TempDir dir;
  const std::string document = bootstrap::fixtures::ConnectionDocument(false);
  SaveFixture f;
  ASSERT_EQ(f.options.bind.size(), 1u);
  EXPECT_EQ(f.options.bind[0].package, "nativeconnection");
  EXPECT_EQ(f.options.bind[0].type, "ConnectionFiles");
  f.dialog = [&](const ctx::Context&) -> errs::Result<std::string> {
    return dir.Join("server.json");
  };
  EXPECT_EQ(f.Save(document), "error internal.unavailable") << "the window has not started";
  EXPECT_EQ(f.dialogs, 0);

  f.options.on_startup(ctx::Background());
  EXPECT_EQ(f.Save("{\"format\":\"kalvento-server-connection\"}"),
            "error request.invalid_parameter");
  EXPECT_EQ(f.Save(document), R"({"canceled":false})");
  EXPECT_EQ(apptest::Slurp(dir.Join("server.json")), document);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("server.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(apptest::DirectoryNames(dir.path()), std::vector<std::string>{"server.json"});

  f.dialog = [](const ctx::Context&) -> errs::Result<std::string> { return std::string(); };
  EXPECT_EQ(f.Save(document), R"({"canceled":true})");
  f.dialog = [](const ctx::Context&) -> errs::Result<std::string> {
    return errs::Fail(errs::New("no display"));
  };
  EXPECT_EQ(f.Save(document), "error internal.unavailable");
  f.dialog = [&](const ctx::Context&) -> errs::Result<std::string> {
    return dir.Join("missing/server.json");
  };
  EXPECT_EQ(f.Save(document), "error internal.unavailable");
  EXPECT_EQ(f.dialogs, 4) << "the invalid text never reached the dialog";

  f.options.on_shutdown(ctx::Background());
  EXPECT_EQ(f.Save(document), "error internal.unavailable");
  f.stop();  // again: nothing changes
  EXPECT_EQ(f.dialogs, 4);
}

TEST(WindowConnectionFilesTest, ASecondSaveWhileTheDialogIsOpenIsLocked) {
  apptest::TempDir dir;
  const std::string document = bootstrap::fixtures::ConnectionDocument(true);
  SaveFixture f;
  std::promise<void> opened;
  std::promise<std::string> chosen;
  std::shared_future<std::string> chosen_path = chosen.get_future().share();
  f.dialog = [&](const ctx::Context&) -> errs::Result<std::string> {
    opened.set_value();
    return chosen_path.get();
  };
  f.options.on_startup(ctx::Background());
  auto first = std::async(std::launch::async, [&] { return f.Save(document); });
  opened.get_future().wait();
  EXPECT_EQ(f.Save(document), "error resource.locked");
  chosen.set_value(dir.Join("a.json"));
  EXPECT_EQ(first.get(), R"({"canceled":false})");
}

TEST(WindowConnectionFilesTest, AShutDownDuringTheDialogWritesNothing) {
  apptest::TempDir dir;
  SaveFixture f;
  f.options.on_startup(ctx::Background());
  f.dialog = [&](const ctx::Context& c) -> errs::Result<std::string> {
    f.options.on_shutdown(ctx::Background());
    EXPECT_TRUE(c.Done());
    return dir.Join("late.json");
  };
  EXPECT_EQ(f.Save(bootstrap::fixtures::ConnectionDocument(false)), "error internal.unavailable");
  EXPECT_TRUE(apptest::DirectoryNames(dir.path()).empty());
}

TEST(WindowConnectionFilesTest, TheErrorsThePageSees) {
  struct Case {
    const char* name;
    errs::Error err;
    std::string text;
  };
  const Case cases[] = {
      {"locked", apperr::New("resource.locked"), "resource.locked"},
      {"conflict wrapped", errs::Errorf("save: %w", apperr::New("resource.conflict")),
       "resource.conflict"},
      {"invalid", apperr::New("request.invalid_parameter"), "request.invalid_parameter"},
      {"another fault", apperr::New("auth.required"), "internal.unavailable"},
      {"a plain error", errs::New("disk full"), "internal.unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerConnectionFileError(c.err).Message(), c.text);
  }
  EXPECT_FALSE(ServerConnectionFileError(errs::Error()));
}

}  // namespace
}  // namespace kalvento::connectionfiles
