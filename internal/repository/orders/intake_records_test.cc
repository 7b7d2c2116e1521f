#include "internal/repository/orders/intake_records.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/repository/orders/intake_test_support.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/store/changefeed/observed.h"

namespace kalvento::repository::orders {
namespace {

using namespace intaketest;  // NOLINT: the shared helpers of these tests
namespace release = integrations::release;

TEST(IntakeRecordTest, IDIsTheDigestOfNumberAndFingerprint) {
  // SHA-256 of "A-1\0fp".
  EXPECT_EQ(IntakeRecordID("A-1", "fp"), IntakeRecordID("A-1", std::string("fp")));
  EXPECT_NE(IntakeRecordID("A-1", "fp"), IntakeRecordID("A-1f", "p"));
  EXPECT_EQ(IntakeRecordID("A-1", "fp").size(), 64u);
}

TEST(IntakeRecordTest, MethodMustAgreeWithTheSchema) {
  const IntakeDrawing drawn{.image = domain::signatures::fixtures::Canonical().image};
  struct Case {
    const char* name;
    std::string schema;
    std::string method;
    std::optional<IntakeDrawing> drawing;
    bool valid;
  };
  const Case cases[] = {
      {"internal", std::string(kIntakeSchemaInternal), "", std::nullopt, true},
      {"internal with drawing", std::string(kIntakeSchemaInternal), "", drawn, false},
      {"internal with method", std::string(kIntakeSchemaInternal), "drawn", std::nullopt, false},
      {"drawn", std::string(kIntakeSchemaDrawn), "drawn", drawn, true},
      {"drawn without drawing", std::string(kIntakeSchemaDrawn), "drawn", std::nullopt, false},
      {"drawn image not a picture", std::string(kIntakeSchemaDrawn), "drawn",
       IntakeDrawing{.image = "aGVsbG8="}, false},
      {"drawn without method", std::string(kIntakeSchemaDrawn), "", drawn, false},
      {"other schema", "kalvento.order-intake.v3", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeRecord record;
    record.schema = c.schema;
    record.method = c.method;
    record.drawing = c.drawing;
    EXPECT_EQ(record.ValidMethod(), c.valid);
  }
}

TEST_F(IntakeTest, ApprovesOnceAndWritesASignedRecord) {
  const dorders::Order order = IntakeOrder();
  source_->Hold(order);
  dorders::IntakeApproval before = intake_->Approval(ctx_, Nord(), order).value();
  EXPECT_TRUE(before.required);
  EXPECT_FALSE(before.approved);

  const dorders::IntakeApproval approval = Approve(order);
  EXPECT_TRUE(approval.required);
  EXPECT_TRUE(approval.approved);
  EXPECT_EQ(approval.signed_by, "Apothekerin Eins");
  EXPECT_EQ(approval.signed_at, now_);
  EXPECT_EQ(approval.method, "internal");

  std::optional<store::Record> stored = StoredRecord(order);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->payload.substr(0, stored->payload.find(R"(,"signature")")),
            R"({"fingerprint":"fp-A-1","schema":"kalvento.order-intake.v1","tenant":"nord",)"
            R"("orderNumber":"A-1","shopId":"id-A-1","createdAt":"2024-05-01T10:00:00.25Z",)"
            R"("signedBy":"Apothekerin Eins","signedAt":"2024-05-02T06:30:00.5Z",)"
            R"("account":{"ID":"u-1","Username":"apo","Role":2,"Source":1,"Tenant":"nord"})");
  IntakeRecord record;
  ASSERT_TRUE(jsonx::Decode(stored->payload, record));
  EXPECT_EQ(record.algorithm, "HMAC-SHA256");
  IntakeRecord unsigned_record = record;
  unsigned_record.signature.clear();
  unsigned_record.algorithm.clear();
  EXPECT_EQ(record.signature, TestSigner()->Mac(release::kInternalReleaseTag,
                                                jsonx::Encode(unsigned_record).value()));

  const dorders::IntakeApproval read = intake_->Approval(ctx_, Nord(), order).value();
  EXPECT_TRUE(read.approved);
  EXPECT_EQ(read.signed_at, now_);
  EXPECT_EQ(read.method, "internal");

  // A second approval answers the first and writes nothing.
  now_ += std::chrono::hours(1);
  EXPECT_EQ(Approve(order).signed_at, approval.signed_at);
  EXPECT_EQ(StoredRecord(order)->version, 1);
}

// The approvals over the runtime's read cache, which keeps the pharmacy's
// records as one index, forgotten with every write the change feed tells.
class CachedIntakeTest : public IntakeTest {
 protected:
  void SetUp() override {
    IntakeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cache_ = std::make_shared<readcache::Cache>(readcache::CachedCollections());
    const std::shared_ptr<store::changefeed::Tracker> tracker = store::changefeed::FromStore(*st_);
    ASSERT_NE(tracker, nullptr);
    readcache::Cache::Listen(cache_, *tracker);
    cache_->Trust(true);
    cached_ = readcache::CachedStore::Over(st_, cache_);
    options_.records = std::make_shared<StoredIntakeRecords>(*cached_, signer_, cache_.get());
    intake_ = std::make_shared<dorders::OrderIntakeApprovals>(options_);
  }
  bool Indexed() { return cache_->HoldsMade(Nord(), kIntakeApprovalsCollection, "intake-index"); }

