/*
 * Runs the client's single-order calls (batch read, status write, cancellation, shipment purchase)
 * against a fake platform and checks both the results and the requests that reached it. Calls
 * refused on the client's side must leave the request log empty. Hooks and fixed answers replace
 * the platform's own replies where a test needs a contradictory, broken or missing one. The last
 * tests go up a layer, through PartnerShipments and the shipping coordinator, to show that an
 * unclear purchase is not repeated.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/orders/source.h"
#include "internal/domain/shipping/coordinator.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::integrations::shop::partnerorderstest {
namespace {

namespace orders = domain::orders;
using partnertest::HasCode;
using shoptest::Logged;
using shoptest::Override;

const ctx::Context kBackground = ctx::Background();

// Dereferences the parse result without a check, so it takes only numbers that ParseOrderNumber
// accepts.
orders::CancelTarget Target(std::string_view number) {
  return {*orders::ParseOrderNumber(number), ""};
}

using PartnerOrdersTest = partnertest::PlatformTest;

TEST_F(PartnerOrdersTest, BatchRefusesBadListsBeforeSending) {
  // 80 characters but 160 bytes in UTF-8: sent at the end of the test to show that the length
  // limit counts characters.
  std::string umlauts;
  for (int i = 0; i < 80; ++i) umlauts += "ü";
  // One reason per list: no numbers, 51 of them, one of 81 characters, an empty one behind a good
  // one, and bytes that are not UTF-8.
  const std::vector<std::vector<std::string>> bad = {{},
                                                     std::vector<std::string>(51, "A-100"),
                                                     {std::string(81, 'a')},
                                                     {"A-100", ""},
                                                     {"\xff\xfe"}};
  auto p = Client();
  for (const auto& numbers : bad) {
    SCOPED_TRACE(numbers.size());
    EXPECT_TRUE(
        HasCode(p->OrderBatch(kBackground, owner_, numbers), apperr::Code("validation.malformed")));
  }
  // Checked before the good list is sent, since that one does reach the platform.
  EXPECT_TRUE(platform_.Requests().empty());
  auto r = p->OrderBatch(kBackground, owner_, {umlauts});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  // The platform does not know this number, so acceptance shows as a row without an order.
  EXPECT_EQ((*r)[0], (BatchOrder{umlauts, std::nullopt}));
}

TEST_F(PartnerOrdersTest, BatchReadsOrdersInTheRequestedOrder) {
  // The unknown X-1 stands between two known numbers, so a client that dropped or moved unknown
  // entries would put the third order in the wrong place.
  auto r = Client()->OrderBatch(kBackground, owner_, {"A-101", "X-1", "A/102 ü"});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 3u);
  ASSERT_TRUE((*r)[0].order);
  EXPECT_EQ((*r)[0].order->number, "A-101");
  EXPECT_EQ((*r)[0].order->status, "inprocess");
  ASSERT_EQ((*r)[0].order->lines.size(), 1u);
  EXPECT_EQ((*r)[0].order->lines[0].slug, "bluete-a");
  EXPECT_EQ((*r)[0].order->customer.city, "Köln");
  EXPECT_EQ((*r)[1], (BatchOrder{"X-1", std::nullopt}));
  ASSERT_TRUE((*r)[2].order);
  // In the JSON body the slash, blank and umlaut travel as they are; path escaping applies only
  // where a number is part of the path.
  EXPECT_EQ(platform_.Requests().at(0).body, R"({"orderNumbers":["A-101","X-1","A/102 ü"]})");
}

TEST_F(PartnerOrdersTest, BatchAnswerMustMatchTheRequest) {
  struct Case {
    std::string name;
    std::string body;
  };
  // Each body breaks one condition of a request for A and B: the sequence, the count, the presence
  // of the order member, the number inside the order, and the presence of the list.
  const std::vector<Case> cases = {
      {"other order",
       R"({"data":{"orders":[{"orderNumber":"B","order":null},{"orderNumber":"A","order":null}]}})"},
      {"too few", R"({"data":{"orders":[{"orderNumber":"A","order":null}]}})"},
      {"order member missing",
       R"({"data":{"orders":[{"orderNumber":"A"},{"orderNumber":"B","order":null}]}})"},
      {"order of another number",
       R"({"data":{"orders":[{"orderNumber":"A","order":{"orderNumber":"C"}},)"
       R"({"orderNumber":"B","order":null}]}})"},
      {"no list", R"({"data":{}})"},
  };
  auto p = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.body);
    // All the mismatches share one code, so the trace name is what tells a failing case apart.
    EXPECT_TRUE(HasCode(p->OrderBatch(kBackground, owner_, {"A", "B"}),
                        apperr::Code("partner.unexpected_response")));
  }
}

TEST_F(PartnerOrdersTest, StatusWriteChecksTheEcho) {
  struct Case {
    std::string name;
    std::string data;
    std::optional<bool> updated;  // none: order.source_mismatch
  };
  // The first two cases pass because an empty or missing echo contradicts nothing, and a missing
  // updated counts as false. The last two name another order or another status and are refused,
  // even though they claim an update.
  const std::vector<Case> cases = {
      {"empty echo", R"({"orderNumber":"","reservationStatus":"","updated":true})", true},
      {"missing updated", R"({"orderNumber":"A-100"})", false},
      {"other order", R"({"orderNumber":"A-1","updated":true})", std::nullopt},
      {"other status", R"({"reservationStatus":"new","updated":true})", std::nullopt},
  };
  auto p = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(R"({"data":)" + c.data + "}");
    // The blanks around the number must be gone from the path, and must not make the echoed
    // "A-100" look like another order.
    auto r = p->WriteReservationStatus(kBackground, " A-100 ", orders::kStatusComplete);
    if (c.updated) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, *c.updated);
    } else {
      EXPECT_TRUE(HasCode(r, apperr::Code("order.source_mismatch")));
    }
  }
  // The back of the log is the write of the last case; every case sends the same request and
  // differs only in the answer.
  const auto log = platform_.Requests();
  EXPECT_EQ(log.back().method, "PATCH");
  EXPECT_EQ(log.back().path, std::string(shoptest::kPrefix) + "/orders/A-100/status");
  EXPECT_EQ(log.back().body, R"({"reservationStatus":"complete"})");
  EXPECT_EQ(log.back().header.Get("Content-Type"), "application/json");
}

TEST_F(PartnerOrdersTest, StatusWriteReachesThePlatform) {
  auto p = Client();
  auto r = p->WriteReservationStatus(kBackground, "A/102 ü", orders::kStatusDelivered);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(*r);
  // The slash is escaped along with the blank and the umlaut, so the number stays a single path
  // segment.
  EXPECT_EQ(platform_.Requests().back().path,
            std::string(shoptest::kPrefix) + "/orders/A%2F102%20%C3%BC/status");
  // Reads the order back to show that the escaped path led to the right one and the status took
  // effect.
  auto read = p->OrderBatch(kBackground, owner_, {"A/102 ü"});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0].order->status, "delivered");
  EXPECT_EQ(platform_.UpdatedAt("A/102 ü"), clock_.Now());
}

TEST_F(PartnerOrdersTest, Cancel) {
  auto p = Client();
  orders::CancelOptions mail;
  // The blind copy alone, without send_mail, is enough for a refusal.
  mail.send_bcc = true;
  auto refused = p->CancelOrder(kBackground, owner_, Target("A-100"), mail);
  ASSERT_TRUE(HasCode(refused, apperr::Code("order.mail_unsupported")));
  EXPECT_TRUE(errs::Is(refused.error(), kErrMailUnsupported));
  // A default target has a zero number, which is refused as malformed.
  EXPECT_TRUE(
      HasCode(p->CancelOrder(kBackground, owner_, {}, {}), apperr::Code("validation.malformed")));
  // Covers both refusals above: neither may have reached the platform.
  EXPECT_TRUE(platform_.Requests().empty());

  // Through the domain's route, as the orders service reaches it.
  orders::CancelRoute route(p, nullptr);
  ASSERT_TRUE(route.CancelOrder(kBackground, owner_, Target("A-100"), {}));
  // The batch read confirms that the cancellation changed the order at the platform and did not
  // merely report success.
  EXPECT_EQ((*p->OrderBatch(kBackground, owner_, {"A-100"}))[0].order->status, "canceled");

  auto unknown = p->CancelOrder(kBackground, owner_, Target("X-9"), {});
  ASSERT_TRUE(HasCode(unknown, apperr::Code("order.cancel_not_possible")));
  // The same error answers to the shop's and the domain's not-found, so either layer can test for
  // the one it knows.
  EXPECT_TRUE(errs::Is(unknown.error(), kErrOrderNotKnown));
  EXPECT_TRUE(errs::Is(unknown.error(), orders::kErrNotFound));
  EXPECT_EQ(apperr::From(unknown.error())->cause().Message(), kErrOrderNotKnown.Message());
}

TEST_F(PartnerOrdersTest, CancelWhileRehearsingSendsNothing) {
  int asked = 0;
  // Stands in for the rehearsal setting and counts how often it is asked; one cancellation must
  // ask once.
  auto p = Client([&](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    ++asked;
    return true;
  });
  // A rehearsed cancellation reports success, so the empty log is the only sign that nothing was
  // done.
  ASSERT_TRUE(p->CancelOrder(kBackground, owner_, Target("A-100"), {}));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(platform_.Requests().empty());
  auto failing = Client([](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return errs::Fail(errs::New("settings unreadable"));
  });
  // A setting that cannot be read must not be taken as "not rehearsing": the call fails and sends
  // nothing.
  EXPECT_FALSE(failing->CancelOrder(kBackground, owner_, Target("A-100"), {}));
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(PartnerOrdersTest, ShipmentFailuresBeforeSendingSayNothingWasSent) {
  auto p = Client();
  // Blanks trim to an empty number, which is refused before a request is built.
  auto blank = p->CreateShipment(kBackground, owner_, "  ", "{}");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(carrier::NotSent(blank.error()));
  // The not-sent wrapper keeps the message of the refusal it carries.
  EXPECT_EQ(blank.error().Message(), apperr::New("validation.required").Message());
  // The client is bound to one pharmacy, so another one's shipment is turned away before sending.
  auto foreign = p->CreateShipment(kBackground, tenant::MustParse("apotheke-nord"), "A-1", "{}");
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(carrier::NotSent(foreign.error()));
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(PartnerOrdersTest, ShipmentAnswerGoesToTheCaller) {
  auto p = Client();
  platform_.SetHook([](const Logged&) {
    return std::optional<Override>({.status = 422, .body = R"({"error":"no"})"});
  });
  auto r = p->CreateShipment(kBackground, owner_, " A-100 ", R"({"carrier":"DHL"})");
  // The 422 counts as success of the call: status and body are handed on unjudged, for the caller
  // to interpret.
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(r->body, R"({"error":"no"})");
  EXPECT_EQ(platform_.Requests().back().path,
            std::string(shoptest::kPrefix) + "/orders/A-100/shipments");
  // Shipments stay out of the ledger.
  EXPECT_TRUE(p->rate().Bundles(clock_.Now()).empty());
  // A purchase neither adds a bundle to the rate ledger nor makes the next request wait.
  EXPECT_EQ(p->rate().Gap(clock_.Now()), std::chrono::nanoseconds{0});
}

// An answer whose body breaks off is its status alone, with no body and no
// failure: the caller judges what the platform did by the status.
TEST_F(PartnerOrdersTest, CutOffShipmentAnswerMayHaveBoughtALabel) {
  // One status for a purchase and one for a refusal, since the cut body must be dropped in both
  // cases.
  for (const int status : {201, 409}) {
    SCOPED_TRACE(status);
    platform_.SetHook([status](const Logged&) {
      return std::optional<Override>({.status = status, .cut_after = 10});
    });
    auto r = Client()->CreateShipment(kBackground, owner_, "A-100", R"({"carrier":"DHL"})");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "");
  }
  // No answer at all: the label may have been bought all the same.
  platform_.SetHook(
      [](const Logged&) { return std::optional<Override>({.apply_then_drop = true}); });
  auto dropped = Client()->CreateShipment(kBackground, owner_, "A-100", R"({"carrier":"DHL"})");
  ASSERT_FALSE(dropped);
  // Were this marked as not sent, a caller could take it as leave to buy again and end up with two
  // labels.
  EXPECT_FALSE(carrier::NotSent(dropped.error()));
}

TEST_F(PartnerOrdersTest, PartnerShipmentsBuysALabelThroughTheClient) {
  // Puts the carrier adapter on top of the real client, so the request passes through both before
  // it reaches the platform.
  carrier::PartnerShipments shipments(Client(), nullptr, clock_.Func(), false);
  domain::shipping::CarrierRequest request;
  request.order = "A-101";
  request.level = domain::shipping::ServiceLevel::kStandard;
  request.weight_grams = 500;
  auto label = shipments.CreateLabel(kBackground, owner_, request);
  ASSERT_TRUE(label) << label.error().Message();
  EXPECT_FALSE(label->unconfirmed);
  EXPECT_EQ(label->tracking, "003404341000001");
  // The weight ends up inside the package object, while the standard service level adds no member
  // to the body.
  EXPECT_EQ(platform_.Requests().back().body, R"({"carrier":"DHL","package":{"weightGrams":500}})");
}

// The stores of one pharmacy's labels and claims, in memory.
class MemoryLabels final : public domain::shipping::LabelRepository,
                           public domain::shipping::RecoveryRepository {
 public:
  errs::Result<void> Delete(const ctx::Context&, const tenant::ID&,
                            std::string_view order) override {
    labels_.erase(std::string(order));
    return {};
  }
  errs::Result<domain::shipping::FoundLabel> Label(const ctx::Context&, const tenant::ID&,
                                                   std::string_view order) override {
    auto it = labels_.find(std::string(order));
    // A missing label is a successful answer with found unset, so callers must look at found and
    // not only at the error.
    if (it == labels_.end()) return domain::shipping::FoundLabel{};
    return domain::shipping::FoundLabel{.label = it->second, .found = true};
  }
  errs::Result<std::vector<domain::shipping::Label>> List(const ctx::Context&,
                                                          const tenant::ID&) override {
    std::vector<domain::shipping::Label> all;
    for (const auto& [order, label] : labels_) all.push_back(label);
    return all;
  }
  errs::Result<void> Store(const ctx::Context&, const tenant::ID&,
                           const domain::shipping::Label& label) override {
    // Storing a label for an order that already has one replaces it, so there is at most one per
    // order.
    labels_[label.order] = label;
    return {};
  }
  errs::Result<bool> Claim(const ctx::Context&, const tenant::ID&, std::string_view order,
                           clock::Instant) override {
    // True only for the first claim of an order; it stays false until Release removes the claim.
    return claims_.insert(std::string(order)).second;
  }
  errs::Result<std::vector<domain::shipping::Label>> Pending(const ctx::Context&,
                                                             const tenant::ID&) override {
    // Lists nothing, in keeping with Retain, which accepts a label without recording it.
    return std::vector<domain::shipping::Label>{};
  }
  errs::Result<void> Release(const ctx::Context&, const tenant::ID&,
                             std::string_view order) override {
    claims_.erase(std::string(order));
    return {};
  }
  errs::Result<void> Retain(const ctx::Context&, const tenant::ID&,
                            const domain::shipping::Label&) override {
    return {};
  }

 private:
  // Keyed by order number, which also fixes the order in which List returns the labels.
  std::map<std::string, domain::shipping::Label> labels_;
  std::set<std::string> claims_;
};

// A label bought while the answer's body broke off is kept as bought,
// unconfirmed, so asking for the order's label again buys none: the
// platform sees one purchase.
TEST_F(PartnerOrdersTest, ABrokenAnswerToABoughtLabelNeverBuysASecond) {
  platform_.SetHook([](const Logged& request) {
    // Other requests fall through to the platform's own answer; only the purchase gets a status of
    // 201 with a broken body.
    if (!request.path.ends_with("/shipments")) return std::optional<Override>();
    return std::optional<Override>({.status = 201, .cut_after = 10});
  });
  auto stores = std::make_shared<MemoryLabels>();
  auto coordinator = domain::shipping::NewCoordinator(
      std::make_shared<carrier::PartnerShipments>(Client(), nullptr, clock_.Func(), false), stores,
      stores, clock_.Func());
  ASSERT_TRUE(coordinator) << coordinator.error().Message();
  domain::shipping::Request request;
  request.order = *orders::ParseOrderNumber("A-101");
  request.trigger = domain::shipping::Trigger::kOperator;
  request.carrier = domain::shipping::Carrier::kDHL;
  request.level = domain::shipping::ServiceLevel::kStandard;
  request.weight_grams = 500;
  request.address = {.source = domain::shipping::AddressSource::kDelivery,
                     .name = "Erika Mustermann",
                     .street = "Hauptstraße 5",
                     .postal_code = "10115",
                     .city = "Berlin"};
  request.address_authoritative = true;
  const auto purchases = [&] {
    int n = 0;
    // The comparison adds one for each logged path that ends in /shipments, so reads and status
    // writes do not count.
    for (const Logged& r : platform_.Requests()) n += r.path.ends_with("/shipments");
    return n;
  };
  // The first round buys the label and keeps it as unconfirmed. The second must give the same
  // outcome from what is stored, so the count is still 1 after it.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    domain::shipping::Acquisition got = (*coordinator)->Acquire(kBackground, owner_, request);
    EXPECT_TRUE(got.outcome.unconfirmed);
    EXPECT_TRUE(domain::shipping::NeedsAttention(got.outcome));
    EXPECT_EQ(purchases(), 1);
  }
}

}  // namespace
}  // namespace kalvento::integrations::shop::partnerorderstest
