/*
 * Tests the file tree on a small in-memory fixture: walk order, reads with their three faults, and
 * the placeholder test. The last test reads the tree built into the program instead, so it accepts
 * either a real page or the placeholder.
 */
#include "internal/webui/tree.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/webui/embed.h"

namespace kalvento::webui {
namespace {

using ::testing::ElementsAre;

// "other.txt" lies outside "dist" to show that a sub-tree hides it, and "B.css" shows that upper
// case sorts before lower case.
std::shared_ptr<const Tree> Fixture() {
  return Tree::FromFiles({{"dist/index.html", "<html>"},
                          {"dist/assets/a-c.js", "c"},
                          {"dist/assets/a/b.js", "b"},
                          {"dist/assets/B.css", "B"},
                          {"dist/favicon.svg", "<svg/>"},
                          {"other.txt", "x"}});
}

TEST(TreeTest, WalksFoldersWhereTheyStandAmongTheirSiblings) {
  std::vector<std::string> names;
  // The names are copied into strings because the temporary trees, and the bytes the views point
  // to, are gone after this statement.
  Fixture()->Sub("dist")->Walk([&](const File& f) { names.emplace_back(f.name); });
  // "a" sorts before "a-c.js", so the folder's file comes first, although
  // "/" sorts after "-" byte for byte.
  EXPECT_THAT(names, ElementsAre("assets/B.css", "assets/a/b.js", "assets/a-c.js", "favicon.svg",
                                 "index.html"));
}

TEST(TreeTest, ReadsWholeFilesAndRefusesFoldersAndInvalidNames) {
  // The fixture itself is a temporary; its bytes survive because the sub-tree shares their owner.
  auto tree = Fixture()->Sub("dist");
  struct Case {
    std::string name;
    std::string data;  // expected bytes when err is empty
    // Null means that the read must succeed.
    const errs::Error* err;
  } cases[] = {
      {"index.html", "<html>", nullptr},
      {"assets/a/b.js", "b", nullptr},
      {"assets", "", &kErrIsDir},
      {"assets/a", "", &kErrIsDir},
      {"ASSETS/B.CSS", "", &kErrNotExist},
      {"other.txt", "", &kErrNotExist},
      {"assets/../index.html", "", &kErrInvalidName},
      {"/index.html", "", &kErrInvalidName},
      {"assets/", "", &kErrInvalidName},
      {"", "", &kErrInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tree->ReadFile(c.name);
    if (c.err == nullptr) {
      // ASSERT leaves the test on failure, so the result is not dereferenced without a value.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.data);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(errs::Is(got.error(), *c.err)) << got.error().Message();
    }
  }
  EXPECT_TRUE(tree->IsDir("assets/a"));
  // "assets/a-c.js" is a file, and no name continues it with a slash.
  EXPECT_FALSE(tree->IsDir("assets/a-c.js"));
}

TEST(TreeTest, PlaceholderIsAMissingIndexOrOneCarryingTheMarker) {
  EXPECT_FALSE(IsPlaceholder(*Fixture()));
  EXPECT_TRUE(IsPlaceholder(*Tree::FromFiles({{"dist/app.js", ""}})));
  // An index outside "dist" does not count, since the check reads "dist/index.html".
  EXPECT_TRUE(IsPlaceholder(*Tree::FromFiles({{"index.html", "<html>"}})));
  EXPECT_TRUE(
      IsPlaceholder(*Tree::FromFiles({{"dist/index.html", "<p>kalvento-webui-placeholder</p>"}})));
}

TEST(EmbedTest, TheBuiltTreeHasAnIndexDocument) {
  auto index = Bundle()->ReadFile("index.html");
  // Holds for both kinds of build, as the placeholder must be an HTML page too.
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<html"), std::string_view::npos);
  // The marker appears exactly when the build embedded the placeholder.
  EXPECT_EQ(IsPlaceholder(), index->find(kPlaceholderMarker) != std::string_view::npos);
}

}  // namespace
}  // namespace kalvento::webui
