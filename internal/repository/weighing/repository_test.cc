/*
 * Exercises the repository against the fixture's store: numbering and refusals, the exact stored
 * bytes, tolerant and failing reads, paging, concurrent appends and chain verification. Most tests
 * write through repo_ and read back through it. Where a state cannot be reached that way, they
 * append raw payloads to the journal or alter its table directly. ReadRecorder stands between a
 * second repository and the store to show which pages the walks ask for.
 */
#include "internal/repository/weighing/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/repository/weighing/weighing_test_support.h"
#include "internal/store/forwarding.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

using fixtures::At;
using fixtures::Nord;
using fixtures::Weighing;
using ProtocolJournalTest = fixtures::WeighingStoreTest;

// Empty when the error is no application fault, so a comparison with an expected code then fails
// instead of crashing.
std::string Code(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

TEST_F(ProtocolJournalTest, EmptyJournal) {
  EXPECT_TRUE(repo_->List(ctx_, Nord(), 0)->empty());
  const auto order = wg::ParseOrderNumber("AB-1").value();
  EXPECT_TRUE(repo_->History(ctx_, Nord(), order)->empty());
  // History and List answer an empty journal with an empty list, but Latest has no such value and
  // reports the absence as an error.
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), order).error(), wg::kErrNoProtocolRecord);
  auto chain = repo_->VerifyProtocolChain(ctx_, Nord());
  ASSERT_TRUE(chain) << chain.error().Message();
  EXPECT_EQ(chain->entries, 0);
  EXPECT_TRUE(chain->Valid());
  // Even without entries the head is a full 32-byte hash, written as 64 hex digits.
  EXPECT_EQ(chain->head.size(), 64u);

  // An empty order number and a missing tenant are refused before reading.
  auto unnamed = repo_->Latest(ctx_, Nord(), wg::OrderNumber());
  EXPECT_EQ(Code(unnamed.error()), "validation.required");
  auto params = apperr::From(unnamed.error())->params();
  ASSERT_TRUE(params);
  EXPECT_EQ(std::get<std::string>(*params->Find("field")), "orderNumber");
  auto no_tenant = repo_->List(ctx_, tenant::ID(), 0);
  EXPECT_EQ(Code(no_tenant.error()), "internal.error");
  // The outer code is internal.error, yet the store's own fault must remain reachable as its
  // cause.
  EXPECT_TRUE(errs::Is(no_tenant.error(), store::kErrMissingTenant));
}

TEST_F(ProtocolJournalTest, RevisionsAndRefusals) {
  wg::Record first = Weighing("AB-1");
  first.revision = 7;  // whatever the caller set
  auto one = repo_->Append(ctx_, Nord(), false, first);
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->revision, 1);

  auto again =
      repo_->Append(ctx_, Nord(), false, Weighing("AB-1", At("2025-03-07T11:00:00Z"), 9000));
  ASSERT_FALSE(again);
  auto fault = wg::FaultOf(again.error());
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code(), apperr::Code("weighing.already_recorded"));
  // The refusal describes the stored weighing of 10'050, not the refused one of 9000, so that the
  // user can be shown what is already there.
  EXPECT_EQ(fault->fault().measured, wg::Mass(10'050));
  EXPECT_EQ(fault->fault().recorded_at, first.recorded_at);

  auto two = repo_->Append(ctx_, Nord(), true, Weighing("AB-1"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->revision, 2);

  // The release is a copy of revision 2 with a signature added. It still carries revision 2, and
  // the append renumbers it to 3.
  wg::Record released = *two;
  released.release = fixtures::InternalRelease();
  auto three = repo_->Append(ctx_, Nord(), true, released);
  ASSERT_TRUE(three) << three.error().Message();
  EXPECT_EQ(three->revision, 3);

  // A release over a release is refused even with replace.
  released.release.signed_at = At("2025-03-08T10:00:00Z");
  auto twice = repo_->Append(ctx_, Nord(), true, released);
  ASSERT_FALSE(twice);
  fault = wg::FaultOf(twice.error());
  EXPECT_EQ(fault->code(), apperr::Code("weighing.already_released"));
  // This is the time of the release stored as revision 3; the second attempt was signed a day
  // later.
  EXPECT_EQ(fault->fault().recorded_at, At("2025-03-07T10:00:00Z"));

  // A re-weighing may follow a release, and a release may follow it.
  EXPECT_EQ(repo_->Append(ctx_, Nord(), true, Weighing("AB-1"))->revision, 4);
  // Accepted although the same release was refused above: the newest revision is now the
  // unreleased 4, and only that one is compared.
  EXPECT_EQ(repo_->Append(ctx_, Nord(), true, released)->revision, 5);

  // A released record for an order without revisions is revision 1.
  wg::Record born_released = Weighing("AB-2");
  born_released.release = fixtures::InternalRelease();
  EXPECT_EQ(repo_->Append(ctx_, Nord(), false, born_released)->revision, 1);

  auto history = repo_->History(ctx_, Nord(), first.order);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*history)[i].revision, i + 1);
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), first.order)->revision, 5);
  // AB-2 was appended last, so it comes first in the list although its revision is only 1.
  auto newest = repo_->List(ctx_, Nord(), 1);
  ASSERT_EQ(newest->size(), 1u);
  EXPECT_EQ((*newest)[0].order.String(), "AB-2");
  // Five revisions of AB-1 and one of AB-2: revisions are counted, not orders.
  EXPECT_EQ(repo_->List(ctx_, Nord(), 0)->size(), 6u);
}

