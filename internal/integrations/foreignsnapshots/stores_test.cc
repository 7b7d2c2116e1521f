#include "internal/integrations/foreignsnapshots/stores.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::foreignsnapshots {
namespace {

namespace fc = repository::foreigncache;
namespace shop = integrations::shop;
namespace inventory = domain::inventory;
namespace rx = domain::prescriptions;
using domain::orders::Status;

clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

const tenant::ID kNord = tenant::MustParse("nord");

shop::Order OrderNumbered(std::string number, std::string status = "pickupready") {
  shop::Order o;
  o.number = std::move(number);
  o.id = "id-" + o.number;
  o.status = std::move(status);
  o.created_at = At("2024-05-01T10:00:00.123456789Z");
  o.customer.first_name = "Erika";
  o.lines.push_back(shop::Line{.name = "Blüte", .pzn = "123", .kind = inventory::Kind::kFlower});
  return o;
}

// The cause text of an internal.error, or why it is none.
std::string InternalCause(const errs::Error& err) {
  auto fault = apperr::From(err);
  if (!fault) return "no fault: " + err.Message();
  if (fault->code() != apperr::Code("internal.error")) return "other fault: " + err.Message();
  return fault->cause() ? fault->cause().Message() : "no cause";
}

class ForeignSnapshotStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<fc::Repository>(fc::New(*st_));
    auto store = NewForeignSnapshotStore(repo_);
    ASSERT_TRUE(store) << store.error().Message();
    store_ = std::move(*store);
    bound_ = std::make_shared<BoundShopSnapshotStore>(store_, source_);
  }

  // Writes a payload as it is, in a sound envelope, under the bound digest.
  void Plant(Key key, std::string payload, const sourceid::Digest* source = nullptr) {
    auto put = repo_->ReplaceSource(ctx_, kNord, key, source ? *source : source_,
                                    fc::Snapshot{.fetched_at = t0_, .payload = std::move(payload)});
    ASSERT_TRUE(put) << put.error().Message();
  }
  std::string Stored(Key key, const sourceid::Digest& source) {
    auto got = repo_->LoadSource(ctx_, kNord, key, source);
    return got ? got->payload : "<" + got.error().Message() + ">";
  }
  std::string Digest() const { return source_.String(); }

  std::vector<shop::OrderStatusSnapshot> Lists(std::vector<int> statuses) {
    std::vector<shop::OrderStatusSnapshot> out;
    for (int s : statuses) {
      out.push_back(shop::OrderStatusSnapshot{
          .status = Status(static_cast<std::uint8_t>(s)),
          .orders = std::vector<shop::Order>{OrderNumbered("R-" + std::to_string(s))},
          .fetched_at = t0_});
    }
    return out;
  }
  shop::OrderDetailSnapshot Details() {
    return shop::OrderDetailSnapshot{.orders = std::vector<shop::Order>{OrderNumbered("R-5")},
                                     .reservation_numbers = std::vector<std::string>{"R-5"},
                                     .fetched_at = t0_,
                                     .reservations_complete = true,
                                     .pending = shop::ReservationQueueSnapshot{
                                         .orders = std::vector<shop::Order>{OrderNumbered("R-5")},
                                         .fetched_at = At("2024-05-01T09:59:00Z"),
                                         .total_known = true}};
  }

  const clock::Instant t0_ = At("2024-05-01T10:00:00.000000001+02:00");
  const sourceid::Digest source_ = sourceid::Sum("shop", "https://shop.example", "key-1");
  const sourceid::Digest other_ = sourceid::Sum("shop", "https://shop.example", "key-2");
  std::shared_ptr<fc::Repository> repo_;
  std::shared_ptr<ForeignSnapshotStore> store_;
  std::shared_ptr<BoundShopSnapshotStore> bound_;
};

