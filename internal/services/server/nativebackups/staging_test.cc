#include "internal/services/server/nativebackups/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/server/nativebackups/content_digest.h"
#include "internal/services/server/nativebackups/edits_test_support.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/dump/write.h"
#include "internal/store/storetest/integration/stack.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::nativebackups {
namespace {

using fixtures::Exchange;
using fixtures::Find;
using fixtures::Lines;
using fixtures::Mac;
using fixtures::Member;
using fixtures::Retrailed;
using fixtures::WithMember;

// The key the test stores seal under.
const std::string kStagingKey(32, 'k');

// A dump written by the writer before trailers carried a mac, under
// kStagingKey: the platform's settings; in "nord" two orders and a staff
// member (sealed, with lookups), a product (plain) and three protocol
// entries, of "order-1", "order-2" and "order-1" again.
const std::string kPreviousVersion = KV_BACKUP_TESTDATA "/previous-version.dump";

class BackupStagingTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const tenant::ID nord = *tenant::Parse("nord");
    PutRaw(nord, *store::ParseCollection("settings"), "settings", R"({"pharmacy":"Nord"})");
    for (const char* id : {"order-1", "order-2"}) {
      PutRaw(nord, *store::ParseCollection("order-cache"), id,
             std::string(R"({"order":")") + id + "\"}");
    }
    ASSERT_TRUE(st_->Journal().Append(ctx_, nord, "order-1", R"({"event":"weighed"})"));
    ASSERT_TRUE(st_->Journal().Append(ctx_, nord, "order-2", R"({"event":"weighed"})"));
    // Written as the server writes its backups, with the installation's keys.
    auto keys = store::dump::Keys::FromMasterKey(kStagingKey);
    ASSERT_TRUE(keys) << keys.error().Message();
    std::ofstream out(dump_, std::ios::binary);
    store::dump::StreamOutput output(out);
    auto written = store::dump::Write(ctx_, &output, st_.get(), {tenant::Platform(), nord},
                                      clock::Now, keys->get());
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

// Someone who can write the file but has not the key edits it and computes
// the digest of the trailer again: the mac gives it away, before anything
// of the restore begins; and so does its absence when the mac is removed,
// whether the head still promises one or is changed back to the earlier
// format.
TEST_F(BackupStagingTest, AFileEditedWithoutTheKeyIsRefused) {
  const std::vector<std::string> written = Lines(Read(dump_));
  const std::size_t first =
      Find(written, R"({"t":"doc","collection":"order-cache","id":"order-1")");
  const std::size_t second = first + 1;
  ASSERT_TRUE(
      written[second].starts_with(R"({"t":"doc","collection":"order-cache","id":"order-2")"));
  // Untouched but for the trailer written again, the file stages.
  EXPECT_EQ(CodeOf(Stage(Write("same.dump", Retrailed(written)))), "staged");
  ::unlink((folder_ + "/selected-1.dump").c_str());

  std::vector<std::string> removed = written;
  removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(second));
  std::vector<std::string> swapped = written;
  Exchange(swapped, first, second, "payload");
  std::vector<std::string> renamed = written;
  renamed[second] = WithMember(renamed[second], "id", R"("order-9")");
  // The head said format 2 when the file was written.
  ASSERT_EQ(Member(written[0], "format"), "2");
  const auto earlier = [](std::vector<std::string> lines) {
    lines[0] = WithMember(lines[0], "format", "1");
    return lines;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Mac mac;
    // Whether the file, read without the key, matches its own record.
    bool whole_without_key;
  };
  const Case cases[] = {
      {"a document's line removed", removed, Mac::kKept, true},
      {"two documents' sealed payloads exchanged", swapped, Mac::kKept, true},
      {"a document's id changed", renamed, Mac::kKept, true},
      {"the mac removed", written, Mac::kRemoved, false},
      {"the mac removed, a document's line removed", removed, Mac::kRemoved, false},
      {"the mac removed, two sealed payloads exchanged", swapped, Mac::kRemoved, false},
      {"the mac removed, the earlier format named", earlier(written), Mac::kRemoved, true},
      {"the mac removed, the earlier format named, a document's line removed", earlier(removed),
       Mac::kRemoved, true},
      {"the mac removed, the earlier format named, two sealed payloads exchanged", earlier(swapped),
       Mac::kRemoved, true},
      {"the mac kept, the earlier format named", earlier(written), Mac::kKept, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("edited.dump", Retrailed(c.lines, c.mac));
    {
      std::ifstream in(path, std::ios::binary);
      store::dump::StreamInput input(in);
      EXPECT_EQ(store::dump::Inspect(&input).has_value(), c.whole_without_key);
    }
    EXPECT_EQ(CodeOf(Stage(path)), "backup.invalid_file");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/selected-1.dump"));
  }
}

// A backup of the previous version, whose trailer carries no mac, cannot
// show that nothing was left out of it or exchanged in it: it is refused
// when chosen, with the risk named in the log, and nothing is copied.
TEST_F(BackupStagingTest, ABackupOfThePreviousVersionWithoutAMacIsRefused) {
  const std::string fixture = Read(kPreviousVersion);
  ASSERT_EQ(fixture.find(R"("mac")"), std::string::npos);
  ASSERT_EQ(Member(Lines(fixture)[0], "format"), "1");
  {
    // It is whole, and sealed under this installation's key.
    std::ifstream in(kPreviousVersion, std::ios::binary);
    store::dump::StreamInput input(in);
    ASSERT_TRUE(store::dump::Inspect(&input));
  }
  logx::ScopedDefaultCapture log;
  EXPECT_EQ(CodeOf(Stage(kPreviousVersion)), "backup.invalid_file");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/selected-1.dump"));
  std::string logged;
  for (const std::string& line : log.Lines()) logged += line + "\n";
  EXPECT_NE(logged.find("carries no mac"), std::string::npos) << logged;
  EXPECT_NE(logged.find("would not show"), std::string::npos) << logged;

  // Nor is it restored by a restore under the keys that did not stage it.
  auto target = store::storetest::integration::OpenStack(ctx_, OtherSchemaURL("restored"), cipher_);
  ASSERT_TRUE(target) << target.error().Message();
  {
    std::ifstream in(kPreviousVersion, std::ios::binary);
    store::dump::StreamInput input(in);
    auto keys = store::dump::Keys::FromMasterKey(kStagingKey);
    ASSERT_TRUE(keys);
    auto restored = store::dump::Read(ctx_, &input, target->app.get(), keys->get());
    ASSERT_FALSE(restored);
    EXPECT_TRUE(errs::Is(restored.error(), store::dump::kErrUnreadableFormat))
        << restored.error().Message();
  }
  auto held = target->app->Documents().Get(ctx_, *tenant::Parse("nord"),
                                           *store::ParseCollection("order-cache"), "order-1");
  EXPECT_FALSE(held);
  ASSERT_TRUE(target->app->Close());
}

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
  EXPECT_EQ(staged->manifest.documents, 3);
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
