/*
 * Checks that OrderDetails keeps an answer exactly as long as the stamp it was made under, and
 * hands each kept answer to the prepare callback once. The first test drives it with a small
 * reader whose stamp the test sets by hand. The fixture's test puts it over the order cache and
 * the product catalogue, then changes each source in turn and reads the order again. There the
 * encoder turns the details into a short text, so a stale part shows up as a wrong word in it.
 */
#include "internal/services/orderanswers/order_details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/inventory/local_catalogue.h"
#include "internal/integrations/orderdetails/details.h"
#include "internal/integrations/orderdetails/orderdetails_test_support.h"
#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::orderanswers {
namespace {

namespace ord = domain::orders;
namespace inventory = domain::inventory;
namespace orderdetails = integrations::orderdetails;
namespace shop = integrations::shop;
namespace shoptest = integrations::shop::shoptest;

const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

// Knows every order but X-404; its stamp is its version.
class Reader final : public ord::DetailsReader, public ord::StampedDetailsReader {
 public:
  errs::Result<ord::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                          const ord::OrderNumber& number) override {
    if (number.String() == "X-404") return errs::Fail(errs::New("unknown order"));
    ord::Details d;
    d.order_number = number.String();
    return d;
  }
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context&, const tenant::ID&) override {
    return ord::DetailsStamp{.versions = {version}, .parts = {}};
  }
  // Set by a test between reads: a new number makes a new stamp, under which the answer kept for
  // the same order no longer counts.
  std::uint64_t version = 1;
};