TEST_F(ForeignSnapshotStoreTest, AtomicReplacementRoundTripsAndStaysWithItsDigest) {
  ASSERT_TRUE(bound_->ReplaceOrderSnapshots(ctx_, kNord, Lists({3, 5, 7}), Details()));

  auto five = bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5));
  ASSERT_TRUE(five) << five.error().Message();
  ASSERT_TRUE(five->has_value());
  EXPECT_EQ(**five, Lists({5}).front());
  auto details = bound_->LoadOrderDetailSnapshot(ctx_, kNord);
  ASSERT_TRUE(details && details->has_value());
  EXPECT_EQ(**details, Details());
  auto none = bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(1));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Another account addresses other documents and leaves these alone.
  BoundShopSnapshotStore other(store_, other_);
  auto cold = other.LoadOrderDetailSnapshot(ctx_, kNord);
  ASSERT_TRUE(cold);
  EXPECT_FALSE(cold->has_value());
  ASSERT_TRUE(other.DeleteOrderSnapshots(ctx_, kNord));
  EXPECT_TRUE(bound_->LoadOrderDetailSnapshot(ctx_, kNord)->has_value());

  // A second process over the same store reads the same snapshots.
  auto stack = OpenOther();
  ASSERT_TRUE(stack) << stack.error().Message();
  auto again = std::make_shared<ForeignSnapshotStore>(
      std::make_shared<fc::Repository>(fc::New(*stack->app)));
  auto seven =
      BoundShopSnapshotStore(again, source_).LoadOrderStatusSnapshot(ctx_, kNord, Status(7));
  ASSERT_TRUE(seven && seven->has_value());
  EXPECT_EQ((*seven)->fetched_at, t0_);

  ASSERT_TRUE(bound_->DeleteOrderSnapshots(ctx_, kNord));
  EXPECT_FALSE(bound_->LoadOrderDetailSnapshot(ctx_, kNord)->has_value());
  EXPECT_FALSE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5))->has_value());
  EXPECT_TRUE(bound_->DeleteOrderSnapshots(ctx_, kNord)) << "deleting nothing succeeds";
}

TEST_F(ForeignSnapshotStoreTest, RefusedAtomicReplacementsWriteNothing) {
  ASSERT_TRUE(bound_->ReplaceOrderSnapshots(ctx_, kNord, Lists({1}), Details()));
  const std::string before_lists = Stored(Key::kOrders, source_);
  const std::string before_details = Stored(Key::kOrderDetails, source_);

  auto late = Lists({3, 5});
  late[1].fetched_at = t0_ + std::chrono::nanoseconds(1);
  auto unlisted = Lists({3});
  unlisted[0].orders.reset();
  shop::OrderDetailSnapshot incomplete_with_number = Details();
  incomplete_with_number.reservations_complete = false;
  incomplete_with_number.orders->clear();
  shop::OrderDetailSnapshot untimed = Details();
  untimed.fetched_at = {};
  untimed.pending.reset();
  shop::OrderDetailSnapshot no_numbers = Details();
  no_numbers.reservation_numbers.reset();
  const struct {
    const char* name;
    std::vector<shop::OrderStatusSnapshot> lists;
    shop::OrderDetailSnapshot details;
    std::string_view kind;
  } cases[] = {
      {"repeated status", Lists({3, 5, 3}), Details(), "orders"},
      {"status 0", Lists({3, 0}), Details(), "orders"},
      {"status 13", Lists({13, 3}), Details(), "orders"},
      {"1 ns apart", late, Details(), "orders"},
      {"list without orders", unlisted, Details(), "orders"},
      {"no lists", {}, Details(), "order-details"},
      {"incomplete with a number", Lists({3}), incomplete_with_number, "order-details"},
      {"details without time", Lists({3}), untimed, "order-details"},
      {"details without numbers", Lists({3}), no_numbers, "order-details"},
  };
  for (const auto& tc : cases) {
    auto got = bound_->ReplaceOrderSnapshots(ctx_, kNord, tc.lists, tc.details);
    ASSERT_FALSE(got) << tc.name;
    EXPECT_EQ(InternalCause(got.error()),
              "app: decode local " + std::string(tc.kind) + " snapshot: invalid atomic replacement")
        << tc.name;
    EXPECT_EQ(Stored(Key::kOrders, source_), before_lists) << tc.name;
    EXPECT_EQ(Stored(Key::kOrderDetails, source_), before_details) << tc.name;
  }

  // Incomplete details are stored when they are empty.
  shop::OrderDetailSnapshot empty{.orders = std::vector<shop::Order>{},
                                  .reservation_numbers = std::vector<std::string>{},
                                  .fetched_at = t0_};
  ASSERT_TRUE(bound_->ReplaceOrderSnapshots(ctx_, kNord, Lists({3}), empty));
  auto read = bound_->LoadOrderDetailSnapshot(ctx_, kNord);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, empty);
  EXPECT_NE(Stored(Key::kOrderDetails, source_).find(R"("reservationNumbers":[],"orders":[])"),
            std::string::npos)
      << Stored(Key::kOrderDetails, source_);
}

