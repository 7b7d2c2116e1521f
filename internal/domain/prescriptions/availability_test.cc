/*
 * Exercises product matching, the stock checks for whole prescriptions and single lines, the
 * provider gate, and the order products sent with a confirmation. The first two tests run tables
 * of named cases, and SCOPED_TRACE puts the case name into a failure. Amounts go in as text in
 * grams while results are compared in milligrams, so a line of "4" is expected back as
 * Weight(4000).
 */
#include "internal/domain/prescriptions/availability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/domain/prescriptions/provider.h"

namespace kalvento::domain::prescriptions {
namespace {

using fixtures::Grams;
using fixtures::Line;
using fixtures::NamedLine;
using fixtures::Product;
using fixtures::Rx;

TEST(MatchTest, IdentifiersNamesAndTokens) {
  // The twins share the number 111 but not the catalogue id, so that number alone is ambiguous
  // while a product id can still single out b.
  CatalogProduct twin_a = Product("a", "111", "Twin", "10");
  CatalogProduct twin_b = Product("b", "111", "Twin B", "10");
  twin_b.product_id = "prod-b";
  CatalogProduct other = Product("c", "333", "Other", "10");
  other.product_key = "key-c";
  CatalogProduct anonymous;  // no identity field: indexed as invalid-4
  anonymous.name = "Nameless Flower";
  anonymous.online = true;
  // Row order matters: the row without identity stands at position 4 counted from zero, in line
  // with the id invalid-4 expected below. Rows g and h give one name two ids, while the two i rows
  // repeat a single id; only the first pair is ambiguous.
  const Index index = BuildIndex(
      {twin_a, twin_b, Product("d", "", "Blue Dream Haze", "5"), other, anonymous,
       Product("e", "", "Lemon Haze Kush", "5"), Product("f", "", "Lemon Kush Haze Extra", "5"),
       Product("g", "", "Mango Kush", "5"), Product("h", "", "Mango Kush", "5"),
       Product("i", "", "Ice Cream Cake", "5"), Product("i", "", "Ice Cream Cake", "5")});
  struct Case {
    const char* name;
    Item item;
    bool tokens;
    const char* id;  // empty: the reason below
    std::string_view reason;
  };
  // A case with an id expects an empty reason, and a case with a reason expects an empty id. An
  // identifier that finds nothing is final: the unknown number 999 is not retried by name,
  // although "Other" is in the catalogue and tokens are allowed.
  const Case cases[] = {
      {"shared PZN", Line("111", "1"), false, "", kReasonProductAmbiguous},
      {"product id of one twin", Item{.product_id = " PROD-B "}, false, "b", {}},
      {"Vododedi id used when product id blank",
       Item{.product_id = " ", .vododedi_id = "Prod-B"},
       false,
       "b",
       {}},
      {"PZN and key disagree", Item{.product_key = "key-c", .pzn = "111"}, false, "",
       kReasonProductAmbiguous},
      {"PZN and key agree", Item{.product_key = "KEY-C", .pzn = "3-3-3"}, false, "c", {}},
      {"unknown PZN, no name fallback", Item{.name = "Other", .pzn = "999"}, true, "",
       kReasonProductUnmatched},
      {"name ignoring case and punctuation", NamedLine("blue-dream HAZE", "1"), false, "d", {}},
      {"tokens not allowed", NamedLine("Haze Blue", "1"), false, "", kReasonProductUnmatched},
      {"tokens in any order", NamedLine("Haze Blue", "1"), true, "d", {}},
      {"one word never token-matches", NamedLine("Blue", "1"), true, "", kReasonProductUnmatched},
      {"two names fit", NamedLine("Lemon Kush", "1"), true, "", kReasonProductAmbiguous},
      {"one name with rows of two ids", NamedLine("Kush Mango", "1"), true, "",
       kReasonProductAmbiguous},
      {"one name twice with one id", NamedLine("Cream Cake", "1"), true, "i", {}},
      {"row without identity", NamedLine("nameless flower", "1"), false, "invalid-4", {}},
      {"blank name", NamedLine(" - ", "1"), true, "", kReasonProductUnmatched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MatchResult m = index.Match(c.item, c.tokens);
    EXPECT_EQ(m.catalog_id, c.id);
    // Comparing both fields means a refusal may not leak an id, nor a match carry a reason.
    EXPECT_EQ(m.reason, Reason(c.reason));
  }
}

TEST(EvaluateAvailabilityTest, FirstFailureDecides) {
  CatalogProduct offline = Product("off", "200", "Offline", "50");
  offline.online = false;
  CatalogProduct broken = Product("bad", "300", "Broken", "-1");
  const Index index = BuildIndex({Product("a", "100", "Alpha", "10"), offline, broken});
  const Reservations none;
  // 101 lines of 1 mg add up to only 101 mg, far below stock and weight limit, so the number of
  // lines alone causes the refusal.
  std::vector<Item> lines101(101, Line("100", "0.001"));
  Prescription confirmed = Rx("rx", {Line("100", "1")});
  confirmed.status = kStatusConfirmed;
  Prescription pending = Rx("rx", {Line("100", "1")});
  // The status itself stays new and only the pending flag is set, which EvaluateAvailability does
  // not look at.
  pending.status_pending = true;
  struct Case {
    const char* name;
    Prescription p;
    std::string_view reason;
  };
  // The 1 kg cases also exceed the 10 g in stock, yet expect the invalid reason, because weight
  // limits are tested before any stock is read. "over stock" asks for 10,001 mg of 10,000, the
  // smallest excess possible.
  const Case cases[] = {
      {"blank id", Rx("  ", {Line("100", "1")}), kReasonPrescriptionInvalid},
      {"not new", confirmed, kReasonPrescriptionInvalid},
      {"pending new is not refused here", pending, kReasonAccepted},
      {"no lines", Rx("rx", {}), kReasonPrescriptionEmpty},
      {"101 lines", Rx("rx", lines101), kReasonPrescriptionInvalid},
      {"zero amount", Rx("rx", {Line("100", "0")}), kReasonPrescriptionInvalid},
      {"absent amount", Rx("rx", {Item{.pzn = "100"}}), kReasonPrescriptionInvalid},
      {"line above 1 kg", Rx("rx", {Line("100", "1000.001")}), kReasonPrescriptionInvalid},
      {"sum above 1 kg", Rx("rx", {Line("100", "600"), Line("100", "500")}),
       kReasonPrescriptionInvalid},
      {"unmatched", Rx("rx", {Line("999", "1")}), kReasonProductUnmatched},
      {"offline", Rx("rx", {Line("100", "1"), Line("200", "1")}), kReasonProductOffline},
      {"negative stock", Rx("rx", {Line("300", "1")}), kReasonCatalogInvalid},
      {"over stock", Rx("rx", {Line("100", "10.001")}), kReasonStockInsufficient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Availability a = EvaluateAvailability(index, none, false, c.p);
    EXPECT_EQ(a.reason, Reason(c.reason));
    EXPECT_EQ(a.ok, c.reason == kReasonAccepted);
    // A refusal must not carry allocations, even when an earlier product had already passed, as in
    // the offline case.
    EXPECT_TRUE(a.ok || a.allocations.empty());
  }
  // An empty catalogue is refused before any line is matched, so the reason is not the unmatched
  // one.
  EXPECT_EQ(EvaluateAvailability(BuildIndex({}), none, false, Rx("rx", {Line("100", "1")})).reason,
            Reason(kReasonPrescriptionInvalid));
  // Exactly 100 lines are still allowed, and their 1 mg each merge into one allocation of 100 mg.
  std::vector<Item> lines100(100, Line("100", "0.001"));
  const Availability hundred = EvaluateAvailability(index, none, false, Rx("rx", lines100));
  EXPECT_TRUE(hundred.ok);
  EXPECT_EQ(hundred.allocations, (std::vector<Allocation>{{"a", Weight(100)}}));
}

TEST(EvaluateAvailabilityTest, TotalsPerProductAndReservations) {
  const Index index =
      BuildIndex({Product("b", "2", "Bravo", "2000"), Product("a", "1", "Alpha", "10")});
  // The two lines of product b add up to exactly 1,000,000 mg, which the limit still admits. The
  // request names b first, but the allocations come back by ascending id, so a leads.
  const Availability kilo = EvaluateAvailability(
      index, {}, false, Rx("rx", {Line("2", "500"), Line("1", "1"), Line("2", "500")}));
  ASSERT_TRUE(kilo.ok);
  EXPECT_EQ(kilo.allocations,
            (std::vector<Allocation>{{"a", Weight(1000)}, {"b", Weight(1'000'000)}}));

  // Of 10 g in stock 6 g are held, leaving 4 g: a request for 5 g fails and one for 4 g takes all
  // that is left. Reserving it then brings the held weight to the full 10,000 mg.
  Reservations reserved{{"a", Weight(6000)}};
  EXPECT_EQ(EvaluateAvailability(index, reserved, false, Rx("rx", {Line("1", "5")})).reason,
            Reason(kReasonStockInsufficient));
  const Availability four =
      EvaluateAvailability(index, reserved, false, Rx("rx", {Line("1", "4")}));
  ASSERT_TRUE(four.ok);
  EXPECT_EQ(four.allocations, (std::vector<Allocation>{{"a", Weight(4000)}}));
  Reserve(reserved, four.allocations);
  EXPECT_EQ(reserved.at("a"), Weight(10000));
}

TEST(EvaluateItemsTest, VerdictsPerLine) {
  CatalogProduct offline = Product("off", "200", "Offline", "50");
  offline.online = false;
  const Index index = BuildIndex(
      {Product("a", "100", "Alpha Kush", "10"), offline, Product("z", "400", "Zero", "0")});
  // Token matching is on because "Kush Alpha" reaches "Alpha Kush" only by its words. Each line is
  // judged against the full 10 g, so the 4 g and 2 g lines do not reduce what the 11 g line sees.
  const std::vector<ItemVerdict> v = EvaluateItems(
      {Line("100", "4"), Item{.name = "n", .pzn = "100"}, NamedLine("Kush Alpha", "2"),
       Line("100", "x"), Line("200", "1"), Line("100", "11"), Item{.pzn = "400"}},
      true, index);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], (ItemVerdict{0, "", "a", true, kReasonAccepted, Weight(4000), Weight(10000)}));
  // An absent amount counts as nothing.
  EXPECT_EQ(v[1], (ItemVerdict{1, "n", "a", true, kReasonAccepted, Weight(0), Weight(10000)}));
  EXPECT_EQ(v[2].catalog_id, "a");
  // The unreadable amount fails before matching, so neither an id nor a weight is filled in.
  EXPECT_EQ(v[3], (ItemVerdict{3, "", "", false, kReasonPrescriptionInvalid, {}, {}}));
  // The line matched before the offline check refused it, so id and requested weight are set, but
  // stock was not read and stays zero.
  EXPECT_EQ(v[4], (ItemVerdict{4, "", "off", false, kReasonProductOffline, Weight(1000), {}}));
  EXPECT_EQ(v[5].reason, Reason(kReasonStockInsufficient));
  // Stock is stored before it is compared, so a line that asks too much still shows what is there.
  EXPECT_EQ(v[5].available, Weight(10000));
  // Nothing in stock is too little even for nothing.
  EXPECT_EQ(v[6].reason, Reason(kReasonStockInsufficient));

  // The list is cut at 100 verdicts instead of being refused as a whole, unlike in
  // EvaluateAvailability.
  EXPECT_EQ(EvaluateItems(std::vector<Item>(101, Line("100", "1")), false, index).size(), 100u);
}

TEST(ProviderTest, GateAndAllowList) {
  Prescription none = Rx("rx", {});
  Prescription punctuation = Rx("rx", {});
  // A value of punctuation alone does not count as a name, so the next field is used, with its
  // blanks trimmed.
  punctuation.telemediziner = " -- ";
  punctuation.telemedicine_provider = "  DrAnsay ";
  EXPECT_EQ(ProviderName(punctuation), "DrAnsay");

  const GateSettings all{.mode = std::string(kModeAll), .allow_list = {}};
  // The entry differs from the prescription's name in case and blanks and must still match; the
  // verdict then reports the prescription's spelling.
  const GateSettings listed{.mode = std::string(kModeAllowListed), .allow_list = {" dransay "}};
  EXPECT_TRUE(ProviderAllowed(all, none).allowed);
  EXPECT_TRUE(ProviderAllowed(GateSettings{.mode = "anything", .allow_list = {}}, none).allowed);
  const ProviderVerdict unknown = ProviderAllowed(listed, none);
  EXPECT_FALSE(unknown.allowed);
  EXPECT_EQ(unknown.reason, Reason(kReasonProviderUnknown));
  const ProviderVerdict ok = ProviderAllowed(listed, punctuation);
  EXPECT_TRUE(ok.allowed);
  EXPECT_EQ(ok.provider, "DrAnsay");
  Prescription other = Rx("rx", {});
  other.platform = "Cannaflow";
  const ProviderVerdict refused = ProviderAllowed(listed, other);
  EXPECT_EQ(refused.reason, Reason(kReasonProviderNotAllowed));
  EXPECT_EQ(refused.provider, "Cannaflow");
  Prescription long_name = Rx("rx", {});
  // A name of 121 characters is refused even though the list holds the same text. The reason is
  // "not allowed" rather than "unknown", since a name was given.
  long_name.platform = std::string(121, 'a');
  EXPECT_EQ(ProviderAllowed(GateSettings{.mode = std::string(kModeAllowListed),
                                         .allow_list = {std::string(121, 'a')}},
                            long_name)
                .reason,
            Reason(kReasonProviderNotAllowed));

  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("p" + std::to_string(i));
  // The first fifty entries survive in their order, p0 to p49.
  const std::vector<std::string> kept = NormalizeAllowList(sixty);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back(), "p49");
  // "dr a" repeats "Dr A" apart from case, so the first spelling is kept; the empty and the
  // 121-character entries are dropped.
  EXPECT_EQ(NormalizeAllowList({" Dr A ", "dr a", "", std::string(121, 'x'), "B"}),
            (std::vector<std::string>{"Dr A", "B"}));
}

TEST(ConfirmationOrderProductsTest, URLThenIDAtMostHundred) {
  Prescription p = Rx("rx", {});
  // The trimmed URL wins, a blank URL falls back to the trimmed id, and the third entry, with
  // neither, yields nothing: three entries give two order products.
  p.vododedi_products = {{.id = "id1", .url = " https://v/1 ", .vododedi_id = ""},
                         {.id = " id2 ", .url = "  ", .vododedi_id = "x"},
                         {.id = "", .url = "", .vododedi_id = "only"}};
  EXPECT_EQ(ConfirmationOrderProducts(p), (std::vector<OrderProduct>{{"https://v/1"}, {"id2"}}));
  p.vododedi_products.assign(120, {.id = "i", .url = "", .vododedi_id = ""});
  EXPECT_EQ(ConfirmationOrderProducts(p).size(), 100u);
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
