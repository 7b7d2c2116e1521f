/*
 * Plays whole print conversations against a Coordinator and checks its answers together with the
 * journal rows, the number of renders and the leases they leave behind. The fixture builds the
 * coordinator over a layered test store and gives it lambdas that read the clock and the actor
 * from fixture members, so a test steers the next call by changing rig_.now or actor_.
 * Coordinators made within one test share the store and the print service but not the documents
 * kept in memory, which is how a server restart is played. The options test at the end needs no
 * conversation and builds coordinators over a memory store instead.
 */
#include "internal/services/network/networkprinting/coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/domain/printing/printing_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/store/storetest/integration/stack_test_support.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::networkprinting::coordinator_test {

namespace pr = ::kalvento::domain::printing;

namespace rp = repository::printing;
namespace dt = domain::doctype;

// Pads the number on the left with 'a', itself a lower-case hex digit, to 32 characters: 14
// becomes thirty 'a' followed by "14". Different numbers give different ids, because decimal
// digits never collide with the padding. n must not be negative, as the minus sign would end up in
// the id.
std::string Hex32(int n) {
  std::string id = std::to_string(n);
  return std::string(32 - id.size(), 'a') + id;
}

// Draws every document as a one-page PDF naming its order and kind.
class PdfRenderer final : public pr::Renderer {
 public:
  errs::Result<pr::Document> Render(const ctx::Context&, const tenant::ID&,
                                    const pr::Request& request) override {
    // Counted before the failure check, so a refused render counts as an attempt too.
    ++renders;
    if (failure) return errs::Fail(failure);
    // The text goes unescaped into a PDF string in parentheses, so order names used here must not
    // contain unbalanced parentheses or backslashes.
    const std::string text = request.order + " " + std::string(request.doc.String());
    return pr::Document{
        .name = request.order + ".pdf",
        .format = "application/pdf",
        .bytes = documents::pdfwriter::AssemblePage(documents::pdfwriter::Page{
            .width = 252, .height = 102, .stream = "BT /F2 10 Tf 10 40 Td (" + text + ") Tj ET"})};
  }
  int renders = 0;
  // While set, each Render fails with it; assign {} to draw again.
  errs::Error failure;
};

// Owns what the coordinator borrows. The store, the rig and the renderer are handed over as raw
// pointers or through a captured this, so they have to live as long as the coordinator does.
class CoordinatorTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it must be
    // checked here before st_ is dereferenced.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<rp::Repository>(*st_);
    pr::Dependencies deps = rig_.Deps();
    // The rest of the rig's dependencies stay as they are. The service gets a plain pointer, so
    // the fixture keeps renderer_ alive and can still set its failure and read its count
    // afterwards.
    deps.renderer = renderer_.get();
    service_ = std::make_shared<const pr::Service>(pr::New(deps).value());
    coordinator_ = Make();
  }

  // Builds another coordinator with no slots yet over the same store and service; null receipts
  // select the repository's. The reprint and product functions stay unset, so those two kinds are
  // refused. If New fails, the test is marked failed and null is returned.
  std::unique_ptr<Coordinator> Make(std::shared_ptr<Receipts> receipts = nullptr) {
    if (!receipts) receipts = std::make_shared<RepositoryReceipts>(repo_);
    auto made = Coordinator::New(
        Options{.store = st_.get(),
                .service = service_,
                .receipts = std::move(receipts),
                .actor = [this](const ctx::Context&) -> errs::Result<Actor> { return actor_; },
                .clock = [this] { return rig_.now; }});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? std::move(*made) : nullptr;
  }

  static networkprinting::Call Begin(std::string id, pr::Request request) {
    networkprinting::Call c{.action = "begin", .id = std::move(id), .kind = "single"};
    c.request = std::move(request);
    c.profile.default_config.printer = "Office";
    return c;
  }

  // Leaves kind, request and batch unset, since a call after begin names its preparation by id
  // alone. Setting a kind on a next is refused, as CallsAreCheckedFirst shows.
  static networkprinting::Call Step(std::string_view action, const std::string& id,
                                    std::int64_t index, std::optional<Result> result = {}) {
    return networkprinting::Call{
        .action = std::string(action), .id = id, .index = index, .result = std::move(result)};
  }

  // For calls that must succeed. An error marks the test failed but does not stop it: the caller
  // goes on with a default Answer, so check optional members with ASSERT before dereferencing
  // them.
  Answer Must(const networkprinting::Call& call) {
    auto a = coordinator_->Call(ctx_, call);
    EXPECT_TRUE(a) << a.error().Message();
    return a ? *a : Answer{};
  }

  // Counts the journal entries filed under the preparation's intent, which shows whether a
  // repeated call wrote anything. The tenant is fixed to the one in actor_, so both must change
  // together. A failed read marks the test failed and counts as 0.
  int IntentRows(const std::string& id) {
    auto entries = st_->Journal().Read(ctx_, tenant::MustParse("nord"), 1, 10000);
    EXPECT_TRUE(entries);
    int n = 0;
    for (const auto& e : entries.value_or(std::vector<store::JournalEntry>{})) {
      n += e.ref == IntentRef(id);
    }
    return n;
  }

  domain::printing::printtest::Rig rig_;
  std::shared_ptr<PdfRenderer> renderer_ = std::make_shared<PdfRenderer>();
  // Workstation "s1" matters to the lease test, where "s2" is the station that holds the order.
  Actor actor_{.tenant = "nord",
               .device_id = "dev-1",
               .workstation = "s1",
               .user_id = "user-1",
               .generation = "g1"};
  std::shared_ptr<rp::Repository> repo_;
  std::shared_ptr<const pr::Service> service_;
  // Declared last and therefore destroyed first, while the members its lambdas and service use
  // still exist.
  std::unique_ptr<Coordinator> coordinator_;
};

