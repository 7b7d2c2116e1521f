/*
 * Drives Completions::Record against a fake shop, an in-memory journal and in-memory order locks,
 * and checks three things after a call: the outcome, the revisions in the journal and the status
 * writes the shop took. Of builds the object under test from the fixture's members at the time of
 * the call, so a test changes a member first and calls Of afterwards. Outcome folds a result or
 * error into one string that the case tables compare. The table loops reuse one fixture, which is
 * why they clear the journal and other shared state themselves before each case.
 */
#include "internal/domain/weighing/completion.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "internal/domain/orders/orders_test_support.h"
#include "internal/domain/stations/lock_test_support.h"
#include "internal/domain/weighing/weighing_test_support.h"

namespace kalvento::domain::weighing {
namespace {

using fixtures::Nord;
namespace ord = orders;

// The shop's side of the order: its status as the platform holds it, the
// writes it took, and what a write reports back.
class ShopStatus final : public ord::fixtures::FakeSource {
 public:
  // The base fake notes the write and may fail it; this override alters nothing but a successful
  // answer. That way a test can have a write that was taken yet reports another status or a
  // pending cache.
  errs::Result<ord::StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& t,
                                            const ord::OrderNumber& number, ord::Status target,
                                            const ord::WriteOptions& options) override {
    auto written = FakeSource::SetStatus(c, t, number, target, options);
    if (!written) return written;
    if (reports) written->status = *reports;
    written->cache_pending = cache_pending;
    return written;
  }
  std::optional<ord::Status> reports;
  bool cache_pending = false;
};

class CompletionsTest : public fixtures::ServiceFixture {
 protected:
  // The loops below call this again by hand to put AB-1 back in process. It replaces that one
  // order and leaves the journal, the locks and the noted writes alone.
  void SetUp() override {
    ord::Order order = ord::fixtures::MakeOrder("AB-1", ord::kStatusInProcess);
    shop_->orders[order.number.String()] = order;
  }
  // Completions judged by the pharmacy's settings as the fixture holds
  // them: the default tolerance, test mode as rehearsing_ says, and a
  // deviation blocking the status change unless allow_deviation_.
  Completions Of(ord::Source* source, ord::StatusFromOrderSetter* from_order = nullptr) {
    // The pointers are taken from the members now, while the setting callbacks read theirs when
    // Record runs. Replacing service_ or locks_ after this call would leave the returned object
    // with a dangling pointer.
    return Completions(CompletionDeps{
        .weighing = service_.get(),
        .orders = source,
        .orders_from_order = from_order,
        .locks = locks_.get(),
        .now = [] { return stations::fixtures::T0(); },
        .tolerance = [this](const ctx::Context&, const tenant::ID&) -> errs::Result<Tolerance> {
          // An error set by a test takes precedence over the value; a default errs::Error counts
          // as none.
          if (tolerance_error_) return errs::Fail(tolerance_error_);
          return DefaultPercentTolerance();
        },
        .deviation_blocks_status = [this](const ctx::Context&,
                                          const tenant::ID&) -> errs::Result<bool> {
          if (blocks_error_) return errs::Fail(blocks_error_);
          // The switch asks whether a deviation blocks, so the fixture's flag is negated:
          // allow_deviation_ false answers true, and AllowDeviation turns that back into false.
          return !allow_deviation_;
        }});
  }
  // A full completion by waage-1; tests that need a plain weighing or an unnamed station reset the
  // member afterwards.
  CompletionRequest Completing(RecordRequest record) {
    return CompletionRequest{.record = std::move(record),
                             .completion = Completion{.target = ord::kStatusManufactured},
                             .station = stations::fixtures::HolderAt("waage-1", "filling")};
  }
  // The order of the checks matters. EffectError is tested before the codes, because a write that
  // ended in resource.conflict after the append must read as recorded, not completed, rather than
  // as a refusal that left nothing in the journal. An error of no known kind falls through to its
  // message, which the unreadable settings rely on.
  static std::string Outcome(const errs::Result<Completed>& got) {
    if (got) return "revision " + std::to_string(got->record.revision);
    if (errs::As<stations::LockError>(got.error())) return "held elsewhere";
    if (errs::As<EffectError>(got.error())) return "recorded, not completed";
    if (!CodeOf(got.error()).empty()) return CodeOf(got.error());
    if (auto e = ord::FindError(got.error())) return std::string(e->code.String());
    if (auto fault = apperr::From(got.error())) return std::string(fault->code().String());
    return got.error().Message();
  }

