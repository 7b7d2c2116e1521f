/*
 * Checks the tokens of Keyring::BlindIndex and the text forms of Field. The keyrings come from
 * predictable secrets, so tokens can be compared within one key and across two. The tests cover
 * which inputs share a token, which must not, and the exact refusals with their order.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/crypto/crypto_test_support.h"
#include "internal/kernel/crypto/errors.h"
#include "internal/kernel/crypto/keyring.h"

namespace kalvento::crypto {
namespace {

// The secret is 32 consecutive byte values, the shortest length a master key may have: Ring(1)
// holds the bytes 1 to 32, Ring(2) the bytes 2 to 33.
Keyring Ring(char first) {
  std::string secret;
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(first + i));
  return *NewKeyring(*NewMasterKey(secret));
}

using fixtures::kNord;
using fixtures::kSued;

// The token's shape is 16 bytes as 32 lowercase hex digits; an uppercase digit fails.
bool IsToken(const std::string& t) {
  if (t.size() != 32) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The other spellings must normalize alike: outer blanks, capitals, a U followed by a combining
// diaeresis, and "ue" written for "ü".
TEST(BlindIndexTest, SpellingVariantsShareOneToken) {
  auto ring = Ring(1);
  auto want = ring.BlindIndex(kNord, kFieldCustomerName, "Müller");
  ASSERT_TRUE(want);
  EXPECT_TRUE(IsToken(*want)) << *want;
  for (const char* spelling : {"  Müller  ", "MÜLLER", "MU\u0308LLER", "Mueller"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(*ring.BlindIndex(kNord, kFieldCustomerName, spelling), *want);
  }
}

// Each comparison changes one input of the base token, so a token that ignored the tenant, the
// field, the value or the key would show up as equal.
TEST(BlindIndexTest, TokensDependOnTenantFieldAndPrimaryKey) {
  auto ring = Ring(1);
  const std::string base = *ring.BlindIndex(kNord, kFieldOrderNumber, "A-1001");
  EXPECT_NE(*ring.BlindIndex(kSued, kFieldOrderNumber, "A-1001"), base);
  EXPECT_NE(*ring.BlindIndex(tenant::Platform(), kFieldOrderNumber, "A-1001"), base);
  EXPECT_NE(*ring.BlindIndex(kNord, kFieldOpenOrderNumber, "A-1001"), base);
  EXPECT_NE(*ring.BlindIndex(kNord, kFieldOrderNumber, "A-1002"), base);
  EXPECT_NE(*Ring(2).BlindIndex(kNord, kFieldOrderNumber, "A-1001"), base);

  // Retired keys play no part: a ring with the old key retired gives new tokens.
  auto rotated = *NewKeyring(Ring(2).Primary(), {ring.Primary()});
  EXPECT_NE(*rotated.BlindIndex(kNord, kFieldOrderNumber, "A-1001"), base);
}

// The first row is wrong in two ways, field 0 and an empty value, and expects the field error,
// which fixes the order of the checks. The empty tenant is refused by the key derivation and the
// 65536-byte value by the framing, so those rows get past the earlier checks.
TEST(BlindIndexTest, Refusals) {
  auto ring = Ring(1);
  struct Case {
    const char* name;
    tenant::ID tenant;
    Field field;
    std::string value;
    errs::Error sentinel;
    std::string message;
  };
  const Case cases[] = {
      {"field 0 before the value", kNord, Field(0), "", kErrUnknownIndexField,
       "crypto: unknown index field: 0"},
      {"field 6", kNord, Field(6), "x", kErrUnknownIndexField, "crypto: unknown index field: 6"},
      {"empty value", kNord, kFieldUsername, "", kErrEmptyIndexValue,
       "crypto: cannot index an empty value: \"\""},
      {"only spaces", kNord, kFieldUsername, "  \t", kErrEmptyIndexValue,
       "crypto: cannot index an empty value: \"  \\t\""},
      {"only marks", kNord, kFieldUsername, "\u0301\u200B", kErrEmptyIndexValue,
       "crypto: cannot index an empty value: \"\u0301\\u200b\""},
      {"empty tenant", tenant::ID(), kFieldUsername, "x", tenant::kErrInvalidIdentifier,
       "crypto: derive key: tenant: invalid identifier: empty tenant scope"},
      {"too long", kNord, kFieldJournalRef, std::string(65536, 'r'), kErrFieldTooLong,
       "crypto: derivation field longer than 65535 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = ring.BlindIndex(c.tenant, c.field, c.value);
    ASSERT_FALSE(token);
    // The sentinel must stay recognizable by identity under the detail wrapped around it.
    EXPECT_TRUE(errs::Is(token.error(), c.sentinel));
    EXPECT_EQ(token.error().Message(), c.message);
  }
  // The largest length a 2-byte prefix can hold, one byte less than the refused row.
  EXPECT_TRUE(ring.BlindIndex(kNord, kFieldJournalRef, std::string(65535, 'r')));
}

// Covers both numbers just outside the valid range, 0 and 6, and pins the names between them: they
// enter the MAC, so a renamed field would no longer match tokens already stored.
TEST(FieldTest, ValidValuesAndTextForms) {
  struct Case {
    std::uint8_t value;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {0, "field(invalid:0)", false}, {1, "order-number-v1", true},
      {2, "customer-name-v1", true},  {3, "username-v1", true},
      {4, "journal-ref-v1", true},    {5, "open-order-number-v1", true},
      {6, "field(invalid:6)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Field(c.value).String(), c.text);
    EXPECT_EQ(Field(c.value).Validate().has_value(), c.valid);
  }
}

}  // namespace
}  // namespace kalvento::crypto