TEST_F(ProtocolJournalTest, StoredFormRoundTrips) {
  wg::Record r = Weighing("AB-1");
  // A zone east of UTC: the instant is kept, the zone is not.
  r.recorded_at = At("2025-03-07T14:07:09.1239+02:00");
  // One percent of the 2500 target is 25, and the deviation is 10, so the comparison is stored as
  // "within" with 100 permyriad.
  r.comparison = wg::CompareMass(wg::Target(wg::Mass(2500), true, 1), wg::Mass(2510),
                                 wg::DefaultPercentTolerance());
  r.boveda = "62%";
  // This item has neither target nor measured mass. The payload must say so through its two false
  // flags, since the stored zeros alone could be read as real values.
  r.items.push_back(wg::RecordItem{.name = "B", .batch_number = "CH-2", .batch_proposed = "CH-3"});
  r.release = wg::Release{.account = domain::batchproduction::fixtures::PharmacistAccount(Nord()),
                          .drawing = domain::signatures::fixtures::Canonical(),
                          .payload_version = 2,
                          .kind = wg::ReleaseKind::kDrawn,
                          .algorithm = "HMAC-SHA256",
                          .value = std::string(64, 'c'),
                          .signed_by = "Anna <Apo>",
                          .signed_at = At("2025-03-07T15:00:00.5Z")};
  auto stored = repo_->Append(ctx_, Nord(), false, r);
  ASSERT_TRUE(stored) << stored.error().Message();
  auto back = repo_->Latest(ctx_, Nord(), r.order);
  ASSERT_TRUE(back) << back.error().Message();
  // Compares with the stored record and not with r, which lacks the assigned revision.
  EXPECT_EQ(*back, *stored);
  EXPECT_EQ(back->comparison.tolerance.Permyriad(), 100);

  // The text is pinned byte for byte, including key order and omitted empty fields, because the
  // journal chains hashes over its entries and older ones must remain readable. The recorded 14:07
  // at +02:00 appears as 12:07 UTC.
  const std::string payload = Entries().back().payload;
  EXPECT_TRUE(payload.starts_with(
      R"({"kind":"weighing","orderNumber":"AB-1","revision":1,"recordedAt":"2025-03-07T12:07:09.1239Z",)"
      R"("operator":"Anna Apo","source":"scale","customerFirstName":"erika",)"
      R"("customerLastName":"Mustermann","productKind":"Blüte","measuredMg":10050,)"
      R"("comparison":{"status":"within","targetMg":2500,"measuredMg":2510,"deviationMg":10,)"
      R"("toleranceMg":25,"tolerancePermyriad":100},"packmittel":"Dose","boveda":"62%",)"
      R"("packageCount":1,"productName":"Blüte A","items":[{"name":"Blüte A","thc":"22%",)"
      R"("targetMg":10000,"targetStated":true,"measuredMg":10050,"measuredSet":true,)"
      R"("batchNumber":"CH-1"},{"name":"B","targetMg":0,"targetStated":false,"measuredMg":0,)"
      R"("measuredSet":false,"batchNumber":"CH-2","batchProposed":"CH-3"}],)"
      R"("release":{"payloadVersion":2,"account":{"id":"u-1","username":"apo",)"
      R"("role":"pharmacist","source":"platform","tenant":"nord"},"drawing":{"image":")"))
      << payload;
  EXPECT_TRUE(payload.ends_with(
      R"("kind":"drawn","algorithm":"HMAC-SHA256","value":")" + std::string(64, 'c') +
      R"(","signedBy":"Anna \u003cApo\u003e","signedAt":"2025-03-07T15:00:00.5Z","container":"",)"
      R"("certificate":{"subject":"","serial":"","chain":null}}})"))
      << payload;

  // An unreleased revision stores the empty release object.
  ASSERT_TRUE(repo_->Append(ctx_, Nord(), false, Weighing("AB-9", At("2025-03-07T09:00:00Z"))));
  EXPECT_TRUE(Entries().back().payload.ends_with(
      R"("release":{"kind":"","algorithm":"","value":"","signedBy":"","signedAt":"",)"
      R"("container":"","certificate":{"subject":"","serial":"","chain":null}}})"));
  EXPECT_TRUE(repo_->Latest(ctx_, Nord(), wg::ParseOrderNumber("AB-9").value())->release.IsZero());
}