const Result kPrinted{.state = PrintState::kPrinted};

TEST_F(CoordinatorTest, SingleDocumentFromBeginToCompletion) {
  const std::string id = Hex32(1);
  const Answer begun = Must(Begin(id, pr::Request{.order = "A-1", .doc = dt::kLabel}));
  EXPECT_EQ(begun.state, AnswerState::kBegun);
  EXPECT_EQ(begun.total, 1);
  // The call is built a second time, so the match shows that the digest depends on the call's
  // content and not on the object that was sent.
  EXPECT_EQ(begun.request_digest,
            DigestBegin(Begin(id, pr::Request{.order = "A-1", .doc = dt::kLabel})).value());

  const Answer next = Must(Step("next", id, 0));
  EXPECT_EQ(next.state, AnswerState::kPrepared);
  ASSERT_TRUE(next.prepared);
  EXPECT_FALSE(next.prepared->document.bytes.empty());
  EXPECT_EQ(next.document_id, DocumentID(id, 0));
  // A repeated next hands out the same bytes; a restarted server cannot.
  const Answer again = Must(Step("next", id, 0));
  EXPECT_EQ(again.state, AnswerState::kPrepared);
  EXPECT_EQ(again.prepared->document.bytes, next.prepared->document.bytes);
  EXPECT_EQ(again.document_digest, next.document_digest);
  // Two next calls but one render: the second answer came from the slot's memory.
  EXPECT_EQ(renderer_->renders, 1);
  EXPECT_TRUE(next.prepared->document.bytes.starts_with("%PDF-"));
  // The new coordinator finds the handed-out document in the shared store but has no bytes for it.
  // It answers uncertain instead of rendering again, since the first copy may already have been
  // printed.
  auto restarted = Make();
  auto uncertain = restarted->Call(ctx_, Step("next", id, 0));
  ASSERT_TRUE(uncertain) << uncertain.error().Message();
  EXPECT_EQ(uncertain->state, AnswerState::kUncertain);

  // A simulated outcome for a real document is a conflict.
  auto simulated =
      coordinator_->Call(ctx_, Step("complete", id, 0, Result{.state = PrintState::kSimulated}));
  ASSERT_FALSE(simulated);
  EXPECT_TRUE(errs::Is(simulated.error(), kErrConflict));

  // The refused simulated outcome recorded nothing that blocks the real one.
  const Answer done = Must(Step("complete", id, 0, kPrinted));
  EXPECT_EQ(done.state, AnswerState::kCompleted);
  ASSERT_TRUE(done.receipt);
  EXPECT_EQ(done.receipt->completion.attempt.doc_type, "label");
  EXPECT_TRUE(done.receipt->entry);
  // One row from begin and one from the completion; next adds none under this reference.
  EXPECT_EQ(IntentRows(id), 2);
  // The repeated completion of the last document answers the same receipt
  // and writes nothing more.
  const Answer repeated = Must(Step("complete", id, 0, kPrinted));
  EXPECT_EQ(repeated.receipt, done.receipt);
  EXPECT_EQ(IntentRows(id), 2);
  // A repeated begin after completion answers from the intent, another one
  // conflicts; a cancel of the completed preparation changes nothing.
  EXPECT_EQ(Must(Begin(id, pr::Request{.order = "A-1", .doc = dt::kLabel})).state,
            AnswerState::kCompleted);
  auto changed =
      coordinator_->Call(ctx_, Begin(id, pr::Request{.order = "A-2", .doc = dt::kLabel}));
  ASSERT_FALSE(changed);
  EXPECT_TRUE(errs::Is(changed.error(), kErrConflict));
  EXPECT_EQ(Must(Step("cancel", id, 0)).state, AnswerState::kCompleted);
  EXPECT_EQ(IntentRows(id), 2);
}

