/*
 * Checks which parameter maps are accepted and the exact message and sentinel of those that are
 * refused. The name, value and field-list rules are written as tables that RunCases feeds through
 * NewParams; the remaining tests cover the entry count, the empty map, stored types and the
 * helpers that build on MustParams. Messages are compared in full, so rewording one in params.cc
 * means changing the expectation here too.
 */
#include "internal/kernel/apperr/params.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::apperr {
namespace {

using testing::PanicMessage;

// The one failure NewParams gives for map, or the absent error.
errs::Error Violation(const ParamMap& map) {
  // A map accepted without Params, such as the empty one, counts as no violation, because only the
  // outer result is tested.
  auto params = NewParams(map);
  return params ? errs::Error() : params.error();
}

// One map with the outcome expected of it. An accepted case leaves both the message and the
// sentinel empty.
struct Case {
  const char* name;
  ParamMap map;
  std::string want;           // message; empty: accepted
  errs::Error want_sentinel;  // wrapped by the failure
};

void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Error err = Violation(c.map);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.want);
      // The message alone would not prove the wrapping; callers tell the rules apart through
      // errs::Is, so the sentinel is checked as well.
      EXPECT_TRUE(errs::Is(err, c.want_sentinel));
    }
  }
}

TEST(ParamNameTest, Rules) {
  // Exactly the longest name allowed; the case with one more letter is the first to be refused.
  const std::string forty(40, 'a');
  // Several names break two rules at once and show which is reported. "PIN" and "Private-Key" also
  // break the grammar, yet the denied list wins because it is checked first. "userPin" and
  // "sessionCount" pass because "pin" and "session" are refused as whole names only.
  const Case cases[] = {
      {"plain", {{"orderNumber", 1}}, "", {}},
      {"fields", {{"fields", 1}}, "", {}},
      {"exact list compares whole names", {{"userPin", 1}}, "", {}},
      {"sessionCount", {{"sessionCount", 1}}, "", {}},
      {"40 bytes", {{forty, 1}}, "", {}},
      {"pin", {{"pin", 1}}, "apperr: denied parameter name: \"pin\"", kErrDeniedParameterName},
      {"PIN", {{"PIN", 1}}, "apperr: denied parameter name: \"PIN\"", kErrDeniedParameterName},
      {"Session",
       {{"Session", 1}},
       "apperr: denied parameter name: \"Session\"",
       kErrDeniedParameterName},
      {"session",
       {{"session", 1}},
       "apperr: denied parameter name: \"session\"",
       kErrDeniedParameterName},
      {"api_key normalised",
       {{"api_key", 1}},
       "apperr: denied parameter name: \"api_key\" contains \"apikey\"",
       kErrDeniedParameterName},
      {"patientName",
       {{"patientName", 1}},
       "apperr: denied parameter name: \"patientName\" contains \"patient\"",
       kErrDeniedParameterName},
      {"first word in list order",
       {{"tokenSecret", 1}},
       "apperr: denied parameter name: \"tokenSecret\" contains \"secret\"",
       kErrDeniedParameterName},
      {"hyphens removed",
       {{"Private-Key", 1}},
       "apperr: denied parameter name: \"Private-Key\" contains \"privatekey\"",
       kErrDeniedParameterName},
      {"empty", {{"", 1}}, "apperr: invalid parameter name: empty", kErrInvalidParameterName},
      {"41 bytes",
       {{forty + "a", 1}},
       "apperr: invalid parameter name: \"" + forty + "a\" is longer than 40 characters",
       kErrInvalidParameterName},
      {"leading digit",
       {{"1st", 1}},
       "apperr: invalid parameter name: \"1st\" must start with a lowercase letter",
       kErrInvalidParameterName},
      {"leading capital",
       {{"Limit", 1}},
       "apperr: invalid parameter name: \"Limit\" must start with a lowercase letter",
       kErrInvalidParameterName},
      {"underscore",
       {{"order_number", 1}},
       "apperr: invalid parameter name: \"order_number\" must be lowerCamelCase ASCII",
       kErrInvalidParameterName},
  };
  RunCases(cases);
}

TEST(ParamValueTest, Rules) {
  // The limit counts bytes, so 200 of these pass and 201 do not.
  const std::string long_text(200, 'x');
  // The first case holds one value of each kind that has no check of its own. The "Müller" case
  // covers bytes above 0x7F, which must not be taken for control characters. In "abc\tdef" the tab
  // is at position 3, as positions count from 0.
  const Case cases[] = {
      {"kinds that carry no text",
       {{"flag", true},
        {"small", std::int8_t{-1}},
        {"medium", std::int16_t{2}},
        {"count", 3},
        {"big", std::int64_t{4}},
        {"byte", std::uint8_t{5}},
        {"word", std::uint16_t{6}},
        {"dword", 7u},
        {"qword", std::uint64_t{8}},
        {"ratio", 0.5f},
        {"amount", 1.25},
        {"at", clock::Instant(std::chrono::seconds(1700000000))}},
       "",
       {}},
      {"text of 200 bytes", {{"id", long_text}}, "", {}},
      {"UTF-8 text", {{"id", std::string("M\xC3\xBCller")}}, "", {}},
      {"text of 201 bytes",
       {{"id", long_text + "x"}},
       "apperr: invalid parameter value: \"id\" is longer than 200 bytes; params carry "
       "identifiers, not prose",
       kErrInvalidParameterValue},
      {"tab at byte 3",
       {{"id", std::string("abc\tdef")}},
       "apperr: invalid parameter value: \"id\" contains control character 0x9 at position 3",
       kErrInvalidParameterValue},
      {"delete",
       {{"id", std::string("\x7f")}},
       "apperr: invalid parameter value: \"id\" contains control character 0x7f at position 0",
       kErrInvalidParameterValue},
      {"missing value",
       {{"id", NilValue{}}},
       "apperr: invalid parameter value: \"id\" is null; omit the parameter instead",
       kErrInvalidParameterValue},
      {"other kind",
       {{"id", UnsupportedValue{"[]string"}}},
       "apperr: invalid parameter value: \"id\" has unsupported type []string",
       kErrInvalidParameterValue},
  };
  RunCases(cases);
}

