/*
 * Tests the blank working form with an in-memory order source and hand-made settings, so no store
 * is needed. A Wiring holds the adjustable parts, and its Document builds a new source on each
 * call, so a changed field takes effect at once. Successful forms are checked by searching the PDF
 * bytes, refusals by their print fault code through CodeOf. The last test covers what BlankFormsOf
 * itself accepts and logs.
 */
#include "internal/documents/renderers/blankprotocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/protocol/protocol_test_support.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/weighing/error.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::documents::renderers::blankprotocol_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace wg = domain::weighing;
namespace pfx = documents::protocol::fixtures;

// Orders are looked up by the text of their number.
class Orders final : public wg::OrderSource {
 public:
  std::map<std::string, wg::Order> orders;
  errs::Result<wg::Order> Order(const ctx::Context&, const tenant::ID&,
                                const wg::OrderNumber& number) const override {
    auto it = orders.find(number.String());
    if (it == orders.end()) {
      // The known error is wrapped behind a prefix, so the form must recognise it by identity and
      // not by message to arrive at order.not_found.
      return errs::Fail(errs::Errorf("shop: %w", wg::kErrOrderUnknown));
    }
    return it->second;
  }
};

// The target counts as stated even at 0 mg, so a zero position tests the mass itself and not a
// missing statement.
wg::Item Position(std::string name, std::int64_t mg) {
  return wg::Item{.name = std::move(name), .target = wg::Mass(mg), .target_stated = true};
}

// The order is always filed under A-1001, the default number of Wiring::Document, whatever its
// positions are.
std::shared_ptr<Orders> OrderWith(std::vector<wg::Item> items) {
  auto orders = std::make_shared<Orders>();
  wg::Order o;
  o.number = wg::ParseOrderNumber("A-1001").value();
  o.customer = {"Erika", "Mustermann"};
  o.items = std::move(items);
  orders->orders["A-1001"] = o;
  return orders;
}

// The defaults describe a setup that prints: one position of 1500 mg, a named pharmacy,
// demonstration mode wired but off, and a fixed clock. Each test changes only what it is about.
struct Wiring {
  std::shared_ptr<Orders> orders = OrderWith({Position("Blüte Alpha", 1500)});
  std::string pharmacy = "Linden-Apotheke";
  bool demo_wired = true;
  bool demo = false;
  clock::NowFunc now = [] { return clock::ParseRFC3339("2026-01-13T09:30:00Z").value(); };

  BlankProtocols Build() const {
    // Name and demo flag are captured by value, so the returned source does not depend on this
    // Wiring.
    const std::string name = pharmacy;
    auto source = BlankFormsOf(
        orders,
        [name](const ctx::Context&,
               const tenant::ID&) -> errs::Result<repository::settings::Letterhead> {
          repository::settings::Letterhead head;
          head.name = name;
          head.street = "Hauptstraße 1";
          return head;
        },
        [](const ctx::Context&,
           const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
          return config::protocoltemplates::Defaults();
        },
        demo_wired ? DemoFunc([d = demo](const ctx::Context&) -> errs::Result<bool> { return d; })
                   : DemoFunc(),
        now, pfx::Berlin());
    EXPECT_TRUE(source.has_value());
    return *source;
  }

  errs::Result<OrderDocument> Document(std::string_view order = "A-1001") const {
    return Build().Document(ctx::Background(), tenant::MustParse("nord"), order);
  }
};

// The print fault's code, or what else came back.
std::string CodeOf(const errs::Result<OrderDocument>& doc, std::int64_t* max = nullptr) {
  if (doc) return "printed";
  auto refusal = domain::printing::AsError(doc.error());
  // Any other error is returned with its message, so a failed comparison shows what really came
  // back. max is written only for a print fault.
  if (refusal == nullptr) return "other: " + doc.error().Message();
  EXPECT_EQ(refusal->doc, domain::doctype::kProtocol);
  if (max != nullptr) *max = refusal->max;
  return std::string(refusal->code.String());
}

TEST(BlankProtocolTest, TwoPositionsOnOneForm) {
  Wiring w;
  w.orders = OrderWith({Position("Blüte Alpha", 1500), Position("Blüte Beta", 2250)});
  // Blanks around the number are accepted and do not reach the document's name.
  auto doc = w.Document(" A-1001 ");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "abfuellprotokoll-blanko-A-1001");
  EXPECT_EQ(doc->format, "application/pdf");
  EXPECT_EQ(documents::pdfwriter::fixtures::QpdfCheck(doc->bytes).status, 0);
  // The total of both targets: 1500 mg and 2250 mg make 3750 mg.
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("3,75 g")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("1. Ausgangsstoff")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("2. Ausgangsstoff")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("Erika Mustermann")));
  // The print date is the creation date and stamps the compounding number.
  EXPECT_THAT(doc->bytes, HasSubstr("erstellt am 13.01.2026"));
  // Made of the print date 2026-01-13 as 260113 and the order's 1001 padded to five digits.
  EXPECT_THAT(doc->bytes, HasSubstr("RH-260113-01001"));
  EXPECT_THAT(doc->bytes, HasSubstr("Leeres Arbeitsformular"));
  EXPECT_THAT(doc->bytes, Not(HasSubstr("(DEMO)")));
}