// Follows the intent's rows through a late outcome: begin writes the first, the first cancel the
// second, the completion the third. The repeated cancel and the repeated completion add none. A
// document handed out before the cancel can therefore still get its receipt.
TEST_F(CoordinatorTest, CompletingAfterACancelWritesCompletedOnce) {
  const std::string id = Hex32(6);
  Must(Begin(id, pr::Request{.order = "F-1", .doc = dt::kLabel}));
  EXPECT_EQ(Must(Step("next", id, 0)).state, AnswerState::kPrepared);
  EXPECT_EQ(Must(Step("cancel", id, 0)).state, AnswerState::kCancelled);
  EXPECT_EQ(Must(Step("receipt", id, 0)).state, AnswerState::kCancelled);
  EXPECT_EQ(Must(Step("cancel", id, 0)).state, AnswerState::kCancelled);
  EXPECT_EQ(IntentRows(id), 2);
  const Answer done = Must(Step("complete", id, 0, kPrinted));
  EXPECT_EQ(done.state, AnswerState::kCompleted);
  EXPECT_TRUE(done.receipt);
  EXPECT_EQ(IntentRows(id), 3);
  EXPECT_EQ(Must(Step("complete", id, 0, kPrinted)).receipt, done.receipt);
  EXPECT_EQ(IntentRows(id), 3);
  // Once printed is recorded, a different outcome for the same document conflicts instead of
  // replacing it.
  auto other = coordinator_->Call(
      ctx_, Step("complete", id, 0, Result{.state = PrintState::kFailed, .code = "print.failed"}));
  ASSERT_FALSE(other);
  EXPECT_TRUE(errs::Is(other.error(), kErrConflict));
}

