// What a pharmacy's own installation does with the parts the running server
// wires, asked over a real listener against the stand-ins: a written status
// reaches the shop and shows in the office inbox at once, the staff report
// and the refreshes answer, the documents print from their own sources, a
// shipment goes out with every paper and is reported dispatched, and an
// assignment naming no usable order is refused as the caller's fault.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/wiring/live_rig_test_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/forwarding.h"
#include "internal/store/postgres/listener.h"

namespace kalvento::app::wiring {
namespace {

// Orders of the shop stand-in's fixed state: one in process, paid and for
// pickup; one new; and one manufactured, paid and shipped, its prescription
// filed.
constexpr std::string_view kInProcess = "DEMO-ORDER-004-[TEST]";
constexpr std::string_view kNew = "DEMO-ORDER-021-[TEST]";
constexpr std::string_view kManufactured = "DEMO-ORDER-008-[TEST]";
constexpr std::string_view kManufacturedEscaped = "DEMO-ORDER-008-%5BTEST%5D";

constexpr std::string_view kOfficeCollection = "office-cache";

// Counts the store's reads and writes of the office document beneath the
// runtime's copies of it.
class OfficeReads final : public store::ForwardingStore {
 public:
  struct Counts {
    std::atomic<int> reads{0};
    // The writes that were stored (each is announced once committed).
    std::atomic<int> writes{0};
  };
  static std::shared_ptr<OfficeReads> Over(std::shared_ptr<store::Store> inner) {
    store::Store& ref = *inner;
    return std::shared_ptr<OfficeReads>(
        new OfficeReads(std::move(inner), ref, std::make_shared<Counts>()));
  }
  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }
  int reads() const { return counts_->reads; }
  int writes() const { return counts_->writes; }

 private:
  class Reads final : public store::ForwardingDocuments {
   public:
    Reads(store::Documents& inner, std::shared_ptr<Counts> counts)
        : ForwardingDocuments(inner), counts_(std::move(counts)) {}
    errs::Result<store::Record> Get(const ctx::Context& c, const tenant::ID& tenant,
                                    const store::Collection& collection,
                                    std::string_view id) override {
      if (collection.String() == kOfficeCollection) ++counts_->reads;
      return ForwardingDocuments::Get(c, tenant, collection, id);
    }
    errs::Result<store::Record> Put(const ctx::Context& c, const tenant::ID& tenant,
                                    const store::Collection& collection,
                                    const store::PutRequest& request) override {
      errs::Result<store::Record> put = ForwardingDocuments::Put(c, tenant, collection, request);
      if (put && collection.String() == kOfficeCollection) ++counts_->writes;
      return put;
    }

   private:
    std::shared_ptr<Counts> counts_;
  };

  OfficeReads(std::shared_ptr<store::Store> owned, store::Store& inner,
              std::shared_ptr<Counts> counts)
      : ForwardingStore(std::move(owned), inner),
        counts_(counts),
        documents_(inner.Documents(), std::move(counts)) {}
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override {
    return std::unique_ptr<store::Store>(new OfficeReads(nullptr, tx, counts_));
  }

  std::shared_ptr<Counts> counts_;
  Reads documents_;
};

// What the runtime has heard of the database's announcements.
class Heard {
 public:
  static store::postgres::PlatformEvents Events(const std::shared_ptr<Heard>& self) {
    return {.on_listening = [self] { self->Listening(true); },
            .on_change = {},
            .on_document =
                [self](const store::postgres::AnnouncedDocument& written) {
                  if (written.collection == kOfficeCollection) self->OfficeWritten();
                },
            .on_lost = [self] { self->Listening(false); }};
  }

  // Whether the runtime listens for announcements within a generous time.
  bool AwaitListening() {
    sync::MutexLock lock(mu_);
    return changed_.WaitFor(lock, kPatience, [this]() KV_REQUIRES(mu_) { return listening_; });
  }
  // Whether the runtime hears of `writes` writes of the office document
  // within a generous time.
  bool AwaitOffice(int writes) {
    sync::MutexLock lock(mu_);
    return changed_.WaitFor(lock, kPatience,
                            [this, writes]() KV_REQUIRES(mu_) { return office_ >= writes; });
  }

 private:
  static constexpr std::chrono::seconds kPatience{60};

