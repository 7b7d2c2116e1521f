/*
 * Exercises the local preparation calls of the print service against in-memory doubles and checks
 * refusal codes, the lease that accompanies a prepared document, and what reached the locks and
 * the renderer. Each test builds its own Rig first and the Service after it, because the service
 * works through raw pointers into the rig and reads the rig's clock. A single preparation claims
 * its order at once, while a batch claims nothing until HoldOrder is called for one index. An
 * order held from a batch then renders its documents one by one until it is closed.
 */
#include "internal/domain/printing/preparation.h"

#include <gtest/gtest.h>

#include "internal/domain/printing/printing_test_support.h"

namespace kalvento::domain::printing {
namespace preparation_test {

using namespace printtest;  // NOLINT: the doubles of this component's tests

// "Ws-Office" differs from the "Office" and "Label-1" of the rig's stored profiles, so a plan
// naming it shows that the submitted profile was used.
stations::PrintProfile Submitted() {
  stations::PrintProfile p;
  p.default_config.printer = "Ws-Office";
  return p;
}

TEST(PrintPreparationTest, IntentAndStationRefusals) {
  Rig rig;
  const Service s = rig.Make();
  struct Case {
    const char* name;
    Intent intent;
    std::string station;
    std::string code;
  };
  const Case cases[] = {
      {"no print", kPreview, "s1", "request.method_not_allowed"},
      {"safe print", kSafePrint, "s1", "request.method_not_allowed"},
      {"no station", kPrint, "", "print.station_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = LabelOf("A1");
    // A default StationID carries the missing station into the service, so the refusal comes from
    // there and not from parsing an empty string.
    r.station = c.station.empty() ? stations::StationID() : stations::MustStationID(c.station);
    Prepared got = s.PrepareLocal({}, Pharmacy(), c.intent, r, Submitted());
    EXPECT_EQ(CodeOf(got.failure), c.code);
    // A refused preparation has no lease, so its caller has nothing to close.
    EXPECT_FALSE(got.lease);
    auto batch = s.PrepareLocalBatch(
        {}, Pharmacy(), c.intent,
        BatchRequest{.orders = {"A1"}, .documents = {{doctype::kLabel, 0}}, .station = r.station},
        Submitted());
    ASSERT_FALSE(batch);
    EXPECT_EQ(CodeOf(batch.error()), c.code);
  }
  // Both doubles record a call before they answer it, so empty lists mean that no claim or
  // rendering was even tried.
  EXPECT_TRUE(rig.locks->claims.empty());
  EXPECT_TRUE(rig.renderer->requests.empty());
}

TEST(PrintPreparationTest, LiveLeaseLocksEvenTheSameStation) {
  Rig rig;
  const Service s = rig.Make();
  Prepared first = s.PrepareLocal({}, Pharmacy(), kPrint, LabelOf("A1"), Submitted());
  ASSERT_FALSE(first.failure) << first.failure.Message();
  ASSERT_TRUE(first.lease);
  EXPECT_TRUE(first.lease->Holds());
  EXPECT_EQ(first.document.plan.printer, "Ws-Office");
  // Neither the request nor the empty log knows a date for this label, so it gets the rig's clock,
  // T0.
  EXPECT_EQ(first.document.request.label_produced_at, T0());
  EXPECT_EQ(rig.locks->claims.at(0).reason, "print");
  // The lock goes by order, so the station that holds A1 is refused a second time as well.
  Prepared second = s.PrepareLocal({}, Pharmacy(), kPrint, LabelOf("A1"), Submitted());
  EXPECT_EQ(CodeOf(second.failure), "resource.locked");
  EXPECT_FALSE(second.lease);

  ASSERT_TRUE(first.lease->Renew({}));
  // Closing twice succeeds but releases once; after the first Close a renewal is refused and the
  // order is free for the third preparation.
  ASSERT_TRUE(first.lease->Close({}));
  EXPECT_EQ(CodeOf(first.lease->Renew({}).error()), "resource.locked");
  EXPECT_TRUE(first.lease->Close({}));
  EXPECT_EQ(rig.locks->releases, 1);
  Prepared third = s.PrepareLocal({}, Pharmacy(), kPrint, LabelOf("A1"), Submitted());
  EXPECT_FALSE(third.failure);
}

TEST(PrintPreparationTest, NoOrderNoLease) {
  Rig rig;
  const Service s = rig.Make();
  const Document mine{.name = "pt", .format = "application/pdf", .bytes = "%PDF-pt"};
  Prepared got = s.PrepareLocalDocument(
      {}, Pharmacy(), kPrint,
      Request{.doc = doctype::kProductTypeDocument, .station = stations::MustStationID("s1")}, mine,
      Submitted());
  ASSERT_FALSE(got.failure) << got.failure.Message();
  ASSERT_TRUE(got.lease);
  // Without an order there is nothing to claim: the lease exists, holds nothing and still renews,
  // so callers need no special case.
  EXPECT_FALSE(got.lease->Holds());
  EXPECT_TRUE(got.lease->Renew({}));
  EXPECT_EQ(got.document.document, mine);
  EXPECT_TRUE(rig.locks->claims.empty());
  // The caller brought the finished bytes, so the renderer has no part in this preparation.
  EXPECT_TRUE(rig.renderer->requests.empty());

  // A failed rendering comes with its lease, which the caller closes.
  rig.renderer->failure = errs::New("render: broken");
  Prepared failed = s.PrepareLocal({}, Pharmacy(), kPrint, LabelOf("B1"), Submitted());
  EXPECT_TRUE(errs::Is(failed.failure, rig.renderer->failure));
  ASSERT_TRUE(failed.lease);
  EXPECT_TRUE(failed.lease->Holds());
  EXPECT_TRUE(failed.lease->Close({}));
  EXPECT_FALSE(rig.locks->held.contains("B1"));
}

TEST(PrintPreparationTest, Reprints) {
  Rig rig;
  // Record l1 has no label_produced_at, so its date is the time it was logged, three hours before
  // T0, and the reprint must keep that date. The protocol p1 is there to be refused.
  rig.log->records = {
      {.id = "p1", .at = T0(), .entry = {.order = "A1", .doc = doctype::kProtocol, .ok = true}},
      {.id = "l1",
       .at = T0() - std::chrono::hours(3),
       .entry = {.order = "A1", .doc = doctype::kLabel, .copies = 2, .ok = true}}};
  const Service s = rig.Make();
  Prepared protocol = s.PrepareLocalReprint({}, Pharmacy(), "p1", stations::MustStationID("s1"),
                                            kPrint, Submitted());
  EXPECT_EQ(CodeOf(protocol.failure), "document.unsupported_type");
  // The printer named for the reprint wins over "Ws-Office" from the submitted profile, while the
  // two copies come from the log entry.
  Intent other = kPrint;
  other.reprint_printer = "Ws-Label";
  Prepared label = s.PrepareLocalReprint({}, Pharmacy(), "l1", stations::MustStationID("s1"), other,
                                         Submitted());
  ASSERT_FALSE(label.failure) << label.failure.Message();
  EXPECT_EQ(label.document.request.label_produced_at, T0() - std::chrono::hours(3));
  EXPECT_EQ(label.document.plan.printer, "Ws-Label");
  EXPECT_EQ(label.document.plan.copies, 2);
  EXPECT_TRUE(label.lease->Close({}));
}

TEST(PrintPreparationTest, HoldOrderChecksAndLeaves) {
  Rig rig;
  // Wrapping with %w keeps kErrUnknownOrder visible to errs::Is, which CheckOrder needs to tell an
  // unknown order from an unreachable shop.
  rig.orders->answers.emplace("GONE", errs::Fail(errs::Errorf("shop: %w", kErrUnknownOrder)));
  const Service s = rig.Make();
  auto batch =
      s.PrepareLocalBatch({}, Pharmacy(), kPrint,
                          BatchRequest{.orders = {"A1", "GONE"},
                                       .documents = {{doctype::kLabel, 0}, {doctype::kInvoice, 2}},
                                       .station = stations::MustStationID("s1")},
                          Submitted());
  ASSERT_TRUE(batch) << batch.error().Message();
  EXPECT_TRUE(rig.locks->claims.empty());
  EXPECT_EQ((*batch)->Orders().size(), 2u);
  // With two orders the valid indexes are 0 and 1, so -1 and 2 are the nearest values outside.
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{2}}) {
    EXPECT_EQ(CodeOf((*batch)->HoldOrder({}, bad).error()), "validation.required");
  }
  auto gone = (*batch)->HoldOrder({}, 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(CodeOf(gone.error()), "order.not_found");
  // A refused hold must leave no order locked, whether or not a claim was attempted.
  EXPECT_TRUE(rig.locks->held.empty());

  auto held = (*batch)->HoldOrder({}, 0);
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(rig.locks->claims.back().reason, "batch-print");
  // The hold on A1 is still alive here, so asking for the same index again meets its own lock.
  EXPECT_EQ(CodeOf((*batch)->HoldOrder({}, 0).error()), "resource.locked");
  EXPECT_EQ((*held)->Plans().size(), 2u);
}

TEST(PrintPreparationTest, RenderOnceReleaseAndClose) {
  Rig rig;
  const Service s = rig.Make();
  auto batch =
      s.PrepareLocalBatch({}, Pharmacy(), kPrint,
                          BatchRequest{.orders = {"A1"},
                                       .documents = {{doctype::kLabel, 0}, {doctype::kInvoice, 2}},
                                       .station = stations::MustStationID("s1")},
                          Submitted());
  ASSERT_TRUE(batch);
  auto held = (*batch)->HoldOrder({}, 0);
  ASSERT_TRUE(held);
  OrderPreparation& order = **held;

  // The second call gets an equal result from one rendering but in its own buffer, so changing one
  // copy's bytes cannot alter the other.
  auto a = order.Render({}, 1);
  auto b = order.Render({}, 1);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(a->document.bytes.data(), b->document.bytes.data());
  EXPECT_EQ(rig.renderer->requests.size(), 1u);
  EXPECT_EQ(a->plan.copies, 2);
  EXPECT_EQ(a->request.order, "A1");
  EXPECT_EQ(CodeOf(order.Render({}, 2).error()), "document.unsupported_type");

  // Document 0 has not been rendered yet and cannot be released; document 1 can, and is then
  // closed to further rendering.
  EXPECT_EQ(CodeOf(order.ReleaseDocument(0).error()), "document.unsupported_type");
  EXPECT_TRUE(order.ReleaseDocument(1));
  EXPECT_EQ(CodeOf(order.Render({}, 1).error()), "request.method_not_allowed");

  // A failed rendering is answered again without rendering.
  rig.renderer->failure = errs::New("render: broken");
  auto failed = order.Render({}, 0);
  // With the failure cleared a new rendering would succeed, so getting the old error again proves
  // that the result was kept. The two requests are the invoice and the one failed label.
  rig.renderer->failure = {};
  auto again = order.Render({}, 0);
  ASSERT_FALSE(again);
  EXPECT_TRUE(errs::Is(again.error(), failed.error()));
  EXPECT_EQ(rig.renderer->requests.size(), 2u);

  // Closing the order ends rendering with "resource.locked" and frees the lock.
  ASSERT_TRUE(order.Close({}));
  EXPECT_EQ(CodeOf(order.Render({}, 0).error()), "resource.locked");
  EXPECT_EQ(CodeOf(order.ReleaseDocument(1).error()), "document.unsupported_type");
  EXPECT_TRUE(rig.locks->held.empty());
}

}  // namespace preparation_test
}  // namespace kalvento::domain::printing