  std::shared_ptr<readcache::Cache> cache_;
  std::shared_ptr<store::Store> cached_;
};

TEST_F(CachedIntakeTest, AnIndexAnswersAsTheRecordsAndANewApprovalMakesANewOne) {
  const dorders::Order first = IntakeOrder("A-1");
  const dorders::Order second = IntakeOrder("A-2");
  source_->Hold(first);
  source_->Hold(second);
  EXPECT_FALSE(Approved(first));
  EXPECT_TRUE(Indexed()) << "the first read keeps the index";
  Approve(first);
  EXPECT_TRUE(Approved(first));
  EXPECT_FALSE(Approved(second));
  EXPECT_TRUE(Indexed());
  Approve(second);
  EXPECT_TRUE(Approved(second)) << "the index from before the approval was forgotten";
  // A record stored under another order's id answers neither order.
  PutRaw(Nord(), Collection(), IntakeRecordID("A-3", "fp-A-3"), StoredRecord(first)->payload);
  const dorders::Order third = IntakeOrder("A-3");
  EXPECT_FALSE(Approved(third));
  EXPECT_TRUE(Approved(first));
  // A record that does not decode is read on its own again, as without the
  // index: its order's read fails, the others still answer.
  PutRaw(Nord(), Collection(), IntakeRecordID("A-4", "fp-A-4"), "{}x");
  EXPECT_FALSE(intake_->Approval(ctx_, Nord(), IntakeOrder("A-4")));
  EXPECT_FALSE(Indexed());
  EXPECT_TRUE(Approved(second));
}

// Records over the same layer that were not named the cache keep no index
// there: each order is read on its own, and the answers stay the same.
TEST_F(CachedIntakeTest, RecordsNotNamedTheCacheKeepNoIndex) {
  options_.records = std::make_shared<StoredIntakeRecords>(*cached_, signer_);
  intake_ = std::make_shared<dorders::OrderIntakeApprovals>(options_);
  const dorders::Order order = IntakeOrder("A-1");
  source_->Hold(order);
  EXPECT_FALSE(Approved(order));
  Approve(order);
  EXPECT_TRUE(Approved(order));
  EXPECT_FALSE(Indexed());
}

TEST_F(IntakeTest, AnApprovalStopsCountingWhenTheOrderOrTheRecordChanges) {
  const dorders::Order order = IntakeOrder();
  source_->Hold(order);
  Approve(order);
  ASSERT_TRUE(Approved(order));

  struct Case {
    const char* name;
    std::function<void(dorders::Order&)> change;
  };
  const Case cases[] = {
      {"shop id", [](dorders::Order& o) { o.shop_id = "id-other"; }},
      {"creation time", [](dorders::Order& o) { o.created_at += std::chrono::microseconds(1); }},
      {"fingerprint", [](dorders::Order& o) { o.intake_fingerprint = "fp-new"; }},
      {"no fingerprint", [](dorders::Order& o) { o.intake_fingerprint.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dorders::Order changed = order;
    c.change(changed);
    EXPECT_FALSE(Approved(changed));
  }

  // Altered record bytes no longer verify.
  std::string payload = StoredRecord(order)->payload;
  const std::string signer = "Apothekerin Eins";
  payload.replace(payload.find(signer), signer.size(), "Apothekerin Zwei");
  PutRaw(Nord(), Collection(), IntakeRecordID("A-1", "fp-A-1"), payload);
  EXPECT_FALSE(Approved(order));

  // A re-signed record whose schema and drawing disagree does not count
  // either, however sound its signature.
  IntakeRecord record;
  ASSERT_TRUE(jsonx::Decode(StoredRecord(order)->payload, record));
  record.signed_by = "Apothekerin Eins";
  record.drawing = IntakeDrawing{.image = domain::signatures::fixtures::Canonical().image};
  auto resign = [&](IntakeRecord r) {
    r.signature.clear();
    r.algorithm.clear();
    r.signature = TestSigner()->Mac(release::kInternalReleaseTag, jsonx::Encode(r).value());
    r.algorithm = "HMAC-SHA256";
    PutRaw(Nord(), Collection(), IntakeRecordID("A-1", "fp-A-1"), jsonx::Encode(r).value());
  };
  resign(record);
  EXPECT_FALSE(Approved(order));
  record.drawing.reset();
  resign(record);
  EXPECT_TRUE(Approved(order));
  record.account.role = 3;
  resign(record);
  EXPECT_FALSE(Approved(order));
}

TEST_F(IntakeTest, ApproveRefusesWhatItMayNotRecord) {
  dorders::Order order = IntakeOrder();
  source_->Hold(order);
  dorders::Order open = IntakeOrder("B-2");
  open.payment = dorders::kPaymentOpen;
  source_->Hold(open);
  dorders::Order bare = IntakeOrder("C-3");
  bare.intake_fingerprint.clear();
  source_->Hold(bare);
  dorders::Order renamed = IntakeOrder("E-5");
  source_->held["D-4"] = renamed;

  dorders::IntakeApprover other = Pharmacist(tenant::MustParse("sued"));
  dorders::IntakeApprover clerk = Pharmacist();
  clerk.role = 0;
  dorders::IntakeApprover nameless = Pharmacist();
  nameless.account_id.clear();
  struct Case {
    const char* name;
    std::string number;
    std::string signer;
    dorders::IntakeApprover account;
    std::string code;
  };
  const Case cases[] = {
      {"other pharmacy", "A-1", "Eins", other, "authz.forbidden"},
      {"no signer role", "A-1", "Eins", clerk, "authz.forbidden"},
      {"no account id", "A-1", "Eins", nameless, "authz.forbidden"},
      {"blank signer", "A-1", "  ", Pharmacist(), "authz.forbidden"},
      {"unknown order", "Z-9", "Eins", Pharmacist(), "resource.not_found"},
      {"other number", "D-4", "Eins", Pharmacist(), "order.source_mismatch"},
      {"needs no approval", "B-2", "Eins", Pharmacist(), "resource.precondition_failed"},
      {"no fingerprint", "C-3", "Eins", Pharmacist(), "resource.precondition_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf(intake_->Approve(ctx_, Nord(), dorders::ParseOrderNumber(c.number).value(),
                                      Signing(c.signer, c.account))),
              c.code);
  }
  EXPECT_FALSE(StoredRecord(order));

  now_ = clock::kZeroInstant;
  EXPECT_EQ(CodeOf(intake_->Approve(ctx_, Nord(), order.number, Signing("Eins"))),
            "internal.unavailable");
  EXPECT_FALSE(StoredRecord(order));
}

TEST_F(IntakeTest, DrawnApprovalsNeedACanonicalDrawingAndAReleaseSigner) {
  const dorders::Order order = IntakeOrder();
  source_->Hold(order);
  const domain::signatures::Drawing drawing = domain::signatures::fixtures::Canonical();

  auto missing = intake_->ApproveDrawn(ctx_, Nord(), order.number, std::nullopt, Signing("Eins"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "validation.failed");
  const apperr::Fields& fields =
      std::get<apperr::Fields>(*apperr::From(missing.error())->params()->Find("fields"));
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].field.String(), "signatureImage");
  EXPECT_EQ(fields[0].code.String(), "validation.malformed");

