#include "internal/domain/stations/vocabulary.h"

#include <gtest/gtest.h>

#include "internal/domain/stations/room_profile.h"

namespace kalvento::domain::stations {
namespace {

TEST(VocabularyTest, ParseAndNames) {
  EXPECT_EQ(ParsePaperSize("").value(), PaperSize::kNone);
  for (auto failed : {ParsePrintScale("").error(), ParseRoom("").error(),
                      ParseRoom("Office").error(), ParseDocument("").error()}) {
    EXPECT_TRUE(errs::Is(failed, kErrOutsideVocabulary)) << failed.Message();
  }
  EXPECT_EQ(ParseRoom("Office").error().Message(),
            "stations: value outside the closed vocabulary: room \"Office\"");
  EXPECT_EQ(ParseDocument("order-confirmation").value(), Document::kOrderConfirmation);
  EXPECT_EQ(String(static_cast<Document>(6)), "");
  EXPECT_FALSE(Known(static_cast<Document>(6)));
  EXPECT_EQ(ParseChannel("unbekannt").value(), Channel::kUnknown);
  EXPECT_EQ(String(Channel::kUnknown), "unbekannt");
  EXPECT_EQ(String(PaymentStatus::kUnknown), "");
  EXPECT_EQ(ParsePaymentStatus("cancelled").value(), PaymentStatus::kCancelled);
  EXPECT_FALSE(ParsePaymentStatus("canceled"));
  EXPECT_FALSE(Known(Room::kNone));
  EXPECT_TRUE(Known(PrintScale::kPrinterDefault));

  const Millimetres label = PaperMillimetres(PaperSize::kLabel59x102);
  EXPECT_TRUE(label.ok);
  EXPECT_EQ(label.width, 58.76);
  EXPECT_EQ(label.height, 101.6);
  EXPECT_FALSE(PaperMillimetres(PaperSize::kNone).ok);

  // Every document kind's name parses back to it, in display order.
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 6u);
  EXPECT_EQ(docs[4], Document::kOrderConfirmation);
  for (Document d : docs) EXPECT_EQ(ParseDocument(String(d)).value(), d);
  EXPECT_TRUE(IsProcessStep("bulk-status"));
  EXPECT_FALSE(IsProcessStep("weighing"));
}

TEST(RoomProfileTest, Table) {
  for (Room r : {Room::kQuickPrint, Room::kBatchPrint, Room::kNone}) EXPECT_FALSE(HandlesOrders(r));
  for (Room r : {Room::kOffice, Room::kFilling, Room::kShipping, Room::kPickup}) {
    EXPECT_TRUE(HandlesOrders(r));
  }
  EXPECT_EQ(TargetStatus(Room::kShipping), orders::kStatusPickupReady);
  EXPECT_FALSE(TargetStatus(Room::kOffice));

  const auto office = InboxStatuses(Room::kOffice);
  auto has = [&](orders::Status s) {
    return std::find(office.begin(), office.end(), s) != office.end();
  };
  EXPECT_TRUE(has(orders::kStatusCanceled));
  EXPECT_TRUE(has(orders::kStatusOnHoldOther));
  EXPECT_FALSE(has(orders::kStatusComplete));

  using V = std::vector<orders::Status>;
  const V five = {orders::kStatusInProcess, orders::kStatusManufactured, orders::kStatusPickupReady,
                  orders::kStatusDelivered, orders::kStatusComplete};
  EXPECT_EQ(CompletionTargets(Room::kFilling, "finish"), five);
  EXPECT_EQ(CompletionTargets(Room::kQuickPrint, "status"), five);
  EXPECT_EQ(CompletionTargets(Room::kShipping, "dispatch"), V{orders::kStatusDelivered});
  EXPECT_EQ(CompletionTargets(Room::kShipping, "complete"), V{orders::kStatusComplete});
  EXPECT_EQ(CompletionTargets(Room::kPickup, "handover"),
            (V{orders::kStatusPickupReady, orders::kStatusDelivered, orders::kStatusComplete}));
  EXPECT_FALSE(CompletionTargets(Room::kShipping, "finish"));
  EXPECT_TRUE(CompletionActions(Room::kOffice).empty());
  EXPECT_EQ(
      MailSteps(Room::kOffice),
      (std::vector<std::string>{"status", "cancel", "prescription-accept", "prescription-reject"}));
  EXPECT_TRUE(IgnoredStep(Room::kShipping, "finish"));
  EXPECT_FALSE(IgnoredStep(Room::kFilling, "finish"));
}

}  // namespace
}  // namespace kalvento::domain::stations