// Five document types for twenty orders make 5 x 20 = 100 documents, with indexes 0 to 99. The
// last index pairs the last order with the last type.
TEST_F(CoordinatorTest, BatchPlansAndHandsOutInOrder) {
  networkprinting::Call batch{.action = "begin", .id = Hex32(2), .kind = "batch"};
  batch.batch = pr::BatchRequest{.documents = {{dt::kLabel, 1},
                                               {dt::kProtocol, 1},
                                               {dt::kPrescription, 1},
                                               {dt::kInvoice, 1},
                                               {dt::kOrderConfirmation, 1}}};
  for (int i = 1; i <= 20; ++i) batch.batch->orders.push_back("B-" + std::to_string(i));
  const Answer begun = Must(batch);
  // Fatal on a mismatch, because the next lines read plans[99].
  ASSERT_EQ(begun.total, 100);
  EXPECT_EQ(begun.plans[99].order, "B-20");
  EXPECT_EQ(begun.plans[99].doc, dt::kOrderConfirmation);
  // Asking for a receipt is not bound to the order of handing out: the last document can be
  // queried before the first is rendered.
  EXPECT_EQ(Must(Step("receipt", batch.id, 99)).state, AnswerState::kBegun);
  // Index 100 is one past the end and an invalid request, whereas index 1 below exists but comes
  // too early and is a conflict. After document 0 is completed, the same call for index 1
  // succeeds.
  auto beyond = coordinator_->Call(ctx_, Step("next", batch.id, 100));
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(errs::Is(beyond.error(), kErrInvalidRequest));

  auto early = coordinator_->Call(ctx_, Step("next", batch.id, 1));
  ASSERT_FALSE(early);
  EXPECT_TRUE(errs::Is(early.error(), kErrConflict));
  EXPECT_EQ(Must(Step("next", batch.id, 0)).state, AnswerState::kPrepared);
  EXPECT_EQ(Must(Step("complete", batch.id, 0, kPrinted)).state, AnswerState::kCompleted);
  EXPECT_EQ(Must(Step("next", batch.id, 1)).state, AnswerState::kPrepared);
}

TEST_F(CoordinatorTest, DocumentsThatCannotBeHandedOutAreCompletedByTheServer) {
  // An unrenderable shipping label: its outcome cannot be known.
  renderer_->failure = apperr::New("document.unsupported_type");
  const std::string shipping = Hex32(3);
  Must(Begin(shipping, pr::Request{.order = "C-1", .doc = dt::kShippingLabel}));
  // The call itself succeeds although rendering failed: the failure is turned into a recorded
  // result with a receipt, so the workstation has nothing left to complete.
  const Answer unsettled = Must(Step("next", shipping, 0));
  EXPECT_EQ(unsettled.state, AnswerState::kCompleted);
  ASSERT_TRUE(unsettled.result);
  EXPECT_EQ(unsettled.result->state, PrintState::kUncertain);
  EXPECT_EQ(unsettled.result->code, "print.agent_unreachable");
  ASSERT_TRUE(unsettled.receipt);
  // The renderer is shared by both halves. Without this reset the second label could fail for the
  // renderer's reason instead of the lease.
  renderer_->failure = {};

  // A lease another station holds: the label is completed as failed.
  ASSERT_TRUE(rig_.locks->ClaimLease(
      ctx_, tenant::MustParse("nord"), "D-1",
      domain::stations::Holder{.station = domain::stations::MustStationID("s2"), .reason = "print"},
      rig_.now));
  const std::string locked = Hex32(4);
  // Begin succeeds even though "s2" holds the order; the conflict shows at next, where the lease
  // is needed.
  Must(Begin(locked, pr::Request{.order = "D-1", .doc = dt::kLabel}));
  const Answer failed = Must(Step("next", locked, 0));
  EXPECT_EQ(failed.state, AnswerState::kCompleted);
  ASSERT_TRUE(failed.result);
  EXPECT_EQ(failed.result->state, PrintState::kFailed);
  EXPECT_EQ(failed.result->code, "resource.locked");
  EXPECT_EQ(Must(Step("receipt", locked, 0)).state, AnswerState::kCompleted);
}

// Pins the idle limit to the second. With four slots last used at the same instant, a fifth
// preparation is refused at 0 and at 300 seconds and accepted at 301, because a slot must be idle
// for more than 300.
TEST_F(CoordinatorTest, AFifthSlotWaitsForAnIdleOne) {
  for (int i = 10; i < 14; ++i) {
    Must(Begin(Hex32(i), pr::Request{.order = "E-" + std::to_string(i), .doc = dt::kLabel}));
  }
  // The first one holds its order's lease for a handed-out label.
  EXPECT_EQ(Must(Step("next", Hex32(10), 0)).state, AnswerState::kPrepared);
  EXPECT_TRUE(rig_.locks->held.contains("E-10"));
  const auto fifth = Begin(Hex32(14), pr::Request{.order = "E-14", .doc = dt::kLabel});
  auto refused = coordinator_->Call(ctx_, fifth);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrCapacity));
  rig_.now += std::chrono::seconds(300);
  EXPECT_TRUE(errs::Is(coordinator_->Call(ctx_, fifth).error(), kErrCapacity));
  rig_.now += std::chrono::seconds(1);
  EXPECT_EQ(Must(fifth).state, AnswerState::kBegun);
  // Closing an idle slot also gives back its order's lease, so an abandoned preparation does not
  // keep the order locked.
  EXPECT_FALSE(rig_.locks->held.contains("E-10"));
  // The evicted slot no longer renders: its document is uncertain now.
  EXPECT_EQ(Must(Step("next", Hex32(10), 0)).state, AnswerState::kUncertain);
}

