/*
 * Takes the collector from empty to full: no fault without entries, a fault that keeps order and
 * parameters, and panics for an entry without a field or one past the limit.
 */
#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::apperr {
namespace {

using testing::PanicMessage;

TEST(ValidationTest, NothingCollectedGivesNoFault) {
  ValidationError v = NewValidation();
  EXPECT_EQ(v.Len(), 0u);
  EXPECT_FALSE(v.Err().has_value());
}

TEST(ValidationTest, CollectsInOrder) {
  const Field name = *FieldByName("name");
  const Field limit = *FieldByName("limit");
  const Params max = MustParams({{"max", 100}});

  ValidationError v = NewValidation();
  v.Add(name, "validation.required").AddWithParams(limit, "validation.out_of_range", max);
  ASSERT_EQ(v.Len(), 2u);

  std::optional<Error> err = v.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->code().String(), "validation.failed");
  EXPECT_EQ(err->Status(), 422);
  ASSERT_TRUE(err->params().has_value());
  const ParamValue* fields = err->params()->Find("fields");
  ASSERT_NE(fields, nullptr);
  // The comparison covers order as well as content, and the entry added without parameters must
  // hold nullopt, not an empty set.
  EXPECT_EQ(std::get<Fields>(*fields), (Fields{{name, "validation.required", std::nullopt},
                                               {limit, "validation.out_of_range", max}}));
}

TEST(ValidationTest, AddRefusesBrokenEntries) {
  const Field name = *FieldByName("name");
  // A default-constructed Field names no field, which is what the refusal reports.
  EXPECT_EQ(PanicMessage([] { NewValidation().Add(Field(), "validation.required"); }),
            "apperr.ValidationError.Add: apperr: invalid parameter value: field error 0 names no "
            "field");
}

TEST(ValidationTest, AtMostFiftyEntries) {
  const Field name = *FieldByName("name");
  ValidationError v = NewValidation();
  // The same field and code fifty times: duplicates are not merged, so each one counts towards the
  // limit.
  for (int i = 0; i < 50; ++i) v.Add(name, "validation.required");
  EXPECT_EQ(PanicMessage([&] { v.Add(name, "validation.required"); }),
            "apperr.ValidationError.Add: more than 50 field errors");
  // The refused entry was not stored, and the collector still yields a fault after the panic.
  EXPECT_EQ(v.Len(), 50u);
  ASSERT_TRUE(v.Err().has_value());
}

}  // namespace
}  // namespace kalvento::apperr