TEST_F(ForeignSnapshotStoreTest, StatusListingsAreReadUpToTheWantedEntry) {
  const std::string orders = R"("orders":[])";
  auto payload = [&](const std::string& entries) {
    return R"({"sourceDigest":")" + Digest() + R"(","snapshots":[)" + entries + "]}";
  };
  // [3, 5, then a broken entry]: 5 is read without looking further.
  Plant(Key::kOrders, payload(R"({"status":3,)" + orders + R"(},{"status":5,)" + orders +
                              R"(},{"status":0,)" + orders + "}"));
  EXPECT_TRUE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5)));
  auto past = bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(7));
  ASSERT_FALSE(past);
  EXPECT_EQ(InternalCause(past.error()),
            "app: decode local orders snapshot: invalid status snapshot");

  // [3, 3, 5]: 3 is read, 5 is a fault.
  Plant(Key::kOrders, payload(R"({"status":3,)" + orders + R"(},{"status":3,)" + orders +
                              R"(},{"status":5,)" + orders + "}"));
  EXPECT_TRUE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(3)));
  EXPECT_FALSE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5)));

  // An entry without orders is no listing.
  Plant(Key::kOrders, payload(R"({"status":5,"orders":null})"));
  EXPECT_FALSE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5)));

  // No listings at all is nothing found; null listings are a fault.
  Plant(Key::kOrders, payload(""));
  auto none = bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  Plant(Key::kOrders, R"({"sourceDigest":")" + Digest() + R"(","snapshots":null})");
  auto null = bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5));
  ASSERT_FALSE(null);
  EXPECT_EQ(InternalCause(null.error()), "app: decode local orders snapshot: missing snapshots");
}

TEST_F(ForeignSnapshotStoreTest, PayloadsThatBreakTheRulesAreFaultsAndStayStored) {
  const std::string digest = Digest();
  const struct {
    const char* name;
    Key key;
    std::string payload;
    std::string cause;  // prefix
  } cases[] = {
      {"extra member", Key::kOrders,
       R"({"sourceDigest":")" + digest + R"(","snapshots":[],"more":1})",
       "app: decode local orders snapshot: "},
      {"extra member in an order", Key::kOrderDetails,
       R"({"sourceDigest":")" + digest +
           R"(","reservationsComplete":true,"reservationNumbers":[],"orders":[{"Extra":1}]})",
       "app: decode local order-details snapshot: "},
      {"member spelt otherwise", Key::kShopCatalogue,
       R"({"SourceDigest":")" + digest + R"(","rows":[]})",
       "app: decode local shop-catalogue snapshot: "},
      {"other account's digest", Key::kShopCatalogue,
       R"({"sourceDigest":")" + other_.String() + R"(","rows":[]})",
       "app: decode local shop-catalogue snapshot: source digest does not match document scope"},
      {"null rows", Key::kShopCatalogue, R"({"sourceDigest":")" + digest + R"(","rows":null})",
       "app: decode local shop-catalogue snapshot: missing rows"},
      {"absent rows", Key::kShopCatalogue, R"({"sourceDigest":")" + digest + R"("})",
       "app: decode local shop-catalogue snapshot: missing rows"},
      {"absent reservation numbers", Key::kOrderDetails,
       R"({"sourceDigest":")" + digest + R"(","reservationsComplete":true,"orders":[]})",
       "app: decode local order-details snapshot: missing completeness fields"},
  };
  for (const auto& tc : cases) {
    Plant(tc.key, tc.payload);
    errs::Error err;
    auto take = [&](const auto& result) {
      if (!result) err = result.error();
    };
    if (tc.key == Key::kOrders) {
      take(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(5)));
    } else if (tc.key == Key::kOrderDetails) {
      take(bound_->LoadOrderDetailSnapshot(ctx_, kNord));
    } else {
      take(bound_->LoadCatalogSnapshot(ctx_, kNord));
    }
    ASSERT_TRUE(err) << tc.name;
    EXPECT_EQ(InternalCause(err).substr(0, tc.cause.size()), tc.cause) << tc.name;
    EXPECT_EQ(Stored(tc.key, source_).substr(0, 1), "{") << tc.name << ": left as stored";
  }
}