TEST_F(ProtocolJournalTest, StoredWordsAreReadLeniently) {
  // Files an altered payload straight into the journal, past the repository's encoder. If the text
  // to replace is not found, std::string::replace throws, so a changed encoding cannot quietly
  // turn these cases into unaltered ones.
  auto put = [&](std::string_view order, std::string_view from, std::string_view to) {
    std::string p = EncodeRecord(Weighing(order)).value();
    p.replace(p.find(from), from.size(), to);
    ASSERT_TRUE(st_->Journal().Append(ctx_, Nord(), order, p));
  };
  // Covers two tolerances at once: a variant spelling that still maps to the flower kind, and an
  // unknown extra key that is ignored.
  put("F-1", R"("productKind":"Blüte")", R"("productKind":"Blüten","extra":{"x":[1]})");
  put("U-1", R"("productKind":"Blüte")", R"("productKind":"unknown")");
  auto flower = repo_->Latest(ctx_, Nord(), wg::ParseOrderNumber("F-1").value());
  ASSERT_TRUE(flower) << flower.error().Message();
  EXPECT_EQ(flower->kind, wg::Kind::kFlower);
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), wg::ParseOrderNumber("U-1").value())->kind,
            wg::Kind::kUnknown);

  // Another kind under an order's reference is no protocol record.
  ASSERT_TRUE(st_->Journal().Append(ctx_, Nord(), "P-1", R"({"kind":"print"})"));
  // F-1 and U-1 are entries 1 and 2, which makes the print entry number 3 in the message.
  auto other = repo_->Latest(ctx_, Nord(), wg::ParseOrderNumber("P-1").value());
  EXPECT_EQ(Code(other.error()), "internal.error");
  EXPECT_NE(other.error().Message().find("journal entry 3 carries the reference of order P-1 "
                                         "but is not a weighing record"),
            std::string::npos);
  // The walk passes over the print entry that made Latest fail, leaving the two weighings.
  EXPECT_EQ(repo_->List(ctx_, Nord(), 0)->size(), 2u);

  // One unreadable record fails every walk that meets it.
  put("R-1", R"("source":"scale")", R"("source":"robot")");
  auto robot = repo_->Latest(ctx_, Nord(), wg::ParseOrderNumber("R-1").value());
  EXPECT_EQ(Code(robot.error()), "internal.error");
  // The decoding fault lies beneath internal.error and can still be told apart by the weighing
  // code.
  EXPECT_EQ(wg::CodeOf(robot.error()), "validation.malformed");
  EXPECT_EQ(Code(repo_->List(ctx_, Nord(), 0).error()), "internal.error");
  // F-1 itself is readable. Its history fails because the walk decodes the entry of R-1 before the
  // order filter sees it.
  EXPECT_EQ(Code(repo_->History(ctx_, Nord(), wg::ParseOrderNumber("F-1").value()).error()),
            "internal.error");
}

// Records the journal reads that pass through it.
class ReadRecorder final : public store::ForwardingStore {
 public:
  // The recording journal keeps a reference to reads_, which is declared before journal_ and so is
  // constructed before it and destroyed after it.
  explicit ReadRecorder(std::shared_ptr<store::Store> inner)
      : ForwardingStore(inner, *inner), journal_(inner->Journal(), reads_) {}
  store::Documents& Documents() override { return inner().Documents(); }
  store::Journal& Journal() override { return journal_; }
  std::vector<std::pair<std::int64_t, int>>& reads() { return reads_; }

 private:
  class Recording final : public store::ForwardingJournal {
   public:
    Recording(store::Journal& inner, std::vector<std::pair<std::int64_t, int>>& reads)
        : ForwardingJournal(inner), reads_(reads) {}
    errs::Result<std::vector<store::JournalEntry>> Read(const ctx::Context& c, const tenant::ID& t,
                                                        std::int64_t from, int limit) override {
      // Noted before forwarding, so the final empty read and failed reads are recorded as well.
      reads_.emplace_back(from, limit);
      return inner().Read(c, t, from, limit);
    }

   private:
    std::vector<std::pair<std::int64_t, int>>& reads_;
  };
  std::unique_ptr<store::Store> WrapTx(store::Store&) override {
    // List and History read outside a transaction; a walk that opened one would end here instead
    // of escaping the recording.
    throw errs::Panic("not used in a transaction");
  }
  std::vector<std::pair<std::int64_t, int>> reads_;
  Recording journal_;
};