  dorders::IntakeApprover unsourced = Pharmacist();
  unsourced.source = 0;
  EXPECT_EQ(CodeOf(intake_->ApproveDrawn(ctx_, Nord(), order.number, drawing,
                                         Signing("Eins", unsourced))),
            "authz.forbidden");

  auto drawn = intake_->ApproveDrawn(ctx_, Nord(), order.number, drawing, Signing("Eins"));
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(drawn->method, "drawn");
  const dorders::IntakeApproval read = intake_->Approval(ctx_, Nord(), order).value();
  EXPECT_TRUE(read.approved);
  EXPECT_EQ(read.method, "drawn");
  IntakeRecord record;
  ASSERT_TRUE(jsonx::Decode(StoredRecord(order)->payload, record));
  EXPECT_EQ(record.schema, kIntakeSchemaDrawn);
  EXPECT_EQ(record.drawing->image, drawing.image);
}

TEST_F(IntakeTest, OfTwoRacingApprovalsOneRecordStandsAndBothAnswerIt) {
  const dorders::Order order = IntakeOrder();
  source_->Hold(order);
  // Both have read "not approved" before either creates its record.
  std::barrier both(2);
  options_.before_create = [&] { both.arrive_and_wait(); };
  Build();
  std::vector<dorders::IntakeApproval> answers(2);
  {
    std::vector<std::jthread> approvers;
    for (int i = 0; i < 2; ++i) {
      approvers.emplace_back([&, i] {
        auto approval =
            intake_->Approve(ctx_, Nord(), order.number, Signing(i == 0 ? "Erste" : "Zweite"));
        ASSERT_TRUE(approval) << approval.error().Message();
        answers[i] = *approval;
      });
    }
  }
  EXPECT_TRUE(answers[0].approved);
  EXPECT_TRUE(answers[1].approved);
  EXPECT_EQ(answers[0].signed_by, answers[1].signed_by);
  EXPECT_EQ(StoredRecord(order)->version, 1);
}

TEST_F(IntakeTest, GatesAskForEvidenceAndThenForTheApproval) {
  dorders::Order pickup = IntakeOrder("P-1");
  pickup.channel = dorders::kChannelPickup;
  pickup.payment = dorders::kPaymentOpen;
  dorders::Order shipping = pickup;
  shipping.channel = dorders::kChannelShipping;
  // A pickup order may wait for its payment; a shipped one may not.
  EXPECT_TRUE(intake_->Check(ctx_, Nord(), pickup));
  EXPECT_EQ(CodeOf(intake_->Check(ctx_, Nord(), shipping)), "resource.precondition_failed");
  EXPECT_EQ(CodeOf(intake_->CheckGate(ctx_, Nord(), /*skip_signature=*/true, shipping)),
            "resource.precondition_failed");

  const dorders::Order order = IntakeOrder();
  source_->Hold(order);
  EXPECT_EQ(CodeOf(intake_->Check(ctx_, Nord(), order)), "resource.precondition_failed");
  EXPECT_EQ(CodeOf(intake_->CheckSignature(ctx_, Nord(), order)), "resource.precondition_failed");
  EXPECT_TRUE(intake_->CheckGate(ctx_, Nord(), /*skip_signature=*/true, order));
  Approve(order);
  EXPECT_TRUE(intake_->Check(ctx_, Nord(), order));
  EXPECT_TRUE(intake_->CheckSignature(ctx_, Nord(), order));
}

TEST_F(IntakeTest, GatesFailClosedOutsideDemonstrationAndPassInIt) {
  signer_ = nullptr;
  bool demo = false;
  options_.rehearsing = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return demo;
  };
  Build();
  const dorders::Order order = IntakeOrder();
  dorders::Order waiting = order;
  waiting.prescription = dorders::kPrescriptionOpen;
  dorders::Order finished = order;
  finished.status = dorders::kStatusDelivered;
  source_->Hold(order);