TEST(OrderDetailsTest, EachKeptAnswerIsPreparedOnceAsItIsSent) {
  struct Case {
    const char* what;
    bool stamps;
    const char* number;
    std::size_t prepared;  // after two reads, a change of the stamp and a third
  };
  // For A-1 with stamps, the first read makes and prepares an answer, the second finds it kept,
  // and the third, under version 2, makes another: two in all. Without stamps each read makes its
  // answer but none is prepared. X-404 fails in the reader, before the encoding and the preparing.
  const Case cases[] = {
      {"kept under the reader's stamps", true, "A-1", 2},
      {"read afresh without stamps", false, "A-1", 0},
      {"a failed read", true, "X-404", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto reader = std::make_shared<Reader>();
    std::vector<std::shared_ptr<const std::string>> prepared;
    // The reader goes in twice, as the shared owner and as a bare pointer for its stamps; the
    // shared one keeps the object alive for both.
    OrderDetails details(
        reader, k.stamps ? reader.get() : nullptr,
        [](ord::Details d) -> errs::Result<std::string> { return "{" + d.order_number + "}"; },
        [&](const ctx::Context&, const std::shared_ptr<const std::string>& body) {
          prepared.push_back(body);
        });
    const auto number = ord::ParseOrderNumber(k.number);
    ASSERT_TRUE(number);
    std::vector<DetailsAnswer> answers;
    answers.push_back(details.Read(ctx::Background(), Nord(), *number));
    answers.push_back(details.Read(ctx::Background(), Nord(), *number));
    reader->version = 2;
    answers.push_back(details.Read(ctx::Background(), Nord(), *number));
    ASSERT_EQ(prepared.size(), k.prepared);
    // Nothing was prepared to compare, and the answers of X-404 hold failures, which must not be
    // dereferenced.
    if (k.prepared == 0) continue;
    // The very object sent, which the route knows its tags by.
    EXPECT_EQ(prepared.front(), *answers[0]);
    // Comparing shared pointers compares addresses, so an equal text in another object would fail
    // here.
    EXPECT_EQ(prepared.front(), *answers[1]);
    EXPECT_EQ(prepared.back(), *answers[2]);
  }
}

// The held details as the program reads them for the order screen: the
// shop's order cache, written by the status write-back and the refresh, and
// the catalogue, each answer kept under the stamps of both.
class KeptDetailsTest : public shop::partnertest::OrdersPlatformTest {
 protected:
  void SetUp() override {
    Open({shop::partnertest::PlatformOrder("A-100", "confirmed")});
    Hold("confirmed", /*prescription=*/"");
    repo_->shared = ProductsWith("0001");
  }

  // Stores the order as a refresh stores what it read.
  void Hold(const std::string& status, const std::string& prescription) {
    shop::Order order = shop::partnertest::PlatformOrder("A-100", status);
    order.prescription_doc_id = prescription;
    order.lines_read_at = clock_.Now();
    // The listings and the detail snapshot are written from the same order, so the two caches
    // agree on its status and prescription.
    StoreCaches(ListingsOf({order}),
                shop::OrderDetailSnapshot{.orders = std::vector<shop::Order>{order},
                                          .reservation_numbers = std::vector<std::string>{},
                                          .fetched_at = clock_.Now(),
                                          .reservations_complete = true});
  }

  static std::shared_ptr<const std::vector<inventory::Product>> ProductsWith(std::string pzn) {
    inventory::Product p;
    p.key = "k-a";
    p.partner_id = "bluete-a";
    p.kind = inventory::Kind::kFlower;
    p.pzn = std::move(pzn);
    return std::make_shared<const std::vector<inventory::Product>>(
        std::vector<inventory::Product>{std::move(p)});
  }

  // The catalogue is built over this same object, so a test changes what later reads find by
  // replacing its list or setting its failure.
  std::shared_ptr<orderdetails::orderdetailstest::FakeProducts> repo_ =
      std::make_shared<orderdetails::orderdetailstest::FakeProducts>();
};

TEST_F(KeptDetailsTest, NoKeptAnswerOutlivesAWriteOfWhatItShows) {
  auto held = std::make_shared<orderdetails::CachedOrderDetails>(partner_.cache);
  auto reader = std::make_shared<orderdetails::ProductOrderDetails>(
      held, held.get(),
      std::make_shared<const orderdetails::OrderProductSources>(
          std::make_shared<const inventory::LocalCatalogue>(repo_), nullptr));
  // One text names a part from each source: the status and the prescription come from the held
  // order, the pzn from the catalogue. A change to one source therefore alters only its own part.
  OrderDetails details(reader, reader.get(), [](ord::Details d) -> errs::Result<std::string> {
    return d.reservation_status + "/" + d.items.at(0).pzn + "/" +
           (d.prescription_available ? "prescription" : "none");
  });
  const auto shown = [&] {
    DetailsAnswer answer = details.Read(c_, owner_, *ord::ParseOrderNumber("A-100"));
    // A failure becomes text too, so that one string comparison covers answers and refusals.
    if (!answer) return "failed:" + answer.error().err.Message();
    return **answer;
  };
  ASSERT_EQ(shown(), "confirmed/0001/none");
  ASSERT_EQ(shown(), "confirmed/0001/none") << "kept";

  // While the status write is on its way the order is refused, not shown
  // as it was.
  std::string during_write;
  // The hook runs while SetStatus waits for its PATCH to be answered, so the read inside it falls
  // in the middle of the write. It gives no override of its own.
  platform_->SetHook([&](const shoptest::Logged& r) {
    if (r.method == "PATCH") during_write = shown();
    return std::optional<shoptest::Override>();
  });
  ord::WriteOptions options;
  options.from = ord::kStatusConfirmed;
  auto written = partner_.orders->SetStatus(c_, owner_, *ord::ParseOrderNumber("A-100"),
                                            ord::kStatusInProcess, options);
  ASSERT_TRUE(written) << written.error().Message();
  // Cleared so that no later PATCH writes over what was read during this one.
  platform_->SetHook({});
  EXPECT_THAT(during_write, ::testing::StartsWith("failed:"));
  EXPECT_EQ(shown(), "inprocess/0001/none") << "the confirmed write";

  struct Case {
    const char* what;
    std::function<void()> change;
    std::string shown;
  };
  // The cases build on each other and must stay in this order: inprocess comes from the write
  // above, the prescription from the first case and 0002 from the second. Dropping the caches
  // comes last because it leaves no order for a later case to show.
  const Case cases[] = {
      {"a refresh holding a prescription", [&] { Hold("inprocess", "doc-1"); },
       "inprocess/0001/prescription"},
      {"a new product list", [&] { repo_->shared = ProductsWith("0002"); },
       "inprocess/0002/prescription"},
      // A view made while the products could not be read is not kept
      // past the read that fails next.
      {"a failed product read",
       [&] {
         // A failed product read does not fail the details: the answer comes with an empty pzn.
         // Once the failure is cleared, 0002 must be back although the product list itself was
         // never replaced.
         repo_->fail = errs::New("store down");
         EXPECT_EQ(shown(), "inprocess//prescription");
         repo_->fail = {};
       },
       "inprocess/0002/prescription"},
      {"the caches dropped", [&] { ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_)); },
       "failed:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.change();
    const std::string now = shown();
    // Only the start is compared, since the rest is the reader's own message.
    if (k.shown == "failed:") {
      EXPECT_THAT(now, ::testing::StartsWith("failed:"));
    } else {
      EXPECT_EQ(now, k.shown);
    }
    // With nothing changed between, a second read must give the same text, or the same failure.
    EXPECT_EQ(shown(), now) << "kept again";
  }
}

}  // namespace
}  // namespace kalvento::orderanswers
