#include "internal/services/server/serverbackups/daily.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::serverbackups {
namespace {

class DailyBackupTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PutRaw(*tenant::Parse("nord"), *store::ParseCollection("settings"), "settings", "{}");
  }

  Daily Export(bool private_installation) {
    return Daily({.store = st_.get(),
                  .folder = folder_,
                  .scopes = [this](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
                    if (!bound_) return std::vector<tenant::ID>{tenant::Platform()};
                    return std::vector<tenant::ID>{tenant::Platform(), *tenant::Parse("nord")};
                  },
                  .zone = *clock::LoadZone("Europe/Berlin"),
                  .keys = keys_,
                  .now = [this] { return now_; },
                  .private_installation = private_installation,
                  .log = logx::Logger(capture_)});
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  keyvault::fixtures::TempDir root_;
  const std::string dir_ = root_.path();
  const std::string folder_ = dir_ + "/backups";
  clock::Instant now_ = *clock::ParseRFC3339("2026-03-02T10:00:00Z");
  // Whether the server is bound to its pharmacy yet.
  bool bound_ = true;
  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
  const std::shared_ptr<const store::dump::Keys> keys_ =
      *store::dump::Keys::FromMasterKey(std::string(32, 'k'));
};

TEST_F(DailyBackupTest, OnlyTheNewestThirtyAreKept) {
  std::filesystem::create_directories(folder_);
  ::chmod(folder_.c_str(), 0700);
  for (int day = 1; day <= 30; ++day) {
    const std::string name =
        "daily-2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".dump";
    std::ofstream(folder_ + "/" + name) << "x";
  }
  std::ofstream(folder_ + "/daily-notes.dump") << "x";
  auto written = Export(/*private_installation=*/true).Pass(ctx_);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(written->value_or(""), "daily-2026-03-02.dump");
  const std::vector<std::string> files = Files();
  EXPECT_EQ(files.size(), 31u);
  EXPECT_EQ(std::count(files.begin(), files.end(), "daily-2026-01-01.dump"), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "daily-notes.dump"), 1);
  EXPECT_NE(capture_->Lines()[0].find("2 scopes, 1 documents"), std::string::npos)
      << capture_->Lines()[0];
}

TEST_F(DailyBackupTest, ASharedInstallationWritesItsExportForItsOwnerOnly) {
  auto written = Export(/*private_installation=*/false).Pass(ctx_);
  ASSERT_TRUE(written) << written.error().Message();
  const std::string path = folder_ + "/daily-2026-03-02.dump";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Sealed with the installation's mac, which it verifies under.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(R"(,"mac":")"), std::string::npos);
  std::istringstream text(bytes);
  store::dump::StreamInput input(text);
  auto manifest = store::dump::Inspect(&input, keys_.get());
  ASSERT_TRUE(manifest) << manifest.error().Message();
  EXPECT_EQ(manifest->documents, 1);
  // The same pharmacy day is not written again.
  now_ += std::chrono::hours(5);
  auto again = Export(false).Pass(ctx_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(Files(), std::vector<std::string>{"daily-2026-03-02.dump"});
}

// The day's export of a server not yet bound holds the platform alone; once
// the server is bound the same day is exported again with its pharmacy,
// replacing the first, and then not again.
TEST_F(DailyBackupTest, ADayExportedBeforeTheBindingIsExportedAgainWithThePharmacy) {
  for (const bool private_installation : {true, false}) {
    SCOPED_TRACE(private_installation ? "private" : "shared");
    std::filesystem::remove_all(folder_);
    bound_ = false;
    const std::string path = folder_ + "/daily-2026-03-02.dump";
    const auto scopes_written = [&] {
      std::ifstream in(path, std::ios::binary);
      store::dump::StreamInput input(in);
      auto manifest = store::dump::Inspect(&input);
      EXPECT_TRUE(manifest) << manifest.error().Message();
      return manifest ? manifest->tenants.size() : 0u;
    };
    ASSERT_TRUE(Export(private_installation).Pass(ctx_));
    EXPECT_EQ(scopes_written(), 1u);
    auto unchanged = Export(private_installation).Pass(ctx_);
    ASSERT_TRUE(unchanged) << unchanged.error().Message();
    EXPECT_FALSE(unchanged->has_value());

    bound_ = true;
    auto again = Export(private_installation).Pass(ctx_);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->value_or(""), "daily-2026-03-02.dump");
    EXPECT_EQ(scopes_written(), 2u);
    EXPECT_EQ(Files(), std::vector<std::string>{"daily-2026-03-02.dump"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto done = Export(private_installation).Pass(ctx_);
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_FALSE(done->has_value());
  }
}

}  // namespace
}  // namespace kalvento::serverbackups