  void Listening(bool listening) {
    sync::MutexLock lock(mu_);
    listening_ = listening;
    changed_.NotifyAll();
  }
  void OfficeWritten() {
    sync::MutexLock lock(mu_);
    ++office_;
    changed_.NotifyAll();
  }

  sync::Mutex mu_;
  sync::CondVar changed_;
  bool listening_ KV_GUARDED_BY(mu_) = false;
  int office_ KV_GUARDED_BY(mu_) = 0;
};

class LiveTableTest : public testing::LiveRuntimeTest {
 protected:
  void SetUp() override {
    LiveRuntimeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    wrap_store_ = [this](std::shared_ptr<store::Store> st) {
      office_reads_ = OfficeReads::Over(std::move(st));
      return std::shared_ptr<store::Store>(office_reads_);
    };
    heard_ = Heard::Events(heard_office_);
    ASSERT_NO_FATAL_FAILURE(UseOwnDatabase());
    ASSERT_NO_FATAL_FAILURE(ServeLive());
    // Listening before the pharmacy exists: every write of its office
    // document is announced to the runtime.
    ASSERT_TRUE(heard_office_->AwaitListening());
    ASSERT_NO_FATAL_FAILURE(SetUpPharmacy());
    const httpx::servertest::Answer refreshed = Ask("POST", "/api/v1/data-freshness/refresh");
    ASSERT_EQ(refreshed.status, 204) << refreshed.body;
  }

  void TearDown() override {
    // The runtime ends before its database goes.
    CloseRuntime();
    if (!own_database_.empty()) Admin("DROP DATABASE IF EXISTS " + own_database_ + " WITH (FORCE)");
    LiveRuntimeTest::TearDown();
  }

  // Moves the test into a database of its own, migrated, before the runtime
  // is served: the database announces each write to every process that
  // listens on it, and the tests running beside this one write the same
  // pharmacy's office document, which would make the runtime forget its
  // copy of it at any moment.
  void UseOwnDatabase() {
    auto super = pgdsn::Parse(super_url_);
    ASSERT_TRUE(super) << super.error().Message();
    Admin("CREATE DATABASE " + name_ + " OWNER " + name_);
    own_database_ = name_;
    auto url = pgdsn::FromFields(super->host + ":" + std::to_string(super->port), super->user,
                                 super->password.view(), own_database_);
    ASSERT_TRUE(url) << url.error().Message();
    auto config = pg::ConnConfig::Parse(*url);
    ASSERT_TRUE(config) << config.error().Message();
    auto admin = pg::Conn::Connect(ctx::Background(), *config);
    ASSERT_TRUE(admin) << admin.error().Message();
    auto schema =
        (*admin)->Exec(ctx::Background(), "CREATE SCHEMA " + name_ + " AUTHORIZATION " + name_);
    ASSERT_TRUE(schema) << schema.error().Message();
    fields_.database = own_database_;
    auto bare = OpenURL(URL());
    ASSERT_TRUE(bare) << bare.error().Message();
    ASSERT_TRUE((*bare)->Migrate(ctx::Background()));
    ASSERT_TRUE((*bare)->Close());
  }

  // Whether one more inbox read reads the office document from the store.
  bool InboxReadsTheStore() {
    const int before = office_reads_->reads();
    EXPECT_EQ(Ask("GET", "/api/v1/orders").status, 200);
    return office_reads_->reads() != before;
  }

  std::shared_ptr<OfficeReads> office_reads_;
  std::shared_ptr<Heard> heard_office_ = std::make_shared<Heard>();
  std::string own_database_;

