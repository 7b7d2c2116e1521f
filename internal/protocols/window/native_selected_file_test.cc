#include "internal/protocols/window/native_selected_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"

namespace kalvento::window {
namespace {

namespace apptest = ::kalvento::app::apptest;

TEST(WindowSelectedFileTest, AFailedWriteLeavesTheDestinationAndNoTemporaryFile) {
  apptest::TempDir dir;
  const std::string destination = dir.Join("backup.dump");
  std::ofstream(destination) << "the old file";
  auto [ended, end] = ctx::WithCancel(ctx::Background());
  struct Case {
    const char* name;
    ctx::Context c;
    ContentFunc content;
  };
  const Case cases[] = {
      {"half-way failure", ctx::Background(),
       [](const ChunkWriter& write) -> errs::Result<void> {
         KV_TRY(write(std::string(100000, 'x')));
         return errs::Fail(errs::New("the source broke off"));
       }},
      {"ended while writing", ended,
       [&end](const ChunkWriter& write) -> errs::Result<void> {
         KV_TRY(write("part"));
         end();
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WriteNativeSelectedFile(c.c, destination, c.content));
    EXPECT_EQ(apptest::Slurp(destination), "the old file");
    EXPECT_EQ(apptest::DirectoryNames(dir.path()), std::vector<std::string>{"backup.dump"});
  }
  EXPECT_TRUE(WriteNativeSelectedFile(ctx::Background(), destination,
                                      [](const ChunkWriter& write) { return write("new"); }));
  EXPECT_EQ(apptest::Slurp(destination), "new");
}

}  // namespace
}  // namespace kalvento::window
