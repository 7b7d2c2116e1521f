/*
 * Exercises the journal functions on a real test store: checks on reading intents, idempotent
 * storing of document records, and the state derived for a document. TwoLabels and Prepared build
 * an intent and a record that fit together, and the tests then change single facts to reach one
 * refusal at a time. Since the latest entry counts, a test can append a bad entry after a good one
 * under the same reference. Entries that the normal writers would refuse or alter are planted with
 * the fixture's Append.
 */
#include "internal/services/network/networkprinting/journal.h"

#include <gtest/gtest.h>

#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::networkprinting::journal_test {

namespace pr = ::kalvento::domain::printing;

namespace rp = repository::printing;

const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

const std::string kID(32, 'a');

// An intent that passes ReadIntentIn, with two equal plans. The digest is taken after the call is
// filled in; a later change to the call leaves it stale, which one of the cases below uses.
Intent TwoLabels() {
  Intent intent;
  intent.actor = Actor{.tenant = "nord",
                       .device_id = "dev-1",
                       .workstation = "ws-1",
                       .user_id = "user-1",
                       .generation = "g1"};
  intent.call.action = "begin";
  intent.call.id = kID;
  intent.call.kind = "single";
  intent.call.request = pr::Request{.order = "A-1", .doc = domain::doctype::kLabel, .copies = 1};
  intent.digest = DigestBegin(intent.call).value();
  const pr::Plan plan{
      .order = "A-1", .doc = domain::doctype::kLabel, .printer = "Zebra", .copies = 1};
  intent.plans = {plan, plan};
  intent.state = AnswerState::kBegun;
  intent.at = clock::ParseRFC3339("2026-03-01T09:00:00Z").value();
  return intent;
}

// A record that fits the intent at an index within its plans. The digest is merely well formed, 64
// lower-case hex digits, and not a hash of the bytes. The bytes are filled in so that tests can
// see them dropped or refused.
DocumentRecord Prepared(const Intent& intent, std::int64_t index) {
  DocumentRecord r;
  r.actor = intent.actor;
  r.id = intent.call.id;
  r.index = index;
  r.request_digest = intent.digest;
  r.document_digest = std::string(64, 'd');
  r.facts.request = *intent.call.request;
  r.facts.plan = intent.plans[static_cast<std::size_t>(index)];
  r.facts.document =
      pr::Document{.name = "label.pdf", .format = "application/pdf", .bytes = "%PDF"};
  return r;
}

class PrintJournalTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is tested
    // here before st_ is dereferenced.
    if (IsSkipped() || HasFatalFailure()) return;
    // The repository is shared: a test records a completion through repo_ and ReceiptAnswer reads
    // it through receipts_.
    repo_ = std::make_shared<rp::Repository>(*st_);
    receipts_ = std::make_unique<RepositoryReceipts>(repo_);
  }

  // Counts the entries read under exactly this reference, which shows whether a call wrote or was
  // a no-op. After a failed read the expectation is reported and the count is 0.
  int Count(const std::string& ref) {
    auto entries = st_->Journal().Read(ctx_, Nord(), 1, 1000);
    EXPECT_TRUE(entries) << entries.error().Message();
    int n = 0;
    for (const auto& e : entries.value_or(std::vector<store::JournalEntry>{})) n += e.ref == ref;
    return n;
  }

  // Writes straight to the journal, past the size limit of AppendEncoded and the byte stripping of
  // StoreDocument.
  void Append(const std::string& ref, const std::string& payload) {
    ASSERT_TRUE(st_->Journal().Append(ctx_, Nord(), ref, payload));
  }

  std::shared_ptr<rp::Repository> repo_;
  std::unique_ptr<RepositoryReceipts> receipts_;
};