TEST(ForeignPayloadTest, OneValueOnly) {
  const sourceid::Digest d = sourceid::Sum("telemedicine", "h", "e", "p");
  const std::string one = R"({"sourceDigest":")" + d.String() + R"(","rows":[]})";
  EXPECT_TRUE(DecodeForeignRows<rx::Prescription>(Key::kPrescriptions, one + " \n", d));
  auto two = DecodeForeignRows<rx::Prescription>(Key::kPrescriptions, one + " {}", d);
  ASSERT_FALSE(two);
  EXPECT_EQ(InternalCause(two.error()),
            "app: decode local prescriptions snapshot: trailing JSON value");
  EXPECT_FALSE(DecodeForeignRows<rx::Prescription>(Key::kPrescriptions, "", d));
}

TEST(ForeignPayloadTest, OtherKindsKeepTheirListsAsArrays) {
  MailTemplateSnapshot mails{.reservation = std::vector<Wire<domain::customermail::Template>>{},
                             .prescription = std::vector<Wire<domain::customermail::Template>>{
                                 {{.id = "7", .key = "K", .subject = "S", .text = "T"}}}};
  auto text = jsonx::Encode(mails);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"reservation":[],"prescription":[{"id":"7","key":"K","name":"","subject":"S",)"
            R"("text":"T"}]})");
  auto back = DecodeForeignPayload<MailTemplateSnapshot>(Key::kMailTemplates, *text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->prescription, mails.prescription);

  FillingProductSnapshot lots{.rows =
                                  std::vector<Wire<inventory::Batch>>{
                                      {{.charge = "C1",
                                        .initial_grams = inventory::Grams(10'000),
                                        .ek_price_per_gram = inventory::PricePerGram(650)}}},
                              .fetched_at = At("2024-05-01T10:00:00.5Z")};
  auto lot_text = jsonx::Encode(lots);
  ASSERT_TRUE(lot_text);
  EXPECT_NE(lot_text->find(R"("InitialGrams":10000)"), std::string::npos) << *lot_text;
  EXPECT_NE(lot_text->find(R"("fetchedAt":"2024-05-01T10:00:00.5Z")"), std::string::npos);
  auto lots_back = DecodeForeignPayload<FillingProductSnapshot>(Key::kFillingLots, *lot_text);
  ASSERT_TRUE(lots_back);
  EXPECT_EQ(lots_back->rows, lots.rows);
  EXPECT_EQ(lots_back->fetched_at, lots.fetched_at);
}

TEST(ForeignPayloadTest, TheProductKindTravelsAsItsNumber) {
  const Wire<inventory::CatalogProduct> product{{.id = "p1", .kind = inventory::Kind::kExtract}};
  auto text = jsonx::Encode(product);
  ASSERT_TRUE(text);
  const std::string kind = R"("PZN":"","Kind":2,"Genetics")";
  const std::size_t at = text->find(kind);
  ASSERT_NE(at, std::string::npos) << *text;
  Wire<inventory::CatalogProduct> back;
  ASSERT_TRUE(jsonx::Decode(*text, back, jsonx::DecodeOptions::Strict()));
  EXPECT_EQ(back, product);

  std::string wide = *text;
  wide.replace(at, kind.size(), R"("PZN":"","Kind":256,"Genetics")");
  auto refused = jsonx::Decode(wide, back);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "json: cannot unmarshal number 256 into field Kind of type int");
}