  EXPECT_EQ(CodeOf(intake_->Approval(ctx_, Nord(), order)), "internal.unavailable");
  for (const dorders::Order& o : {order, waiting, finished}) {
    EXPECT_EQ(CodeOf(intake_->Check(ctx_, Nord(), o)), "internal.unavailable");
    EXPECT_EQ(CodeOf(intake_->CheckSignature(ctx_, Nord(), o)), "internal.unavailable");
  }
  EXPECT_EQ(CodeOf(intake_->Approve(ctx_, Nord(), order.number, Signing("Eins"))),
            "internal.unavailable");
  EXPECT_EQ(CodeOf(CheckIntake(nullptr, ctx_, Nord(), false, finished)), "internal.unavailable");
  EXPECT_EQ(CodeOf(CheckIntakeSignature(nullptr, ctx_, Nord(), finished)), "internal.unavailable");

  demo = true;
  EXPECT_EQ(intake_->Approval(ctx_, Nord(), order).value().required, false);
  for (const dorders::Order& o : {order, waiting, finished}) {
    EXPECT_TRUE(intake_->Check(ctx_, Nord(), o));
    EXPECT_TRUE(intake_->CheckSignature(ctx_, Nord(), o));
  }

  options_.rehearsing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return errs::Fail(errs::New("settings unreadable"));
  };
  Build();
  EXPECT_EQ(intake_->Check(ctx_, Nord(), finished).error().Message(), "settings unreadable");
}

}  // namespace
}  // namespace kalvento::repository::orders