  std::unique_ptr<const Service> service_ = Build(Deps());
  std::shared_ptr<ShopStatus> shop_ = std::make_shared<ShopStatus>();
  std::shared_ptr<stations::fixtures::MemoryLocks> lock_records_ =
      std::make_shared<stations::fixtures::MemoryLocks>();
  // Declared after lock_records_ because members are initialised in declaration order and the
  // registry is built on those records.
  std::unique_ptr<stations::LockRegistry> locks_ =
      std::make_unique<stations::LockRegistry>(lock_records_, stations::fixtures::CountingMint());
  bool allow_deviation_ = false;
  errs::Error tolerance_error_;
  errs::Error blocks_error_;
};

TEST_F(CompletionsTest, AWeighingCompletesItsOrderAfterTheAppend) {
  // Raises the total and the second item together. The item's 7'000 is 950 above the 6'050 that
  // the guard check below takes as within tolerance, so the item's own limit is what refuses.
  RecordRequest off = Request("AB-1", 11'000);
  off.items[1].measured = Mass(7'000);
  // Builds an arrange step that sets both the status and the pending flag, as Check looks at the
  // two separately.
  const auto arrange_status = [](ord::Status s, bool pending = false) {
    return [s, pending](ShopStatus& shop) {
      shop.orders["AB-1"].status = s;
      shop.orders["AB-1"].status_pending = pending;
    };
  };
  struct Case {
    const char* name;
    std::function<void(ShopStatus&)> arrange;
    CompletionRequest request;
    std::string outcome;
    // Together with writes this tells the refusals apart: 0 and 0 means refused before the append,
    // 1 and 1 with a failed outcome means the weighing stayed although the status did not follow.
    int appended;  // revisions in the journal afterwards
    int writes;    // status writes the shop took
    bool allow_deviation = false;
    bool rehearsing = false;
  } cases[] = {
      {"recorded and completed", nullptr, Completing(Request("AB-1")), "revision 1", 1, 1},
      {"a status write still pending", arrange_status(ord::kStatusInProcess, true),
       Completing(Request("AB-1")), "resource.conflict", 0, 0},
      {"a transition the order cannot make", arrange_status(ord::kStatusComplete),
       Completing(Request("AB-1")), "order.status_transition_invalid", 0, 0},
      {"a deviation the pharmacy does not allow", nullptr, Completing(off),
       "weighing.item_tolerance_exceeded", 0, 0},
      {"a deviation the pharmacy allows", nullptr, Completing(off), "revision 1", 1, 1,
       /*allow_deviation=*/true},
      {"an order the shop does not know", [](ShopStatus& s) { s.orders.clear(); },
       Completing(Request("AB-1")), "order.not_found", 0, 0},
      {"the write fails after the append",
       [](ShopStatus& s) { s.write_error = errs::New("shop: unreachable"); },
       Completing(Request("AB-1")), "recorded, not completed", 1, 1},
      {"the shop reports another status",
       [](ShopStatus& s) { s.reports = ord::kStatusOnHoldOther; }, Completing(Request("AB-1")),
       "recorded, not completed", 1, 1},
      {"a rehearsal writes nothing", nullptr, Completing(Request("AB-1")), "revision 0", 0, 0,
       false, /*rehearsing=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the order that the previous case may have changed or removed; what SetUp does not
    // touch is cleared in the lines after it.
    SetUp();
    journal_->orders.clear();
    shop_->writes.clear();
    shop_->write_error = errs::Error();
    shop_->reports.reset();
    allow_deviation_ = c.allow_deviation;
    rehearsing_ = c.rehearsing;
    // Runs after the resets, or they would undo the failure or status the case has just set.
    if (c.arrange) c.arrange(*shop_);
    auto got = Of(shop_.get()).Record(ctx_, Nord(), c.request);
    EXPECT_EQ(Outcome(got), c.outcome);
    if (got) {
      EXPECT_EQ(got->rehearsal, c.rehearsing);
      EXPECT_EQ(got->allow_deviation, c.allow_deviation);
    }
    // Indexing creates an empty list for an order the journal has never seen, so the cases that
    // append nothing compare 0 with 0.
    EXPECT_EQ(journal_->orders["AB-1"].size(), static_cast<std::size_t>(c.appended));
    // Stops the test on a wrong count, since the first write is indexed below.
    ASSERT_EQ(shop_->writes.size(), static_cast<std::size_t>(c.writes));
    if (c.writes == 0) continue;
    const ord::fixtures::WriteCall& write = shop_->writes[0];
    EXPECT_EQ(write.target, ord::kStatusManufactured);
    EXPECT_TRUE(write.options.require_release);
    ASSERT_TRUE(write.options.release_guard);
    // The guard judges the appended record as the completion was asked.
    EXPECT_EQ(write.options.release_guard(ctx_, Nord(), write.number).has_value(),
              c.allow_deviation || c.request.record.items[1].measured == Mass(6'050));
    // On success there is no error to look into. On a failed write the error must carry the very
    // record that was appended, which is how a caller learns what was filed.
    if (auto effect = got ? nullptr : errs::As<EffectError>(got.error())) {
      EXPECT_EQ(effect->record(), journal_->orders["AB-1"].back());
    }
  }
}

// A weighing whose status write was cut off after the append owes that
// write; the same request repeated does it and answers the recorded
// weighing, once; another weighing of the order is refused as recorded.
TEST_F(CompletionsTest, ARepeatFinishesTheStatusWriteItsWeighingStillOwes) {
  struct Case {
    const char* name;
    // What happened to the first attempt's write at the shop.
    std::function<void(ShopStatus&)> after_first;
    RecordRequest repeat;
    std::string outcome;
    // The failed first attempt already counts as one, because the fake notes a write before it
    // fails. A repeat that writes again makes 2; one that finds the target status already there
    // stays at 1.
    int writes;  // status writes the shop took in all
  } cases[] = {
      {"the write failed", nullptr, Request("AB-1"), "revision 1", 2},
      {"the write reached the shop, its answer was lost",
       [](ShopStatus& s) { s.orders["AB-1"].status = ord::kStatusManufactured; }, Request("AB-1"),
       "revision 1", 1},
      {"another measurement is another weighing", nullptr, Request("AB-1", 10'060),
       "weighing.already_recorded", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    journal_->orders.clear();
    // A note left by the previous case would make this case's first weighing look like a repeat.
    journal_->owed.clear();
    shop_->writes.clear();
    shop_->write_error = errs::New("shop: unreachable");
    auto first = Of(shop_.get()).Record(ctx_, Nord(), Completing(Request("AB-1")));
    EXPECT_EQ(Outcome(first), "recorded, not completed");
    ASSERT_TRUE(journal_->owed.contains("AB-1"));
    // The shop answers again from here, so the repeat's outcome depends on the order's status and
    // on the owed note, not on the old failure.
    shop_->write_error = errs::Error();
    // Stands in for a write that arrived although its answer failed: the status is set by hand,
    // and Resume has to find it there.
    if (c.after_first) c.after_first(*shop_);
    auto again = Of(shop_.get()).Record(ctx_, Nord(), Completing(c.repeat));
    EXPECT_EQ(Outcome(again), c.outcome);
    // A repeat finishes the first weighing and does not append a second revision, in the refused
    // case as well.
    EXPECT_EQ(journal_->orders["AB-1"].size(), 1u);
    EXPECT_EQ(shop_->writes.size(), static_cast<std::size_t>(c.writes));
    // The refused case ends here; its owed note is not looked at.
    if (!again) continue;
    EXPECT_EQ(again->record, journal_->orders["AB-1"].back());
    EXPECT_EQ(shop_->writes.back().target, ord::kStatusManufactured);
    EXPECT_FALSE(journal_->owed.contains("AB-1"));
    // Done: a further repeat is the recorded weighing again, refused.
    EXPECT_EQ(Outcome(Of(shop_.get()).Record(ctx_, Nord(), Completing(c.repeat))),
              "weighing.already_recorded");
    EXPECT_EQ(shop_->writes.size(), static_cast<std::size_t>(c.writes));
  }
  // A weighing without a completion owes nothing.
  journal_->orders.clear();
  journal_->owed.clear();
  // No completion and no station: the hook is absent, so the receipt has no outstanding word to
  // note.
  CompletionRequest plain{.record = Request("AB-1")};
  ASSERT_TRUE(Of(shop_.get()).Record(ctx_, Nord(), plain));
  EXPECT_TRUE(journal_->owed.empty());
  // The same weighing now asking for a completion is refused, as nothing is outstanding that it
  // could resume. A completion cannot be added to a weighing already recorded without one.
  EXPECT_EQ(Outcome(Of(shop_.get()).Record(ctx_, Nord(), Completing(Request("AB-1")))),
            "weighing.already_recorded");
}

TEST_F(CompletionsTest, TheCompletionAnswersWhatTheShopNotedPending) {
  shop_->cache_pending = true;
  auto got = Of(shop_.get()).Record(ctx_, Nord(), Completing(Request("AB-1")));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->cache_pending);
  shop_->cache_pending = false;
  // A second order is needed because AB-1 already carries its weighing and would be refused as
  // recorded.
  shop_->orders["AB-2"] = ord::fixtures::MakeOrder("AB-2", ord::kStatusInProcess);
  auto confirmed = Of(shop_.get()).Record(ctx_, Nord(), Completing(Request("AB-2")));
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  EXPECT_FALSE(confirmed->cache_pending);
}

TEST_F(CompletionsTest, TheOrderIsHeldForTheStationWhileItIsRecorded) {
  const stations::Holder other = stations::fixtures::HolderAt("waage-2", "filling");
  const stations::Holder own = stations::fixtures::HolderAt("waage-1", "filling");
  struct Case {
    const char* name;
    // Another station's hold refuses the request whether or not it completes or names a station;
    // the station's own hold and a free order let it through.
    std::optional<stations::Holder> held_by;  // before the request
    bool completes;
    std::optional<stations::Holder> station;
    std::string outcome;
  } cases[] = {
      {"a completion while another station holds it", other, true, own, "held elsewhere"},
      {"a plain weighing while another station holds it", other, false, own, "held elsewhere"},
      {"an unnamed station while another holds it", other, true, std::nullopt, "held elsewhere"},
      {"a completion while its own station holds it", own, true, own, "revision 1"},
      {"a completion while no station holds it", std::nullopt, true, own, "revision 1"},
      {"an unnamed station while no one holds it", std::nullopt, true, std::nullopt, "revision 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->orders.clear();
    // Fresh records and a new registry per case, so that a claim from the case before cannot
    // decide this one.
    lock_records_ = std::make_shared<stations::fixtures::MemoryLocks>();
    locks_ =
        std::make_unique<stations::LockRegistry>(lock_records_, stations::fixtures::CountingMint());
    if (c.held_by) {
      // Claimed at the same instant that Of's clock returns, so no time passes between the claim
      // and the request.
      ASSERT_TRUE(locks_->Claim(ctx_, Nord(), "AB-1", *c.held_by, stations::fixtures::T0()));
    }
    CompletionRequest request = Completing(Request("AB-1"));
    request.station = c.station;
    if (!c.completes) request.completion.reset();
    EXPECT_EQ(Outcome(Of(shop_.get()).Record(ctx_, Nord(), request)), c.outcome);
    // A refusal by the lock comes before the append, so the journal stays empty.
    EXPECT_EQ(journal_->orders["AB-1"].size(), c.outcome == "held elsewhere" ? 0u : 1u);
    // The station's hold ends with the write; another station's stays.
    auto held = locks_->Held(ctx_, Nord(), "AB-1", stations::fixtures::T0());
    ASSERT_TRUE(held) << held.error().Message();
    // The first member tells whether a hold is present. It is also false in the case where the
    // station had claimed the order itself beforehand: the write releases that claim too.
    EXPECT_EQ(held->first, c.outcome == "held elsewhere");
  }
}

// The pharmacy's settings are read as the weighing is recorded, whatever the
// request carries; one that cannot be read records nothing.
TEST_F(CompletionsTest, TheWeighingIsJudgedByThePharmacysSettings) {
  RecordRequest asked = Request("AB-1", 11'000);
  // Both settings in the request are chosen to let the weighing pass: the wide band would accept
  // the deviation, and a rehearsal would leave out the status check. The refusal shows that
  // neither was used.
  asked.tolerance = Tolerance::Relative(10'000);  // a band that would take any weight
  asked.items[1].measured = Mass(7'000);
  asked.rehearsal = true;
  EXPECT_EQ(Outcome(Of(shop_.get()).Record(ctx_, Nord(), Completing(asked))),
            "weighing.item_tolerance_exceeded");
  EXPECT_TRUE(journal_->orders["AB-1"].empty());

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string outcome;
  } cases[] = {
      {"an unreadable tolerance", [this] { tolerance_error_ = errs::New("settings: unreadable"); },
       "settings: unreadable"},
      {"an unreadable deviation switch",
       [this] { blocks_error_ = errs::New("settings: unreadable"); }, "settings: unreadable"},
      {"an unreadable test mode",
       [this] {
         // The service takes its dependencies when built, so it is rebuilt without the switch; Of
         // is called after arrange and picks up the new one.
         ServiceDeps deps = Deps();
         deps.rehearsing = nullptr;
         service_ = Build(std::move(deps));
       },
       std::string(kErrNoRehearsalSwitch.Message())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets all three settings so that each case fails on its own setting alone.
    tolerance_error_ = errs::Error();
    blocks_error_ = errs::Error();
    service_ = Build(Deps());
    c.arrange();
    EXPECT_EQ(Outcome(Of(shop_.get()).Record(ctx_, Nord(), Completing(Request("AB-1")))),
              c.outcome);
    // Settings are read ahead of the hold and the append, so neither the journal nor the shop may
    // have seen anything.
    EXPECT_TRUE(journal_->orders["AB-1"].empty());
    EXPECT_TRUE(shop_->writes.empty());
  }
  // Without a switch a deviation never lets the status change through.
  service_ = Build(Deps());
  // Leaves deviation_blocks_status empty on purpose. The order source is present, so the refusal
  // below can come from the deviation and not from a missing dependency.
  CompletionDeps unswitched{.weighing = service_.get(),
                            .orders = shop_.get(),
                            .locks = locks_.get(),
                            .tolerance = [](const ctx::Context&, const tenant::ID&) {
                              return errs::Result<Tolerance>(DefaultPercentTolerance());
                            }};
  RecordRequest off = Request("AB-1", 11'000);
  off.items[1].measured = Mass(7'000);
  EXPECT_EQ(Outcome(Completions(unswitched).Record(ctx_, Nord(), Completing(off))),
            "weighing.item_tolerance_exceeded");
}

// The status is written with the order the completion read where that
// write is named beside the source; offered but unnamed, by number.
TEST_F(CompletionsTest, TheWriteFromTheOrderReadIsUsedOnlyWhereNamed) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    SetUp();
    journal_->orders.clear();
    ord::fixtures::FakeSourceFromOrder source;
    source.orders["AB-1"] = ord::fixtures::MakeOrder("AB-1", ord::kStatusInProcess);
    // The same object is passed under both pointers when named. Unnamed, it still offers the write
    // from the order, and the write must go by number all the same.
    auto got =
        Of(&source, named ? &source : nullptr).Record(ctx_, Nord(), Completing(Request("AB-1")));
    EXPECT_EQ(Outcome(got), "revision 1");
    ASSERT_EQ(source.writes.size(), 1u);
    EXPECT_EQ(source.writes[0].from_order, named);
  }
}

TEST_F(CompletionsTest, ACompletionNeedsTheOrderSource) {
  // Refused before the hold and the append, so a missing source does not leave a weighing whose
  // status can never follow.
  auto got = Of(nullptr).Record(ctx_, Nord(), Completing(Request("AB-1")));
  EXPECT_EQ(Outcome(got), "internal.unavailable");
  EXPECT_TRUE(journal_->orders["AB-1"].empty());
  // A weighing without a completion needs none.
  CompletionRequest plain = Completing(Request("AB-1"));
  // The same request without its completion takes the plain path, which does not touch the order
  // source.
  plain.completion.reset();
  EXPECT_EQ(Outcome(Of(nullptr).Record(ctx_, Nord(), plain)), "revision 1");
}

}  // namespace
}  // namespace kalvento::domain::weighing
