#include "internal/platform/ossl/secret.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "internal/platform/format/format.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::ossl {
namespace {

TEST(SecretBytesTest, NeverShowsItsContent) {
  SecretBytes s("hunter2-topsecret");
  EXPECT_EQ(s.view(), "hunter2-topsecret");
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "[redacted]");
  EXPECT_EQ(format::Sprintf("%v|%s|%q", s, s, s), "[redacted]|[redacted]|\"[redacted]\"");
  EXPECT_EQ(testing::PrintToString(s), "[redacted]");
}

TEST(SecretBytesTest, CopiesAndMovesKeepTheBytesAndEmptyTheSource) {
  // One short (in-object) and one long (heap) content.
  for (std::string content : {std::string("short"), std::string(100, 'x')}) {
    SCOPED_TRACE(content.size());
    SecretBytes a = SecretBytes::Adopt(std::string(content));
    SecretBytes copy = a;
    EXPECT_EQ(copy.view(), content);
    SecretBytes moved = std::move(a);
    EXPECT_EQ(moved.view(), content);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    SecretBytes assigned("old");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), content);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    assigned = copy;
    EXPECT_EQ(assigned.view(), content);
  }
}

TEST(WipeTest, ZeroesTheWholeBufferAndEmptiesTheString) {
  std::string s = "short secret";
  const char* buffer = s.data();
  const std::size_t capacity = s.capacity();
  Wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST(ConstantTimeEqualTest, ComparesBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomBytesTest, GivesFreshBytesOfTheAskedLength) {
  EXPECT_EQ(RandomBytes(0)->size(), 0u);
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto b = RandomBytes(16);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size(), 16u);
    seen.insert(*b);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace kalvento::ossl
