#include "internal/services/server/serverbackups/backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::serverbackups {
namespace {

const clock::Instant kAt = *clock::ParseRFC3339("2026-03-02T09:15:42.123456789Z");

TEST(BackupIDTest, TheIdNamesItsCreationTime) {
  const std::string hex(32, 'f');
  const std::string id = BackupID(kAt, hex);
  EXPECT_EQ(id, "manual-20260302T091542.123456789Z-" + hex);
  EXPECT_EQ(ParseBackupID(id), kAt);
  EXPECT_EQ(ParseBackupID(BackupID(*clock::ParseRFC3339("2026-03-02T09:15:42Z"), hex)),
            *clock::ParseRFC3339("2026-03-02T09:15:42Z"));
  const std::string refused[] = {
      "manual-20260302T091542.123456789Z-" + std::string(32, 'F'),
      "manual-20260302T091542.123456789Z-" + std::string(31, 'f'),
      "manual-20260230T091542.123456789Z-" + hex,
      "manual-20260302T251542.123456789Z-" + hex,
      "manual-20260302T091542.12345678Z-" + hex + "f",
      "daily-20260302T091542.123456789Z-" + hex,
      "manual-2026030xT091542.123456789Z-" + hex,
      // Days no instant holds.
      "manual-99991231T235959.999999999Z-" + hex,
      "manual-16000101T000000.000000000Z-" + hex,
  };
  for (const std::string& id_text : refused) {
    SCOPED_TRACE(id_text);
    EXPECT_FALSE(ParseBackupID(id_text));
  }
}

class ServerBackupsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::chmod(dir_.c_str(), 0700);
    PutRaw(tenant::Platform(), Settings(), "server-management", R"({"version":1})");
    PutRaw(*tenant::Parse("nord"), Settings(), "settings", "{}");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    LayeredStoreTest::TearDown();
  }
  static store::Collection Settings() { return *store::ParseCollection("settings"); }

  Manual Backups(ScopesFunc scopes = nullptr) {
    if (!scopes) {
      scopes = [](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
        return std::vector<tenant::ID>{tenant::Platform(), *tenant::Parse("nord")};
      };
    }
    return Manual(
        st_, folder_, std::move(scopes), [this] { return now_; },
        [](std::size_t n) { return ossl::RandomBytes(n); }, keys_);
  }

  std::vector<std::string> FilesIn() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder_)) return names;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string dir_ = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-backups-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  const std::string folder_ = dir_ + "/backups";
  clock::Instant now_ = kAt;
  const std::shared_ptr<const store::dump::Keys> keys_ =
      *store::dump::Keys::FromMasterKey(std::string(32, 'k'));
};

TEST_F(ServerBackupsTest, WithoutAFolderThereAreNone) {
  auto listed = Backups().List(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(ServerBackupsTest, ABackupIsAPrivateDumpOfTheScopes) {
  Manual backups = Backups();
  auto made = backups.Create(ctx_);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(made->id.starts_with("manual-20260302T091542.123456789Z-")) << made->id;
  EXPECT_EQ(made->created_at, kAt);
  const std::string path = folder_ + "/" + made->id + ".dump";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(made->size_bytes, st.st_size);
  // Sealed with the installation's mac, which it verifies under.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(R"(,"mac":")"), std::string::npos);
  std::istringstream text(bytes);
  store::dump::StreamInput input(text);
  auto manifest = store::dump::Inspect(&input, keys_.get());
  ASSERT_TRUE(manifest) << manifest.error().Message();
  EXPECT_EQ(manifest->tenants,
            (std::vector<tenant::ID>{tenant::Platform(), *tenant::Parse("nord")}));
  EXPECT_EQ(manifest->documents, 2);

  // Newest first; files of other names and files that are not private do
  // not count.
  now_ = kAt + std::chrono::seconds(1);
  auto newer = backups.Create(ctx_);
  ASSERT_TRUE(newer) << newer.error().Message();
  std::ofstream(folder_ + "/notes.dump") << "x";
  const std::string open_file =
      folder_ + "/manual-20260303T000000.000000000Z-" + std::string(32, 'a') + ".dump";
  std::ofstream(open_file) << "x";
  ::chmod(open_file.c_str(), 0644);
  auto listed = backups.List(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], *newer);
  EXPECT_EQ((*listed)[1], *made);
}

TEST_F(ServerBackupsTest, AtMostAHundredAreListed) {
  std::filesystem::create_directories(folder_);
  ::chmod(folder_.c_str(), 0700);
  for (int i = 0; i < 105; ++i) {
    const std::string id = BackupID(kAt + std::chrono::seconds(i), std::string(32, 'b'));
    const std::string path = folder_ + "/" + id + ".dump";
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), 0600);
  }
  auto listed = Backups().List(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->front().created_at, kAt + std::chrono::seconds(104));
  EXPECT_EQ(listed->back().created_at, kAt + std::chrono::seconds(5));
}

TEST_F(ServerBackupsTest, OneBackupAtATimeAndNoFileOfAFailedOne) {
  std::latch inside(1);
  std::latch go_on(1);
  Manual backups = Backups([&](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
    inside.count_down();
    go_on.wait();
    return errs::Fail(errs::New("the binding cannot be read"));
  });
  errs::Result<Backup> first = errs::Fail(errs::New("not run"));
  std::jthread writer([&] { first = backups.Create(ctx_); });
  inside.wait();
  auto second = backups.Create(ctx_);
  ASSERT_FALSE(second);
  EXPECT_TRUE(apperr::HasCode(second.error(), "resource.conflict"));
  go_on.count_down();
  writer.join();
  ASSERT_FALSE(first);
  EXPECT_TRUE(apperr::HasCode(first.error(), "internal.unavailable"));
  EXPECT_TRUE(FilesIn().empty());
}

}  // namespace
}  // namespace kalvento::serverbackups
