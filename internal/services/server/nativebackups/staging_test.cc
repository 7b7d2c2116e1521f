#include "internal/services/server/nativebackups/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/services/server/nativebackups/content_digest.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/write.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::nativebackups {
namespace {

// The key the test stores seal under.
const std::string kStagingKey(32, 'k');

class BackupStagingTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PutRaw(*tenant::Parse("nord"), *store::ParseCollection("settings"), "settings",
           R"({"pharmacy":"Nord"})");
    std::ofstream out(dump_, std::ios::binary);
    store::dump::StreamOutput output(out);
    auto written =
        store::dump::Write(ctx_, &output, st_.get(), {tenant::Platform(), *tenant::Parse("nord")});
    ASSERT_TRUE(written) << written.error().Message();
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  errs::Result<Staged> Stage(const std::string& chosen, std::string_view key = kStagingKey) {
    return StageBackup(ctx_, chosen, folder_, "selected-1", key);
  }
  static std::string CodeOf(const errs::Result<Staged>& r) {
    if (r) return "staged";
    const auto fault = apperr::From(r.error());
    return fault ? std::string(fault->code().String()) : r.error().Message();
  }

  keyvault::fixtures::TempDir root_;
  const std::string dir_ = root_.path();
  const std::string folder_ = dir_ + "/backups";
  const std::string dump_ = dir_ + "/chosen.dump";
};

TEST_F(BackupStagingTest, AChosenDumpIsCopiedPrivatelyAndChecked) {
  auto staged = Stage(dump_);
  ASSERT_TRUE(staged) << staged.error().Message();
  EXPECT_EQ(staged->path, folder_ + "/selected-1.dump");
  EXPECT_EQ(staged->file_name, "chosen.dump");
  EXPECT_EQ(Read(staged->path), Read(dump_));
  EXPECT_EQ(staged->size_bytes, static_cast<std::int64_t>(Read(dump_).size()));
  struct stat st {};
  ASSERT_EQ(::stat(staged->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(staged->manifest.documents, 1);
  // The digest of the rows leaves out the head and the trailer: a fresh
  // export of the same store, taken later, gives it too, and a changed row
  // does not.
  auto fresh = ContentDigestOfStore(ctx_, *st_, staged->manifest.tenants);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(*fresh, staged->content_digest);
  PutRaw(*tenant::Parse("nord"), *store::ParseCollection("settings"), "settings", "{}");
  EXPECT_NE(*ContentDigestOfStore(ctx_, *st_, staged->manifest.tenants), staged->content_digest);
  // Nothing is read from the chosen path once it is staged.
  std::filesystem::remove(dump_);
  EXPECT_TRUE(VerifyStaged(*staged, kStagingKey));
  std::ofstream(staged->path, std::ios::app) << "x";
  EXPECT_TRUE(apperr::HasCode(VerifyStaged(*staged, kStagingKey).error(), "backup.invalid_file"));
}

TEST_F(BackupStagingTest, RefusedFilesLeaveNoCopy) {
  std::string dump = Read(dump_);
  // The trailer's key ids are not covered by the digest: the same rows
  // claimed for another key.
  const std::size_t keys = dump.find("\"keyIds\":[\"") + 11;
  std::string other = dump;
  other.replace(keys, 16, std::string(16, '0'));
  std::string cut = dump.substr(0, dump.size() / 2);
  struct Case {
    const char* name;
    std::string path;
    std::string key;
    std::string code;
  };
  const Case cases[] = {
      {"random bytes", Write("random.dump", "\x13\x37 not a dump\n"), kStagingKey,
       "backup.invalid_file"},
      {"a dump cut short", Write("cut.dump", cut), kStagingKey, "backup.invalid_file"},
      {"an empty file", Write("empty.dump", ""), kStagingKey, "backup.invalid_file"},
      {"a folder", dir_, kStagingKey, "backup.invalid_file"},
      {"no file", dir_ + "/missing.dump", kStagingKey, "backup.invalid_file"},
      {"another key's dump", Write("other.dump", other), kStagingKey, "backup.wrong_key"},
      {"this installation under another key", dump_, std::string(32, 'q'), "backup.wrong_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(Stage(c.path, c.key)), c.code);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/selected-1.dump"));
  }
}

}  // namespace
}  // namespace kalvento::nativebackups