// Receipts whose first RecordOnce waits until the test lets it go.
class GatedReceipts final : public Receipts {
 public:
  explicit GatedReceipts(std::shared_ptr<Receipts> inner) : inner_(std::move(inner)) {}
  errs::Result<rp::PrintReceipt> ReadReceipt(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const rp::PrintAttemptKey& key) override {
    return inner_->ReadReceipt(ctx, tenant, key);
  }
  errs::Result<rp::PrintReceipt> RecordOnce(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const rp::PrintAttemptKey& key,
                                            const rp::PrintCompletion& completion,
                                            clock::Instant at) override {
    // exchange hands out true once, even if threads race, so the first caller waits and later ones
    // pass straight through.
    if (gate_.exchange(false)) {
      entered.count_down();
      release.wait();
    }
    return inner_->RecordOnce(ctx, tenant, key, completion, at);
  }
  // Lets the test wait until the gated call is inside RecordOnce, without sleeping or polling.
  std::latch entered{1};
  // The test must count this down before it joins the calling thread, or both wait forever.
  std::latch release{1};

 private:
  std::shared_ptr<Receipts> inner_;
  std::atomic<bool> gate_{true};
};

// Holds a complete call inside RecordOnce, so that its slot is in use while the clock passes the
// idle limit. Four slots are taken: the busy one and three idle ones.
TEST_F(CoordinatorTest, ASlotBusyWithACallIsNeverEvicted) {
  auto gated = std::make_shared<GatedReceipts>(std::make_shared<RepositoryReceipts>(repo_));
  coordinator_ = Make(gated);
  const std::string busy = Hex32(20);
  Must(Begin(busy, pr::Request{.order = "G-20", .doc = dt::kLabel}));
  // The document has to be handed out first, so that completing it reaches the gated RecordOnce.
  Must(Step("next", busy, 0));
  for (int i = 21; i < 24; ++i) {
    Must(Begin(Hex32(i), pr::Request{.order = "G-" + std::to_string(i), .doc = dt::kLabel}));
  }
  // Declared before the thread that writes it, so it outlives that thread, and read again after
  // join.
  errs::Result<Answer> completed;
  std::jthread call(
      [&] { completed = coordinator_->Call(ctx_, Step("complete", busy, 0, kPrinted)); });
  // From here until release the worker is parked, so the test can move the clock without racing
  // the worker's reads of it.
  gated->entered.wait();
  rig_.now += std::chrono::hours(1);
  // The three idle slots go; the busy one stays and counts.
  for (int i = 24; i < 27; ++i) {
    Must(Begin(Hex32(i), pr::Request{.order = "G-" + std::to_string(i), .doc = dt::kLabel}));
  }
  // The three new slots were just used and the fourth is busy, so nothing can be evicted although
  // the busy slot was last used an hour ago.
  auto refused =
      coordinator_->Call(ctx_, Begin(Hex32(27), pr::Request{.order = "G-27", .doc = dt::kLabel}));
  // Deliberately not an ASSERT: returning here would skip the release below, and the jthread's
  // destructor would wait for a call that cannot finish.
  EXPECT_TRUE(!refused && errs::Is(refused.error(), kErrCapacity));
  gated->release.count_down();
  call.join();
  ASSERT_TRUE(completed) << completed.error().Message();
  EXPECT_EQ(completed->state, AnswerState::kCompleted);
}

