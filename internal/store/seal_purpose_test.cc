/*
 * Checks that a document purpose can be made for every registered collection, and that the
 * journal's purpose stays distinct from them all.
 */
#include "internal/store/seal_purpose.h"

#include <gtest/gtest.h>

#include "internal/store/errors.h"

namespace kalvento::store {
namespace {

TEST(SealPurposeTest, ComesFromTheRegistry) {
  const SealPurpose& journal = SealPurpose::Journal();
  EXPECT_EQ(journal.kind(), SealPurpose::Kind::kJournal);
  EXPECT_EQ(journal.collection().DataClass(), DataClass::kJournal);
  EXPECT_EQ(journal.String(), "journal/protocol");
  for (const Collection& c : Collections()) {
    SCOPED_TRACE(c.String());
    auto doc = SealPurpose::Document(c);
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->kind(), SealPurpose::Kind::kDocument);
    EXPECT_EQ(doc->collection(), c);
    EXPECT_EQ(doc->String(), "document/" + c.String());
    EXPECT_EQ(*SealPurpose::Document(c), *doc);
    // The loop also reaches protocol, the journal's own collection: there the kind alone separates
    // document/protocol from journal/protocol.
    EXPECT_FALSE(*doc == journal);
  }

  auto zero = SealPurpose::Document(Collection());
  ASSERT_FALSE(zero);
  EXPECT_TRUE(errs::Is(zero.error(), kErrUnknownCollection));
}

}  // namespace
}  // namespace kalvento::store