TEST_F(PrintJournalTest, IntentsAreCheckedWhenRead) {
  EXPECT_TRUE(errs::Is(ReadIntentIn(ctx_, *st_, Nord(), kID).error(), kErrNotFound));
  ASSERT_TRUE(AppendIntent(ctx_, *st_, Nord(), TwoLabels()));
  auto read = ReadIntentIn(ctx_, *st_, Nord(), kID);
  ASSERT_TRUE(read) << read.error().Message();
  // The stored call has no station; this one is taken from the actor's workstation.
  EXPECT_EQ(read->call.request->station.String(), "ws-1");
  EXPECT_EQ(read->plans, TwoLabels().plans);

  struct Case {
    std::string name;
    void (*change)(Intent&);
  };
  // Each change breaks the intent in one place. AppendIntent does not check contents, so the bad
  // entry is written and the refusal has to come from the reading.
  const std::vector<Case> cases = {
      {"state prepared", [](Intent& i) { i.state = AnswerState::kPrepared; }},
      {"no plans", [](Intent& i) { i.plans.clear(); }},
      {"101 plans", [](Intent& i) { i.plans.resize(101, i.plans[0]); }},
      {"digest of another call", [](Intent& i) { i.call.request->copies = 2; }},
      {"another tenant", [](Intent& i) { i.actor.tenant = "sued"; }},
      {"copies 21", [](Intent& i) { i.plans[1].copies = 21; }},
      {"unknown kind", [](Intent& i) { i.plans[1].doc = domain::doctype::Type(6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intent bad = TwoLabels();
    c.change(bad);
    ASSERT_TRUE(AppendIntent(ctx_, *st_, Nord(), bad));
    EXPECT_TRUE(errs::Is(ReadIntentIn(ctx_, *st_, Nord(), kID).error(), kErrInvalidRequest));
  }

  // The bounded reading: exactly the limit is read, one byte more refused.
  std::string payload = jsonx::Encode(TwoLabels()).value();
  // Trailing spaces are valid JSON whitespace, so the padding changes the size and nothing else.
  payload.resize(kMaxRecordBytes, ' ');
  Append(IntentRef(kID), payload);
  EXPECT_TRUE(ReadIntentIn(ctx_, *st_, Nord(), kID));
  // Needs the direct Append, as AppendIntent would already refuse 262,145 bytes.
  Append(IntentRef(kID), payload + " ");
  EXPECT_TRUE(errs::Is(ReadIntentIn(ctx_, *st_, Nord(), kID).error(), kErrInvalidRequest));
}

TEST_F(PrintJournalTest, DocumentRecordsAreWrittenOncePerState) {
  const Intent intent = TwoLabels();
  const std::string ref = DocumentRef(kID, 0);
  DocumentRecord record = Prepared(intent, 0);
  ASSERT_TRUE(StoreDocument(ctx_, *st_, Nord(), intent, record));
  // The repeated store finds an equal record without a result and writes nothing, hence a count of
  // 1.
  ASSERT_TRUE(StoreDocument(ctx_, *st_, Nord(), intent, record));
  EXPECT_EQ(Count(ref), 1);
  auto read = ReadDocument(ctx_, *st_, Nord(), 0, intent);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->facts.document.bytes.empty());
  EXPECT_EQ(read->facts.request.station.String(), "ws-1");

  record.result = Result{.state = PrintState::kPrinted};
  // Adding a result to a record stored without one is the second entry; storing the same result
  // again adds none.
  ASSERT_TRUE(StoreDocument(ctx_, *st_, Nord(), intent, record));
  ASSERT_TRUE(StoreDocument(ctx_, *st_, Nord(), intent, record));
  EXPECT_EQ(Count(ref), 2);
  record.result = Result{.state = PrintState::kFailed, .code = "print.failed"};
  EXPECT_TRUE(errs::Is(StoreDocument(ctx_, *st_, Nord(), intent, record).error(), kErrConflict));
  DocumentRecord other = Prepared(intent, 0);
  // This record differs in its digest, so it conflicts before any result is compared. Neither
  // conflict leaves an entry, and the count stays 2.
  other.document_digest = std::string(64, 'e');
  EXPECT_TRUE(errs::Is(StoreDocument(ctx_, *st_, Nord(), intent, other).error(), kErrConflict));
  EXPECT_EQ(Count(ref), 2);

  // Stored records that do not hold together are refused.
  DocumentRecord upper = Prepared(intent, 1);
  // Upper-case hex is not a valid digest. The bytes are cleared so that the digest is the sole
  // reason for the refusal.
  upper.document_digest = std::string(64, 'D');
  upper.facts.document.bytes.clear();
  Append(DocumentRef(kID, 1), jsonx::Encode(upper).value());
  EXPECT_TRUE(errs::Is(ReadDocument(ctx_, *st_, Nord(), 1, intent).error(), kErrInvalidRequest));
  // Now the digest is good but the bytes are still in the entry, which ReadDocument refuses.
  Append(DocumentRef(kID, 1), jsonx::Encode(Prepared(intent, 1)).value());
  EXPECT_TRUE(errs::Is(ReadDocument(ctx_, *st_, Nord(), 1, intent).error(), kErrInvalidRequest));
}

TEST_F(PrintJournalTest, ReceiptActionReportsWhereADocumentStands) {
  Intent intent = TwoLabels();
  // Nothing is stored for document 1, so the answer shows the intent's own state with no prepared
  // facts, yet already names the document id and the total.
  auto never = ReceiptAnswer(ctx_, *st_, *receipts_, Nord(), 1, intent);
  ASSERT_TRUE(never) << never.error().Message();
  EXPECT_EQ(never->state, AnswerState::kBegun);
  EXPECT_FALSE(never->prepared);
  EXPECT_EQ(never->document_id, DocumentID(kID, 1));
  EXPECT_EQ(never->total, 2);

  ASSERT_TRUE(StoreDocument(ctx_, *st_, Nord(), intent, Prepared(intent, 0)));
  auto prepared = ReceiptAnswer(ctx_, *st_, *receipts_, Nord(), 0, intent);
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->state, AnswerState::kPrepared);
  ASSERT_TRUE(prepared->prepared);
  EXPECT_EQ(prepared->document_digest, std::string(64, 'd'));
  // The cancelled intent is never written to the journal: ReceiptAnswer uses the one it is given.
  // The state is not part of the digest, so the stored record still matches.
  Intent cancelled = intent;
  cancelled.state = AnswerState::kCancelled;
  EXPECT_EQ(ReceiptAnswer(ctx_, *st_, *receipts_, Nord(), 0, cancelled)->state,
            AnswerState::kCancelled);

  // Both digests have to equal those of the intent and the stored record, or ReceiptAnswer would
  // report a conflict.
  const rp::PrintCompletion completion{.request_digest = intent.digest,
                                       .document_digest = std::string(64, 'd'),
                                       .state = PrintState::kPrinted,
                                       .attempt = rp::Attempt{.order_number = "A-1",
                                                              .doc_type = "label",
                                                              .printer = "Zebra",
                                                              .station_id = "ws-1",
                                                              .copies = 1,
                                                              .ok = true}};
  ASSERT_TRUE(repo_->RecordOnce(ctx_, Nord(), ReceiptKey(intent, 0), completion, intent.at));
  // Asked with the cancelled intent on purpose: the receipt wins over the cancellation.
  auto completed = ReceiptAnswer(ctx_, *st_, *receipts_, Nord(), 0, cancelled);
  ASSERT_TRUE(completed) << completed.error().Message();
  EXPECT_EQ(completed->state, AnswerState::kCompleted);
  ASSERT_TRUE(completed->receipt);
  EXPECT_EQ(completed->receipt->completion, completion);
}

}  // namespace kalvento::networkprinting::journal_test