TEST(BlankProtocolTest, SinglePositionNamesTheFlower) {
  auto doc = Wiring{}.Document();
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("Name der Cannabisblüte")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("Blüte Alpha")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("1,50 g")));
}

TEST(BlankProtocolTest, DemoAndNoClock) {
  Wiring w;
  w.demo = true;
  // Without a clock the date part of the number turns to zeros and the creation date to a dash,
  // but the form still prints.
  w.now = nullptr;
  auto doc = w.Document();
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_THAT(doc->bytes, HasSubstr("(DEMO)"));
  EXPECT_THAT(doc->bytes, HasSubstr("RH-000000-01001"));
  EXPECT_THAT(doc->bytes, HasSubstr("erstellt am -)"));
}

TEST(BlankProtocolTest, Refusals) {
  // Eight positions are the most a form takes, so eight and nine test both sides of the limit.
  std::vector<wg::Item> eight(8, Position("Blüte", 1000));
  std::vector<wg::Item> nine(9, Position("Blüte", 1000));
  std::vector<wg::Item> zero = {Position("Blüte", 1000), Position("Blüte", 0)};
  // Starts at a value that no refusal here reports, so the 0 expected for the zero target must
  // really have been written.
  std::int64_t max = -1;
  Wiring w;
  w.orders = OrderWith(eight);
  EXPECT_EQ(CodeOf(w.Document()), "printed");
  w.orders = OrderWith(nine);
  EXPECT_EQ(CodeOf(w.Document(), &max), "validation.out_of_range");
  EXPECT_EQ(max, 8);
  w.orders = OrderWith(zero);
  EXPECT_EQ(CodeOf(w.Document(), &max), "validation.out_of_range");
  EXPECT_EQ(max, 0);
  // A name of blanks only does not make a usable position, so the order counts as having none.
  w.orders = OrderWith({Position(" ", 1000)});
  EXPECT_EQ(CodeOf(w.Document()), "validation.required");
  w.orders = OrderWith({Position("Blüte", 1000)});
  EXPECT_EQ(CodeOf(w.Document("")), "validation.required");
  // A blank inside the number is refused, unlike the surrounding blanks accepted above.
  EXPECT_EQ(CodeOf(w.Document("A 1")), "validation.required");
  EXPECT_EQ(CodeOf(w.Document("B-404")), "order.not_found");
  w.demo_wired = false;
  EXPECT_EQ(CodeOf(w.Document()), "internal.not_implemented");
  // Wired again before the name is emptied, because both faults give the same code and the first
  // would hide the second.
  w.demo_wired = true;
  w.pharmacy = "";
  EXPECT_EQ(CodeOf(w.Document()), "internal.not_implemented");
}

TEST(BlankProtocolTest, SourceNeedsOrdersLetterheadAndZone) {
  logx::ScopedDefaultCapture log;
  const LetterheadFunc letterhead = [](const ctx::Context&, const tenant::ID&) {
    return errs::Result<repository::settings::Letterhead>(repository::settings::Letterhead{});
  };
  // Each of these two calls leaves out one required source while the rest of the setup stays the
  // same.
  EXPECT_FALSE(BlankFormsOf(nullptr, letterhead, {}, {}, {}, pfx::Berlin()).has_value());
  EXPECT_FALSE(BlankFormsOf(std::make_shared<Orders>(), {}, {}, {}, {}, pfx::Berlin()).has_value());
  // Without the pharmacy's zone the source dates in the process's.
  EXPECT_TRUE(BlankFormsOf(std::make_shared<Orders>(), letterhead, {}, {}, {}, nullptr));
  // The build just above also lacks a wording source and logs its own warning, so the capture is
  // emptied to count only the next one.
  log.Clear();
  EXPECT_TRUE(BlankFormsOf(std::make_shared<Orders>(), letterhead, {}, {}, {}, pfx::Berlin()));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=WARN"));
  EXPECT_THAT(lines[0], HasSubstr("built without the pharmacy's protocol wording"));
}

}  // namespace
}  // namespace kalvento::documents::renderers::blankprotocol_test