TEST_F(ForeignSnapshotStoreTest, RowKindsRoundTripEmptyAndFull) {
  const sourceid::Digest account = sourceid::Sum("telemedicine", "dash.example", "a@b", "pw");
  EXPECT_FALSE(store_->LoadPrescriptions(ctx_, kNord, account)->has_value());

  ASSERT_TRUE(store_->ReplacePrescriptions(ctx_, kNord, account, {}, t0_));
  EXPECT_NE(Stored(Key::kPrescriptions, account).find(R"("rows":[])"), std::string::npos);
  auto empty = store_->LoadPrescriptions(ctx_, kNord, account);
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->rows.empty());
  EXPECT_EQ((*empty)->fetched_at, t0_);

  rx::Prescription p;
  p.id = "rx-1";
  p.status = "new";
  p.status_pending = true;
  p.created_at = "2024-05-01T10:00:00Z";
  p.products.push_back(rx::Item{.id = "i1", .name = "Blüte", .quantity = {"10", true}});
  p.vododedi_products.push_back(rx::VododediProduct{.id = "v1", .url = "https://x"});
  const std::vector<rx::Prescription> rows{p};
  ASSERT_TRUE(store_->ReplacePrescriptions(ctx_, kNord, account, rows, t0_));
  auto full = store_->LoadPrescriptions(ctx_, kNord, account);
  ASSERT_TRUE(full && full->has_value());
  EXPECT_EQ((*full)->rows, rows);

  const std::vector<rx::CatalogProduct> catalogue{
      rx::CatalogProduct{.id = "c1", .category = "extract", .stock_available = {"5.5", true}}};
  ASSERT_TRUE(store_->ReplaceCatalogue(ctx_, kNord, account, catalogue, t0_));
  auto cat = store_->LoadCatalogue(ctx_, kNord, account);
  ASSERT_TRUE(cat && cat->has_value());
  EXPECT_EQ((*cat)->rows, catalogue);
  ASSERT_TRUE(store_->DeleteCatalogue(ctx_, kNord, account));
  EXPECT_FALSE(store_->LoadCatalogue(ctx_, kNord, account)->has_value());
  EXPECT_TRUE(store_->DeleteCatalogue(ctx_, kNord, account));
  EXPECT_TRUE(store_->LoadPrescriptions(ctx_, kNord, account)->has_value());
  ASSERT_TRUE(store_->DeletePrescriptions(ctx_, kNord, account));
  EXPECT_FALSE(store_->LoadPrescriptions(ctx_, kNord, account)->has_value());

  const std::vector<inventory::CatalogProduct> products{
      inventory::CatalogProduct{.id = "p1",
                                .kind = inventory::Kind::kExtract,
                                .stock_available = inventory::Grams(2500),
                                .stock_known = true,
                                .vk_price_per_gram = inventory::PricePerGram(999)}};
  ASSERT_TRUE(bound_->ReplaceCatalogSnapshot(ctx_, kNord, products, t0_));
  auto shop_cat = bound_->LoadCatalogSnapshot(ctx_, kNord);
  ASSERT_TRUE(shop_cat && shop_cat->has_value());
  EXPECT_EQ((*shop_cat)->products, products);
  EXPECT_EQ((*shop_cat)->fetched_at, t0_);
  ASSERT_TRUE(bound_->ReplaceCatalogSnapshot(ctx_, kNord, {}, t0_));
  EXPECT_TRUE(bound_->LoadCatalogSnapshot(ctx_, kNord).value()->products.empty());
  ASSERT_TRUE(bound_->DeleteCatalogSnapshot(ctx_, kNord));
  EXPECT_FALSE(bound_->LoadCatalogSnapshot(ctx_, kNord).value().has_value());
}

TEST_F(ForeignSnapshotStoreTest, SingleKindOrderOperations) {
  ASSERT_TRUE(bound_->ReplaceOrderStatusSnapshots(ctx_, kNord, Lists({2, 4})));
  EXPECT_TRUE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(4)).value().has_value());
  for (auto lists : {Lists({2, 2}), Lists({0}), [&] {
                       auto l = Lists({2, 4});
                       l[1].fetched_at += std::chrono::nanoseconds(1);
                       return l;
                     }()}) {
    auto got = bound_->ReplaceOrderStatusSnapshots(ctx_, kNord, lists);
    ASSERT_FALSE(got);
    EXPECT_EQ(InternalCause(got.error()),
              "app: decode local orders snapshot: invalid replacement batch");
  }
  auto untimed = Lists({2});
  untimed[0].fetched_at = {};
  EXPECT_FALSE(bound_->ReplaceOrderStatusSnapshots(ctx_, kNord, untimed));
  ASSERT_TRUE(bound_->ReplaceOrderStatusSnapshots(ctx_, kNord, {}));
  EXPECT_FALSE(bound_->LoadOrderStatusSnapshot(ctx_, kNord, Status(4)).value().has_value());

  shop::OrderDetailSnapshot incomplete = Details();
  incomplete.reservations_complete = false;
  auto refused = bound_->ReplaceOrderDetailSnapshot(ctx_, kNord, incomplete);
  ASSERT_FALSE(refused);
  EXPECT_EQ(InternalCause(refused.error()),
            "app: decode local order-details snapshot: invalid replacement snapshot");
  ASSERT_TRUE(bound_->ReplaceOrderDetailSnapshot(ctx_, kNord, Details()));
  EXPECT_EQ(bound_->LoadOrderDetailSnapshot(ctx_, kNord).value(), Details());
  ASSERT_TRUE(bound_->DeleteOrderDetailSnapshot(ctx_, kNord));
  EXPECT_FALSE(bound_->LoadOrderDetailSnapshot(ctx_, kNord).value().has_value());
  EXPECT_TRUE(bound_->DeleteOrderStatusSnapshots(ctx_, kNord));
}

