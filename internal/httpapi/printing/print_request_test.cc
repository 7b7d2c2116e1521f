/*
 * Checks how a request becomes a print flag, an intent and a station, and how a print refusal
 * becomes an API fault. The helpers are called directly, with no router or print service in
 * between. Table cases share nothing: each builds its own request and, where an answer is checked,
 * its own recorder.
 */
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/printing/error.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::printing {
namespace {

using ::testing::HasSubstr;

// The flag tests for presence of text, not for a truth value, so "print=no" is true. Only the
// first value counts: "print=&print=1" is false although a later value is set.
TEST(PrintRequestTest, QueryFlagAndIntent) {
  struct Case {
    std::string query;
    bool flag;
  } cases[] = {
      {"print=1", true}, {"print=no", true},        {"print=", false},
      {"", false},       {"print=&print=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const httpx::Request r = fixtures::MakeRequest("POST", "/x?" + c.query);
    EXPECT_EQ(PrintQueryFlag(r.url.Query(), "print"), c.flag);
  }
  // The intent records both facts side by side, even when they conflict as here; it is the route
  // that refuses the combination.
  const PrintIntent head = PrintIntentOf(fixtures::MakeRequest("HEAD", "/x"), true);
  EXPECT_TRUE(head.safe);
  EXPECT_TRUE(head.print_requested);
  EXPECT_TRUE(head.reprint_printer.empty());
  EXPECT_FALSE(PrintIntentOf(fixtures::MakeRequest("POST", "/x"), false).safe);
}

// Outer spaces are trimmed before parsing, but upper case is refused, not folded: " ws-1 " gives
// "ws-1", "WS" gives a 400.
TEST(PrintRequestTest, StationOfTheRequest) {
  struct Case {
    std::string station;
    std::string answer;  // empty: accepted
  } cases[] = {
      {" ws-1 ", ""},
      {"", R"("code":"request.missing_parameter","params":{"parameter":"stationId"})"},
      {"-ws", R"("code":"request.invalid_parameter","params":{"parameter":"stationId"})"},
      {"WS", R"("code":"request.invalid_parameter","params":{"parameter":"stationId"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station);
    httpx::Request r = fixtures::MakeRequest("POST", "/x");
    // The station reaches the parser through the request context, so no header or body is set.
    r.context = station::WithID(r.context, c.station);
    httpx::ResponseRecorder w;
    const std::optional<domain::stations::StationID> got = PrintStationOf(w, r);
    if (c.answer.empty()) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->String(), "ws-1");
      // Success must leave the response untouched, because the route still has its own answer to
      // write.
      EXPECT_FALSE(w.wrote_header());
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(w.code(), 400);
      EXPECT_THAT(w.body(), HasSubstr(c.answer));
    }
  }
}

TEST(PrintRequestTest, FaultOfAPrintRefusalCarriesItsFacts) {
  EXPECT_FALSE(PrintFault(errs::Error()));
  const errs::Error fault = apperr::New("print.failed");
  EXPECT_EQ(PrintFault(fault), fault);

  auto refusal = std::make_shared<domain::printing::Error>();
  refusal->code = "print.paper_mismatch";
  // The name has 196 + 2 + 2 + 1 = 201 bytes. The ellipsis takes 3 of the 200 allowed, which
  // leaves 197 for the name.
  refusal->paper_mismatch = domain::printing::PaperMismatch{
      .printer = std::string(196, 'p') + "\u00e4\u00e4x",
      .media = "A6",
      .expected_width_mm = 105,
      .expected_height_mm = 148,
      .actual_width_mm = 62,
      .actual_height_mm = 100.5,
  };
  refusal->doc = domain::doctype::kLabel;
  refusal->max = 3;
  refusal->reason = "media-needed";
  // Wrapping proves that the translation searches the error chain and not just the outermost
  // error.
  const errs::Error wrapped = errs::Errorf("printing: %w", errs::Error(refusal));
  const std::optional<apperr::Error> got = apperr::From(PrintFault(wrapped));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->code().String(), "print.paper_mismatch");
  ASSERT_TRUE(got->params().has_value());
  const apperr::ParamValue* printer = got->params()->Find("printer");
  ASSERT_NE(printer, nullptr);
  // 201 bytes are too many; a two-byte letter that would end at byte 198
  // does not fit in 197, so the cut falls before it.
  EXPECT_EQ(std::get<std::string>(*printer), std::string(196, 'p') + "\u2026");
  // std::get throws on another alternative, so these lines also pin the types: sizes are doubles,
  // limits are 64-bit integers.
  EXPECT_EQ(std::get<double>(*got->params()->Find("actualHeight")), 100.5);
  EXPECT_EQ(std::get<std::string>(*got->params()->Find("document")), "label");
  // Only max was set on the refusal; min is still sent, with its default.
  EXPECT_EQ(std::get<std::int64_t>(*got->params()->Find("min")), 0);
  EXPECT_EQ(std::get<std::int64_t>(*got->params()->Find("max")), 3);
  EXPECT_EQ(std::get<std::string>(*got->params()->Find("reason")), "media-needed");
  EXPECT_TRUE(errs::Is(PrintFault(wrapped), wrapped));

  // Anything else is the shipping translation's: an ordinary error stays.
  const errs::Error other = errs::New("disk full");
  EXPECT_EQ(PrintFault(other), other);
}

}  // namespace
}  // namespace kalvento::httpapi::printing