  // The office inbox's row of an order; none when the inbox does not show it.
  std::optional<jsonx::Value> InboxRow(std::string_view number) {
    const httpx::servertest::Answer inbox = Ask("GET", "/api/v1/orders");
    EXPECT_EQ(inbox.status, 200) << inbox.body;
    auto parsed = jsonx::Parse(inbox.body);
    if (!parsed) return std::nullopt;
    const jsonx::Value* orders = parsed->Find("orders");
    if (orders == nullptr) return std::nullopt;
    for (const jsonx::Value& row : orders->array()) {
      const jsonx::Value* n = row.Find("orderNumber");
      if (n != nullptr && n->text() == number) return row;
    }
    return std::nullopt;
  }
};

// A member of an answer's JSON object as its text ("" when absent).
std::string MemberOf(std::string_view body, std::string_view name) {
  auto parsed = jsonx::Parse(body);
  if (!parsed) return "";
  const jsonx::Value* v = parsed->Find(name);
  if (v == nullptr) return "";
  if (v->is_string()) return std::string(v->text());
  auto text = jsonx::Encode(*v);
  return text ? *text : "";
}

std::string CodeIn(std::string_view body) {
  auto parsed = jsonx::Parse(body);
  if (!parsed) return "";
  const jsonx::Value* error = parsed->Find("error");
  const jsonx::Value* code = error != nullptr ? error->Find("code") : nullptr;
  return code != nullptr ? std::string(code->text()) : "";
}

TEST_F(LiveTableTest, AWrittenStatusReachesTheShopAndTheInboxAtOnce) {
  // Once the runtime has heard the refresh's writes announced, the inbox
  // keeps what it reads next and then reads the store no more.
  ASSERT_TRUE(heard_office_->AwaitOffice(office_reads_->writes()));
  std::optional<jsonx::Value> before = InboxRow(kInProcess);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->Find("reservationStatus")->text(), "inprocess");
  ASSERT_FALSE(InboxReadsTheStore());

  const httpx::servertest::Answer written =
      Ask("POST", "/api/v1/orders/status",
          R"({"room":"batch-print","orderNumber":")" + std::string(kInProcess) +
              R"(","status":"manufactured"})");
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(ShopStatus(kInProcess), "manufactured");
  // What the write stored is what the inbox answers from: it is not read
  // back, whether or not the write's own announcement was heard yet.
  const int reads = office_reads_->reads();
  std::optional<jsonx::Value> after = InboxRow(kInProcess);
  EXPECT_EQ(office_reads_->reads(), reads);
  ASSERT_TRUE(after) << "the inbox still shows the order";
  EXPECT_EQ(after->Find("reservationStatus")->text(), "manufactured");

  // A cancellation takes the order out of the inbox, again without a reload.
  ASSERT_TRUE(InboxRow(kNew));
  const httpx::servertest::Answer cancelled =
      Ask("POST", "/api/v1/orders/cancel",
          R"({"entries":[{"orderNumber":")" + std::string(kNew) + R"("}]})");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_NE(cancelled.body.find(R"("cancelled":1)"), std::string::npos) << cancelled.body;
  EXPECT_FALSE(InboxRow(kNew));
}

TEST_F(LiveTableTest, TheStaffReportAndTheRefreshesAnswer) {
  const httpx::servertest::Answer password =
      Ask("POST", "/api/v1/analytics/staff/password", R"({"newPassword":"Auswertung-2025!"})");
  ASSERT_EQ(password.status, 200) << password.body;
  EXPECT_EQ(password.body, R"({"created":true})"
                           "\n");
  const httpx::servertest::Answer report =
      Ask("POST", "/api/v1/analytics/staff", R"({"password":"Auswertung-2025!"})");
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_TRUE(report.body.starts_with(R"({"fillings":)")) << report.body;
  EXPECT_NE(report.body.find(R"("sample":{"limit":2000,)"), std::string::npos) << report.body;
  EXPECT_EQ(CodeIn(Ask("POST", "/api/v1/analytics/staff", R"({"password":"falsch-falsch"})").body),
            "auth.invalid_credentials");

  // The full refresh reads the shop's archive (the button alone reads the
  // office); it is wired, whatever the archive's answer.
  const httpx::servertest::Answer full = Ask("POST", "/api/v1/data-freshness/refresh?window=all");
  for (const char* unwired : {"request.invalid_parameter", "internal.unavailable"}) {
    EXPECT_NE(CodeIn(full.body), unwired) << full.body;
  }
  // That load is summed up beside the parts.
  const httpx::servertest::Answer freshness = Ask("GET", "/api/v1/data-freshness");
  ASSERT_EQ(freshness.status, 200) << freshness.body;
  EXPECT_NE(freshness.body.find(R"("coverage":{"windowDays":)"), std::string::npos)
      << freshness.body;
}