TEST(ParamsTest, EntryCount) {
  ParamMap map;
  // The names p0 to p11 are distinct and within the grammar, so the count is the only rule at
  // stake. The thirteenth entry below then breaks that one alone.
  for (int i = 0; i < 12; ++i) map.emplace("p" + std::to_string(i), i);
  auto twelve = NewParams(map);
  ASSERT_TRUE(twelve.has_value());
  // The first check covers the result and this one the optional inside it; both must hold before
  // the size can be read.
  ASSERT_TRUE(twelve->has_value());
  EXPECT_EQ((*twelve)->size(), 12u);

  map.emplace("p12", 12);
  errs::Error err = Violation(map);
  EXPECT_EQ(err.Message(), "apperr: invalid parameter value: 13 entries, at most 12 allowed");
  EXPECT_TRUE(errs::Is(err, kErrInvalidParameterValue));
}

TEST(ParamsTest, EmptyMapGivesNone) {
  auto params = NewParams({});
  // Success and the presence of Params are separate: nothing to carry is not an error. MustParams
  // hides the difference by giving empty Params.
  ASSERT_TRUE(params.has_value());
  EXPECT_FALSE(params->has_value());
  EXPECT_TRUE(MustParams({}).empty());
}

TEST(ParamsTest, KeepsValues) {
  const clock::Instant at(std::chrono::seconds(1700000000));
  // A string literal is text, never a truth value.
  Params params = MustParams({{"limit", 50}, {"after", "A-1"}, {"at", at}});
  // Find gives nullptr for an absent name, so the pointer is checked before it is dereferenced
  // below.
  ASSERT_NE(params.Find("limit"), nullptr);
  // std::get throws if the variant holds another type, so this also proves that a plain int is
  // kept as a 32-bit integer and not widened.
  EXPECT_EQ(std::get<std::int32_t>(*params.Find("limit")), 50);
  EXPECT_EQ(std::get<std::string>(*params.Find("after")), "A-1");
  EXPECT_EQ(std::get<clock::Instant>(*params.Find("at")), at);
  EXPECT_EQ(params.Find("missing"), nullptr);
}

TEST(ParamsTest, FieldsValue) {
  // A registered name is used, since FieldByName gives an empty optional for an unknown one and
  // the dereference needs a value.
  const Field name = *FieldByName("name");
  // These lists reach ValidateFields by way of a parameter's value, so its errors must come out of
  // NewParams with the sentinel intact. The list of 51 is refused for its length before any entry
  // is looked at.
  const Case cases[] = {
      {"valid list", {{"fields", Fields{{name, "validation.required", std::nullopt}}}}, "", {}},
      {"51 entries",
       {{"fields", Fields(51, FieldError{name, "validation.required", {}})}},
       "apperr: invalid parameter value: 51 field errors, at most 50 allowed",
       kErrInvalidParameterValue},
      {"no field",
       {{"fields", Fields{{Field(), "validation.required", std::nullopt}}}},
       "apperr: invalid parameter value: field error 0 names no field",
       kErrInvalidParameterValue},
  };
  RunCases(cases);
}

TEST(ParamsTest, MustParamsPanics) {
  // The panic puts its own prefix before the unchanged NewParams message. "authToken" is refused
  // for containing "token"; "auth" is denied as a whole name only and does not match here.
  EXPECT_EQ(PanicMessage([] {
              MustParams({{"authToken", std::string("x")}});
            }),
            "apperr.MustParams: apperr: denied parameter name: \"authToken\" contains \"token\"");
}

TEST(ParamsTest, ParameterParam) {
  Params params = ParameterParam("limit");
  EXPECT_EQ(params, MustParams({{"parameter", std::string("limit")}}));
}

TEST(ParamsTest, WithField) {
  const Field field = *FieldByName("orderNumber");
  // Absent params count as an empty map, so the result holds the single entry "field".
  EXPECT_EQ(WithField(field, std::nullopt), MustParams({{"field", std::string("orderNumber")}}));

  // Starts with a "field" entry already present, to show that it is overwritten while "max" is
  // carried over.
  Params earlier = MustParams({{"field", std::string("other")}, {"max", 10}});
  EXPECT_EQ(WithField(field, earlier),
            MustParams({{"field", std::string("orderNumber")}, {"max", 10}}));
}

}  // namespace
}  // namespace kalvento::apperr