// Each case breaks one rule and must be refused as an invalid request. Hex32(5) is never begun
// here, so the refusals cannot come from an earlier preparation's state.
TEST_F(CoordinatorTest, CallsAreCheckedFirst) {
  struct Case {
    std::string name;
    networkprinting::Call call;
    Actor actor;
  };
  Actor platform = actor_;
  platform.tenant = "__platform__";
  networkprinting::Call next_with_kind = Step("next", Hex32(5), 0);
  next_with_kind.kind = "single";
  // The id cases sit right at the rule: 32 characters in the wrong case, and the right letters but
  // one short. Index 100 is refused even without a preparation to compare it with, 99 being the
  // highest a batch can have.
  const std::vector<Case> cases = {
      {"platform tenant", Begin(Hex32(5), pr::Request{.doc = dt::kLabel}), platform},
      {"upper-case id", Begin(std::string(32, 'A'), pr::Request{.doc = dt::kLabel}), actor_},
      {"short id", Begin(std::string(31, 'a'), pr::Request{.doc = dt::kLabel}), actor_},
      {"index 100", Step("receipt", Hex32(5), 100), actor_},
      {"next with a kind", next_with_kind, actor_},
      {"cancel with a result", Step("cancel", Hex32(5), 0, kPrinted), actor_},
      {"label date given",
       Begin(Hex32(5), pr::Request{.doc = dt::kLabel, .label_produced_at = rig_.now}), actor_},
      {"product without option",
       networkprinting::Call{.action = "begin", .id = Hex32(5), .kind = "product"}, actor_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The actor lambda reads this member at call time, so the coordinator need not be rebuilt for
    // each case.
    actor_ = c.actor;
    auto a = coordinator_->Call(ctx_, c.call);
    ASSERT_FALSE(a);
    EXPECT_TRUE(errs::Is(a.error(), kErrInvalidRequest)) << a.error().Message();
  }
}

TEST(CoordinatorOptions, RequiredPartsAndDocumentLimits) {
  domain::printing::printtest::Rig rig;
  auto st = std::make_shared<store::storetest::MemoryStore>();
  // A complete set that New accepts. Each check below copies it and changes one member, so a
  // refusal can be traced to that member. The actor is never called, as no Call is made.
  const Options full{
      .store = st.get(),
      .service = std::make_shared<const pr::Service>(pr::New(rig.Deps()).value()),
      .receipts = std::make_shared<RepositoryReceipts>(std::make_shared<rp::Repository>(*st)),
      .actor = [](const ctx::Context&) -> errs::Result<Actor> { return Actor{}; },
      .clock = [] { return clock::Instant{}; }};
  Options without = full;
  without.receipts = nullptr;
  EXPECT_TRUE(errs::Is(Coordinator::New(without).error(), kErrUnavailable));
  // Restores the receipts, so that the missing clock is the sole reason for the next refusal.
  without = full;
  without.clock = nullptr;
  EXPECT_TRUE(errs::Is(Coordinator::New(without).error(), kErrUnavailable));
  struct Case {
    std::int64_t given;
    // 0 is free to mean refused, because an accepted limit is at least 1: a given 0 turns into the
    // default.
    std::int64_t want;  // 0: refused
  };
  // Covers both ends of the range: 1 and 67,108,864 (64 x 1024 x 1024) are kept as given, while
  // one byte more and -1 are refused rather than clamped.
  for (const Case& c : std::vector<Case>{
           {0, 52'428'800}, {1, 1}, {67'108'864, 67'108'864}, {67'108'865, 0}, {-1, 0}}) {
    SCOPED_TRACE(c.given);
    Options o = full;
    o.max_document_bytes = c.given;
    auto made = Coordinator::New(o);
    if (c.want == 0) {
      ASSERT_FALSE(made);
      EXPECT_TRUE(errs::Is(made.error(), kErrInvalidRequest));
    } else {
      ASSERT_TRUE(made);
      EXPECT_EQ((*made)->max_document_bytes(), c.want);
    }
  }
}

}  // namespace kalvento::networkprinting::coordinator_test
