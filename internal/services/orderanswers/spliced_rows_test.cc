#include "internal/services/orderanswers/spliced_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvento::orderanswers {
namespace {

struct Row {
  std::string key;
  int value = 0;
  bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

// Answers of rows between two members, each row written anew counted.
struct Answers {
  SplicedRows<Row> spliced{[](const Row& r) -> std::string_view { return r.key; }};
  int written = 0;

  std::string Write(const Rows& rows, std::optional<std::string> request,
                    const std::string& scope = "pharmacy") {
    SplicedRows<Row>::Splice splice = spliced.Begin(scope, std::move(request));
    jsonx::Writer w;
    w.BeginObject().Key("head").String("h").Key("rows").BeginArray();
    for (const Row& row : rows) {
      splice.Row(
          w, row.key, [&](const Row& was) { return was == row; },
          [&](jsonx::Writer& out) {
            ++written;
            out.BeginObject().Key("k").String(row.key).Key("v").Int(row.value).EndObject();
          },
          [&] { return row; });
    }
    splice.End(w);
    w.EndArray().Key("n").Int(static_cast<std::int64_t>(rows.size())).EndObject();
    auto text = std::move(w).Finish();
    EXPECT_TRUE(text) << text.error().Message();
    auto body = std::make_shared<const std::string>(text ? *text : "");
    spliced.Keep(std::move(splice), body);
    return *body;
  }
};

// Written afresh, with nothing before it.
std::string Fresh(const Rows& rows) { return Answers{}.Write(rows, std::nullopt); }

// Each case answers a first list, then a second, then the first again: each
// text must be that of its own rows written afresh, with only the rows that
// the answer before did not have alike written anew.
TEST(SplicedRowsTest, AnAnswerReadsAsWrittenAfreshAndWritesOnlyTheRowsThatChanged) {
  struct Case {
    const char* name;
    Rows second;
    int written;  // by the second answer
    int again;    // by the first's again
  };
  const Rows first{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  const Case cases[] = {
      {"the same rows", first, 0, 0},
      {"one row changed", {{"a", 1}, {"b", 9}, {"c", 3}, {"d", 4}}, 1, 1},
      {"the first and the last changed", {{"a", 0}, {"b", 2}, {"c", 3}, {"d", 0}}, 2, 2},
      {"a row added", {{"a", 1}, {"b", 2}, {"x", 7}, {"c", 3}, {"d", 4}}, 1, 0},
      {"a row added first", {{"x", 7}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, 1, 0},
      {"a row removed", {{"a", 1}, {"c", 3}, {"d", 4}}, 0, 1},
      {"the last row removed", {{"a", 1}, {"b", 2}, {"c", 3}}, 0, 1},
      {"moved", {{"c", 3}, {"a", 1}, {"d", 4}, {"b", 2}}, 0, 0},
      {"moved and changed", {{"d", 5}, {"c", 3}, {"b", 2}, {"a", 1}}, 1, 1},
      {"a key twice", {{"a", 1}, {"a", 1}, {"a", 2}, {"d", 4}}, 1, 2},
      {"none", {}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    EXPECT_EQ(answers.Write(first, ""), Fresh(first));
    answers.written = 0;
    EXPECT_EQ(answers.Write(c.second, ""), Fresh(c.second));
    EXPECT_EQ(answers.written, c.written);
    answers.written = 0;
    EXPECT_EQ(answers.Write(first, ""), Fresh(first));
    EXPECT_EQ(answers.written, c.again);
  }
}

// A request without a layout of its own takes the texts of its scope's
// newest; another scope's are never taken, and an answer without a request
// neither takes nor leaves one.
TEST(SplicedRowsTest, ARequestTakesTheTextsOfItsOwnScopeOnly) {
  const Rows all{{"a", 1}, {"b", 2}, {"c", 3}};
  const Rows some{{"c", 3}, {"a", 1}};
  Answers answers;
  answers.Write(all, "");
  answers.written = 0;
  EXPECT_EQ(answers.Write(some, "q=x"), Fresh(some));
  EXPECT_EQ(answers.written, 0);
  EXPECT_EQ(answers.Write(some, "q=x", "another pharmacy"), Fresh(some));
  EXPECT_EQ(answers.written, 2);

  Answers unkept;
  EXPECT_EQ(unkept.Write(all, std::nullopt), Fresh(all));
  EXPECT_EQ(unkept.Write(all, std::nullopt), Fresh(all));
  EXPECT_EQ(unkept.Write(all, ""), Fresh(all));
  EXPECT_EQ(unkept.written, 9);
}

// Only the last few requests keep their layouts.
TEST(SplicedRowsTest, TheLayoutsOfOnlyTheLastRequestsAreKept) {
  const Rows rows{{"a", 1}};
  Answers answers;
  answers.Write(rows, "old", "old pharmacy");
  for (std::size_t i = 0; i < SplicedRows<Row>::kKeptLayouts; ++i) {
    answers.Write(rows, "new " + std::to_string(i));
  }
  answers.written = 0;
  answers.Write(rows, "old", "old pharmacy");
  EXPECT_EQ(answers.written, 1);
}

}  // namespace
}  // namespace kalvento::orderanswers