TEST_F(ProtocolJournalTest, WalksReadInWindowsOfTwoHundred) {
  // Three windows are needed for 450 entries, the last one partly filled. They go directly into
  // the journal, so entry number and order number coincide.
  for (int i = 1; i <= 450; ++i) {
    const std::string order = "N-" + std::to_string(i);
    ASSERT_TRUE(st_->Journal().Append(ctx_, Nord(), order, EncodeRecord(Weighing(order)).value()));
  }
  auto recorder = std::make_shared<ReadRecorder>(st_);
  Repository walked(*recorder);
  auto all = walked.List(ctx_, Nord(), 0);
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 450u);
  EXPECT_EQ(all->front().order.String(), "N-450");
  EXPECT_EQ(all->back().order.String(), "N-1");
  // From the head at 450 downwards. The last window asks for 50 and not 200, since a longer read
  // would return entries already visited.
  EXPECT_EQ(recorder->reads(),
            (std::vector<std::pair<std::int64_t, int>>{{251, 200}, {51, 200}, {1, 50}}));

  recorder->reads().clear();
  auto history = walked.History(ctx_, Nord(), wg::ParseOrderNumber("N-201").value());
  ASSERT_EQ(history->size(), 1u);
  // The match sits in the second page, but the order might have later revisions, so the walk goes
  // on. The page from 401 holds 50 entries, and the empty one from 451 ends it.
  EXPECT_EQ(recorder->reads(), (std::vector<std::pair<std::int64_t, int>>{
                                   {1, 200}, {201, 200}, {401, 200}, {451, 200}}));

  // A bounded list stops at its window.
  recorder->reads().clear();
  // The three newest are N-450, N-449 and N-448, all within the first window, so no second read
  // follows.
  EXPECT_EQ(walked.List(ctx_, Nord(), 3)->back().order.String(), "N-448");
  EXPECT_EQ(recorder->reads().size(), 1u);
}

TEST_F(ProtocolJournalTest, ConcurrentFirstWeighingsOneWins) {
  // Repeated with a new order per round, since a single round might happen to run its two threads
  // one after the other.
  for (int round = 0; round < 3; ++round) {
    const std::string order = "RACE-" + std::to_string(round);
    std::atomic<int> won = 0, refused = 0;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        // Both threads append a first weighing without replace. The check and the append share a
        // transaction, so the loser must find the winner's revision and be refused; another error,
        // such as a bare store conflict, fails the test.
        auto got = repo_->Append(ctx_, Nord(), false,
                                 Weighing(order, At("2025-03-07T09:00:00Z"), 10'000 + i));
        if (got) {
          ++won;
        } else if (wg::CodeOf(got.error()) == "weighing.already_recorded") {
          ++refused;
        } else {
          ADD_FAILURE() << got.error().Message();
        }
      });
    }
    // Destroying a jthread joins it, so both appends have finished before the counters are read.
    threads.clear();
    EXPECT_EQ(won, 1);
    EXPECT_EQ(refused, 1);
    // The refused weighing must leave no trace in the journal.
    EXPECT_EQ(repo_->History(ctx_, Nord(), wg::ParseOrderNumber(order).value())->size(), 1u);
  }
}

TEST_F(ProtocolJournalTest, ChainVerification) {
  for (const char* order : {"AB-1", "AB-2", "AB-3"}) {
    ASSERT_TRUE(repo_->Append(ctx_, Nord(), false, Weighing(order)));
  }
  auto intact = repo_->VerifyProtocolChain(ctx_, Nord());
  ASSERT_TRUE(intact);
  EXPECT_EQ(intact->entries, 3);
  EXPECT_TRUE(intact->Valid());
  // The reported head is the hash of the newest entry in hex.
  EXPECT_EQ(intact->head, encoding::EncodeHex(Entries().back().hash));

  // Replaces the stored hash of the second entry with a different one and leaves its payload
  // alone, so the chain no longer fits at that entry.
  Tamper("UPDATE " + name_ + ".journal SET hash = sha256(hash) WHERE seq = 2");
  auto broken = repo_->VerifyProtocolChain(ctx_, Nord());
  // Finding the break is a successful verification; callers must look at Valid() and not only at
  // whether the call succeeded.
  ASSERT_TRUE(broken) << broken.error().Message();
  EXPECT_EQ(broken->broken_at, 2);
  EXPECT_FALSE(broken->Valid());
  // The head stays at the last entry that still verified, here the first of three.
  EXPECT_EQ(broken->head, encoding::EncodeHex(Entries().front().hash));
}

}  // namespace
}  // namespace kalvento::repository::weighing
