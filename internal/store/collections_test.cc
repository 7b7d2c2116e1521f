/*
 * Pins the collection registry from outside: its names, classes and order, the exact wording of
 * its refusals, and the text of each data class. Collections are obtained both from the full list
 * and by parsing a name, and the two ways must agree.
 */
#include "internal/store/collections.h"

#include <gtest/gtest.h>

#include "internal/store/errors.h"

namespace kalvento::store {
namespace {

TEST(CollectionsTest, RegistryInDeclarationOrder) {
  // Written out by hand rather than derived from the registry, so that renaming, reordering or
  // reclassifying a collection fails here. The class decides whether payloads are sealed, so such
  // a change should be a deliberate one.
  const std::vector<std::pair<std::string, DataClass>> want = {
      {"settings", DataClass::kEncrypted},
      {"order-cache", DataClass::kEncrypted},
      {"office-cache", DataClass::kEncrypted},
      {"order-intake-approvals", DataClass::kEncrypted},
      {"batches", DataClass::kEncrypted},
      {"shipping-labels", DataClass::kEncrypted},
      {"shipping-label-recovery", DataClass::kEncrypted},
      {"shipping-operator-log", DataClass::kEncrypted},
      {"print-log", DataClass::kEncrypted},
      {"prescription-acceptance-audit", DataClass::kEncrypted},
      {"day-rollups", DataClass::kEncrypted},
      {"staff", DataClass::kEncrypted},
      {"network-pairing", DataClass::kEncrypted},
      {"products", DataClass::kPlain},
      {"product-types", DataClass::kPlain},
      {"consumables", DataClass::kPlain},
      {"stations", DataClass::kPlain},
      {"order-locks", DataClass::kEncrypted},
      {"feature-leases", DataClass::kPlain},
      {"pharmacy-logo", DataClass::kPlain},
      {"protocol", DataClass::kJournal},
  };
  std::vector<Collection> list = Collections();
  // An ASSERT, because the loop indexes list up to the size of want.
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(list[i].String(), want[i].first);
    EXPECT_EQ(list[i].DataClass(), want[i].second);
    EXPECT_TRUE(list[i].Validate());
    auto parsed = ParseCollection(want[i].first);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, list[i]);
  }
  // The list is a copy.
  list.clear();
  EXPECT_EQ(Collections().size(), want.size());
}

TEST(CollectionsTest, UnknownNames) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Names match byte for byte: neither letter case nor a trailing slash is forgiven, and the
  // message quotes the text as given.
  const Case cases[] = {
      {"capital letter", "Settings", "store: unknown collection: \"Settings\""},
      {"empty", "", "store: unknown collection: \"\""},
      {"trailing slash", "settings/", "store: unknown collection: \"settings/\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseCollection(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(errs::Is(parsed.error(), kErrUnknownCollection));
    EXPECT_EQ(parsed.error().Message(), c.message);
  }

  // A default-constructed collection has an empty name. Validate words that case differently from
  // ParseCollection, and DataClass answers kUndeclared instead of failing.
  Collection zero;
  EXPECT_TRUE(zero.IsZero());
  auto invalid = zero.Validate();
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(errs::Is(invalid.error(), kErrUnknownCollection));
  EXPECT_EQ(invalid.error().Message(), "store: unknown collection: empty collection");
  EXPECT_EQ(zero.DataClass(), DataClass::kUndeclared);
}

TEST(CollectionsTest, DataClassNames) {
  EXPECT_EQ(String(DataClass::kEncrypted), "encrypted");
  EXPECT_EQ(String(DataClass::kPlain), "plain");
  EXPECT_EQ(String(DataClass::kJournal), "journal");
  EXPECT_EQ(String(DataClass::kUndeclared), "undeclared");
  // 9 is no enumerator, but the enum's underlying type is int, so the cast is well defined and the
  // name falls back to the default.
  EXPECT_EQ(String(static_cast<DataClass>(9)), "undeclared");
}

}  // namespace
}  // namespace kalvento::store
