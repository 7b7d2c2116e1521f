#include "internal/platform/atomicfile/atomicfile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kalvento::atomicfile {
namespace {

errs::Result<void> Put(int fd, std::string_view bytes) {
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return errs::Fail(errs::New("short write"));
  }
  return {};
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const std::string dir_ = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-atomic-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  const std::string dest_ = dir_ + "/kalvento-backup.dump";
};

TEST_F(AtomicFileTest, TheDestinationIsReplacedWholeAndPrivate) {
  std::ofstream(dest_) << "old";
  ASSERT_TRUE(Write(ctx::Background(), dest_, [](int fd) { return Put(fd, "new content"); }));
  EXPECT_EQ(Read(dest_), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(dest_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"kalvento-backup.dump"});
}

TEST_F(AtomicFileTest, AFailureHalfWayLeavesTheDestinationAndNoTemporaryFile) {
  std::ofstream(dest_) << "old";
  auto failed = Write(ctx::Background(), dest_, [](int fd) -> errs::Result<void> {
    KV_TRY(Put(fd, "half"));
    return errs::Fail(errs::New("the export broke off"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the export broke off");
  EXPECT_EQ(Read(dest_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"kalvento-backup.dump"});
}

TEST_F(AtomicFileTest, AContextEndedWhileWritingKeepsTheDestination) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  auto failed = Write(c, dest_, [&](int fd) -> errs::Result<void> {
    cancel();
    return Put(fd, "late");
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errs::Is(failed.error(), ctx::kCanceled));
  EXPECT_TRUE(Names().empty());
  EXPECT_FALSE(Write(c, dest_, [](int) -> errs::Result<void> { return {}; }));
}

}  // namespace
}  // namespace kalvento::atomicfile
