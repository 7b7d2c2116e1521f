/*
 * Exercises the secret holder, its JSON mapping, wiping, comparison and the random source. The
 * holder tests follow the bytes through copies, moves and text output; the JSON test passes a
 * small struct through the decoder and encoder; the rest call the free functions directly.
 */
#include "internal/platform/ossl/secret.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::ossl {
namespace {

TEST(SecretBytesTest, NeverShowsItsContent) {
  SecretBytes s("hunter2-topsecret");
  EXPECT_EQ(s.view(), "hunter2-topsecret");
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), "[redacted]");
  // %q quotes the redaction itself, so even the quoted form gives no hint of the content's length.
  EXPECT_EQ(format::Sprintf("%v|%s|%q", s, s, s), "[redacted]|[redacted]|\"[redacted]\"");
  EXPECT_EQ(testing::PrintToString(s), "[redacted]");
}

TEST(SecretBytesTest, CopiesAndMovesKeepTheBytesAndEmptyTheSource) {
  // One short (in-object) and one long (heap) content.
  for (std::string content : {std::string("short"), std::string(100, 'x')}) {
    SCOPED_TRACE(content.size());
    // Adopt empties the string it is given, so it gets a temporary copy and content stays whole
    // for the comparisons.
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
    // The copy was made before its source was moved from; its bytes being intact shows that it has
    // a buffer of its own.
    assigned = copy;
    EXPECT_EQ(assigned.view(), content);
  }
}

// The password starts as "kept" so that null and a missing member, which leave it alone, can be
// told from an empty text, which replaces it.
struct Login {
  SecretBytes password{"kept"};
  static const jsonx::Fields<Login>& JsonFields() {
    static const jsonx::Fields<Login> f{jsonx::Field<&Login::password>("password")};
    return f;
  }
};

TEST(SecretJSONTest, ReadsTextsAndWritesOnlyTheRedaction) {
  struct Case {
    std::string json;
    bool ok;
    std::string password;
  };
  const Case cases[] = {
      {R"({"password":"hunter2 \u00e4"})", true, "hunter2 \xc3\xa4"},
      {R"({"password":""})", true, ""},
      {R"({"password":null})", true, "kept"},
      {R"({})", true, "kept"},
      {R"({"password":17})", false, "kept"},
      {R"({"password":["x"]})", false, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Login login;
    EXPECT_EQ(jsonx::Decode(c.json, login).has_value(), c.ok);
    // Checked after failed decodes as well: a number or an array in place of the text must not
    // disturb the old value.
    EXPECT_EQ(login.password.view(), c.password);
  }
  EXPECT_EQ(*jsonx::Encode(Login{}), R"({"password":"[redacted]"})");
  jsonx::Writer w;
  // The bytes are written as a JSON text, so the quote inside them has to come out escaped.
  WriteSecretText(w, SecretBytes("a\"b"));
  EXPECT_EQ(w.text(), R"("a\"b")");
}

TEST(WipeTest, ZeroesTheWholeBufferAndEmptiesTheString) {
  std::string s = "short secret";
  const char* buffer = s.data();
  const std::size_t capacity = s.capacity();
  Wipe(s);
  EXPECT_TRUE(s.empty());
  // The string must still use the buffer it had before, since the loop below reads through the old
  // pointer.
  EXPECT_EQ(s.data(), buffer);
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST(ConstantTimeEqualTest, ComparesBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  // The explicit length keeps the NUL and the byte behind it. A comparison that stopped at the NUL
  // would see "a" twice and call them equal.
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
  // A token's length: a byte changed near the start, in the middle or at the
  // end.
  const std::string token(43, 't');
  // The places lie on both sides of 8-byte boundaries (7 and 8, 39 and 40) and on the last byte,
  // 42, so a comparison by words that dropped the tail would be noticed.
  for (std::size_t at : {0u, 7u, 8u, 20u, 39u, 40u, 42u}) {
    std::string other = token;
    other[at] ^= 1;
    EXPECT_FALSE(ConstantTimeEqual(token, other)) << at;
    EXPECT_FALSE(ConstantTimeEqual(other, token)) << at;
  }
  EXPECT_TRUE(ConstantTimeEqual(token, std::string(43, 't')));
}

TEST(RandomBytesTest, GivesFreshBytesOfTheAskedLength) {
  EXPECT_EQ(RandomBytes(0)->size(), 0u);
  // A set drops duplicates, so 16 entries mean 16 different draws; two equal draws of 128 bits are
  // too unlikely to upset the test.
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