TEST_F(ForeignSnapshotStoreTest, OrderChangesReachTheObserverWhenOneIsSet) {
  const shop::Order order = OrderNumbered("R-9");
  EXPECT_TRUE(bound_->ObserveOrderChange(ctx_, kNord, order));
  std::vector<std::string> seen;
  store_->set_order_changed(
      [&](const ctx::Context&, const tenant::ID& t, const shop::Order& o) -> errs::Result<void> {
        seen.push_back(t.String() + ":" + o.number);
        return errs::Fail(errs::New("office cache refused"));
      });
  auto got = bound_->ObserveOrderChange(ctx_, kNord, order);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "office cache refused");
  EXPECT_EQ(seen, std::vector<std::string>{"nord:R-9"});
}

TEST_F(ForeignSnapshotStoreTest, HistoryIsStoredInItsOwnFormUnderItsIdentity) {
  auto cold = bound_->LoadHistory(ctx_, kNord);
  ASSERT_TRUE(cold) << cold.error().Message();
  EXPECT_FALSE(*cold);

  shop::HistorySnapshot history;
  history.start = At("2024-04-01T00:00:00Z");
  history.end = At("2024-05-01T00:00:00Z");
  history.read_at = At("2024-05-01T10:00:00.123456789Z");
  history.next_batch = At("2024-05-01T10:02:00Z");
  history.rows = {OrderNumbered("R-1"), OrderNumbered("R-2", "shipped")};
  history.complete = {{"R-1", true}, {"R-2", false}};
  history.attempted = {{"R-2", At("2024-05-01T09:00:00.5Z")}};
  history.revision = 18'446'744'073'709'551'615u;
  history.published = 3;
  history.windows = {
      shop::HistoryWindow{.start = history.start, .end = history.end, .read_at = history.read_at}};
  ASSERT_TRUE(bound_->SaveHistory(ctx_, kNord, history));

  // The payload is the history's own text, fetched at its last range read.
  auto stored = repo_->LoadSource(ctx_, kNord, Key::kAnalyticsHistory, source_);
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(stored->payload, shop::EncodeHistory(history).value());
  EXPECT_EQ(stored->fetched_at, history.read_at);
  auto loaded = bound_->LoadHistory(ctx_, kNord);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, history);

  // Another identity addresses another snapshot and leaves this one alone.
  BoundShopSnapshotStore other(store_, other_);
  auto elsewhere = other.LoadHistory(ctx_, kNord);
  ASSERT_TRUE(elsewhere) << elsewhere.error().Message();
  EXPECT_FALSE(*elsewhere);
  ASSERT_TRUE(other.SaveHistory(ctx_, kNord, shop::HistorySnapshot{.read_at = t0_}));
  EXPECT_EQ(Stored(Key::kAnalyticsHistory, source_), shop::EncodeHistory(history).value());

  // A text that does not read back is a fault, never an empty history.
  Plant(Key::kAnalyticsHistory, R"({"Rows":{}})");
  auto damaged = bound_->LoadHistory(ctx_, kNord);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(
      InternalCause(damaged.error())
          .substr(0, std::string_view("app: decode local analytics-history snapshot: ").size()),
      "app: decode local analytics-history snapshot: ")
      << damaged.error().Message();
  EXPECT_EQ(Stored(Key::kAnalyticsHistory, source_), R"({"Rows":{}})");
}

TEST(ForeignSnapshotStoreBuild, RefusesAMissingRepository) {
  auto got = NewForeignSnapshotStore(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "app: no foreign snapshot repository");
}

}  // namespace
}  // namespace kalvento::integrations::foreignsnapshots
