#include "internal/kernel/auth/pin.h"

#include <gtest/gtest.h>

#include "internal/kernel/auth/errors.h"

namespace kalvento::auth {
namespace {

// The reference implementation's own vector: "password" under "somesalt",
// m=65536, t=2, p=1.
constexpr std::string_view kReferenceHash =
    "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";

TEST(PINTest, HashesDifferAndVerify) {
  auto a = HashPIN("4711");
  auto b = HashPIN("4711");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_TRUE(VerifyPIN("4711", *a));
  EXPECT_TRUE(VerifyPIN("4711", *b));
  EXPECT_EQ(VerifyPIN("4712", *a).error(), kErrPINMismatch);
  EXPECT_EQ(VerifyPIN("", *a).error(), kErrPINMismatch);
  EXPECT_TRUE(VerifyPIN("password", kReferenceHash));
}

TEST(PINTest, StoredTextVariants) {
  // Cheap parameters over the same salt and tag as the reference text are
  // wrong tags; only the parsing decides in the refused rows, the tag in
  // the others.
  const std::string salt_and_hash = "c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  struct Case {
    std::string name;
    std::string text;
    bool verifies;
  };
  const Case cases[] = {
      {"reference", std::string(kReferenceHash), true},
      {"order p, t, m", "$argon2id$v=19$p=1,t=2,m=65536$" + salt_and_hash, true},
      {"leading zeros", "$argon2id$v=019$m=065536,t=2,p=01$" + salt_and_hash, true},
      {"argon2i", "$argon2i$v=19$m=65536,t=2,p=1$" + salt_and_hash, false},
      {"v=16", "$argon2id$v=16$m=65536,t=2,p=1$" + salt_and_hash, false},
      {"no version", "$argon2id$m=65536,t=2,p=1$" + salt_and_hash, false},
      {"fourth item", "$argon2id$v=19$m=65536,t=2,p=1,k=1$" + salt_and_hash, false},
      {"repeated name", "$argon2id$v=19$m=65536,t=2,t=2$" + salt_and_hash, false},
      {"unknown name", "$argon2id$v=19$m=65536,t=2,x=1$" + salt_and_hash, false},
      {"long name", "$argon2id$v=19$mm=65536,t=2,p=1$" + salt_and_hash, false},
      {"p=256", "$argon2id$v=19$m=65536,t=2,p=256$" + salt_and_hash, false},
      {"t=0", "$argon2id$v=19$m=65536,t=0,p=1$" + salt_and_hash, false},
      {"sign", "$argon2id$v=19$m=+65536,t=2,p=1$" + salt_and_hash, false},
      {"33 bits", "$argon2id$v=19$m=4294967296,t=2,p=1$" + salt_and_hash, false},
      {"t=17", "$argon2id$v=19$m=65536,t=17,p=1$" + salt_and_hash, false},
      {"empty salt", "$argon2id$v=19$m=65536,t=2,p=1$$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
       false},
      {"padded salt",
       "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ=$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
       false},
      {"short salt",
       "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc", false},
      {"three-byte tag", "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFh", false},
      {"memory below lanes", "$argon2id$v=19$m=8,t=1,p=2$" + salt_and_hash, false},
      {"seven parts", std::string(kReferenceHash) + "$", false},
      {"leading text", "x" + std::string(kReferenceHash), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = VerifyPIN("password", c.text);
    if (c.verifies) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kErrPINMismatch);
  }
}

TEST(PINTest, OversizedParametersFailFast) {
  const std::string tail = "$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  // Refused while reading the text, before any derivation (one of these
  // sizes would take seconds or exhaust memory).
  for (const std::string params : {"m=4294967295,t=2,p=1", "m=1048577,t=1,p=1", "m=65536,t=17,p=1",
                                   "m=65536,t=4294967295,p=1"}) {
    SCOPED_TRACE(params);
    const std::string text = "$argon2id$v=19$" + params + tail;
    EXPECT_EQ(ParsePINHash(text).error(), kErrPINMismatch);
    EXPECT_EQ(VerifyPIN("password", text).error(), kErrPINMismatch);
  }
  auto parsed = ParsePINHash("$argon2id$v=19$m=1048576,t=16,p=255" + tail);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->params.memory_kib, 1048576u);
  EXPECT_EQ(parsed->params.passes, 16u);
  EXPECT_EQ(parsed->params.lanes, 255u);
  EXPECT_EQ(parsed->salt, "somesalt");
}

}  // namespace
}  // namespace kalvento::auth