TEST_F(LiveTableTest, DocumentsComeFromTheirOwnSources) {
  // A prescription is the dashboard's filed document; outside a
  // demonstration nothing is drawn.
  const httpx::servertest::Answer prescription =
      Ask("POST", "/api/v1/print/documents?print=1",
          R"({"doctype":"prescription","orderNumber":")" + std::string(kInProcess) +
              R"(","stationId":"tresen-1"})");
  ASSERT_EQ(prescription.status, 200) << prescription.body;
  EXPECT_NE(prescription.body.find(R"("printed":true)"), std::string::npos) << prescription.body;

  // The product types' one-off documents over the pharmacy's letterhead.
  ASSERT_EQ(Ask("POST", "/api/v1/product-types", R"({"productName":"Markt Flos"})").status, 201);
  const httpx::servertest::Answer document =
      Ask("GET", "/api/v1/product-types/markt%20flos/documents/manufacture");
  ASSERT_EQ(document.status, 200) << document.body;
  EXPECT_TRUE(document.body.starts_with("%PDF-"));
  EXPECT_EQ(document.Field("content-type").value_or(""), "application/pdf");
}

TEST_F(LiveTableTest, AShipmentGoesOutWithEveryDocumentAndIsReportedDispatched) {
  const std::string order(kManufactured);
  const httpx::servertest::Answer label =
      Ask("POST", "/api/v1/shipping/labels", R"({"orderNumber":")" + order + R"("})");
  ASSERT_EQ(label.status, 200) << label.body;
  // Bought from the shop, not simulated, and stored with its document.
  EXPECT_EQ(MemberOf(label.body, "simulated"), "false") << label.body;
  EXPECT_EQ(MemberOf(label.body, "hasLabel"), "true") << label.body;
  EXPECT_EQ(MemberOf(label.body, "recoverable"), "") << label.body;
  EXPECT_FALSE(MemberOf(label.body, "tracking").empty()) << label.body;
  const httpx::servertest::Answer stored =
      Ask("GET", "/api/v1/shipping/labels/" + std::string(kManufacturedEscaped));
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_TRUE(stored.body.starts_with("%PDF-"));

  // The shop's own documents of the order: its invoice and the prescription
  // filed with the dashboard.
  const httpx::servertest::Answer invoice =
      Ask("GET", "/api/v1/orders/invoice?orderNumber=" + std::string(kManufacturedEscaped));
  ASSERT_EQ(invoice.status, 200) << invoice.body;
  EXPECT_TRUE(invoice.body.starts_with("%PDF-"));

  // Each paper of the shipping room, in the order the room prints them.
  for (const char* doctype : {"shipping-label", "invoice", "order-confirmation", "prescription"}) {
    SCOPED_TRACE(doctype);
    const httpx::servertest::Answer printed =
        Ask("POST", "/api/v1/print/documents?print=1",
            std::string(R"({"doctype":")") + doctype + R"(","orderNumber":")" + order +
                R"(","stationId":"tresen-1"})");
    ASSERT_EQ(printed.status, 200) << printed.body;
    EXPECT_EQ(MemberOf(printed.body, "printed"), "true") << printed.body;
    // The rig prints on the server's printer simulator, which says so.
    EXPECT_EQ(MemberOf(printed.body, "simulated"), "true") << printed.body;
  }

  const httpx::servertest::Answer dispatched =
      Ask("POST", "/api/v1/orders/status",
          R"({"room":"shipping","orderNumber":")" + order + R"(","status":"delivered"})");
  ASSERT_EQ(dispatched.status, 200) << dispatched.body;
  EXPECT_EQ(MemberOf(dispatched.body, "updated"), "true") << dispatched.body;
  EXPECT_EQ(ShopStatus(kManufactured), "delivered");
  // The same label again is the one bought: the shop sold one shipment.
  const httpx::servertest::Answer again =
      Ask("POST", "/api/v1/shipping/labels", R"({"orderNumber":")" + order + R"("})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(MemberOf(again.body, "reused"), "true") << again.body;
  EXPECT_EQ(MemberOf(again.body, "tracking"), MemberOf(label.body, "tracking"));
}

TEST_F(LiveTableTest, AnAssignmentNamingNoUsableOrderIsTheCallersFault) {
  for (const char* body : {"{}", R"({"prescriptionId":"rx-1","orderNumber":"A\t1"})"}) {
    SCOPED_TRACE(body);
    const httpx::servertest::Answer refused = Ask("PUT", "/api/v1/prescriptions/assignment", body);
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_EQ(CodeIn(refused.body), "validation.malformed") << refused.body;
  }
}

}  // namespace
}  // namespace kalvento::app::wiring
