#pragma once

// Encoded office inbox answers kept while everything they were made from
// stays the same: the decoded rows (the very object the office cache
// shares, so a new document is a new object), the workflow, the rooms'
// configurations, the delivery options, the intake approvals and the query;
// and while no row's age in days or staleness changes. A large pharmacy's
// inbox is thousands of rows and megabytes of text that every screen of
// every workstation asks for again and again; after a change every one of
// them misses at once, and one build serves those that asked the same.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/office_view.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/workflow/policy.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/keyed.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::repository::answercache {

class OfficeInboxMemo {
 public:
  // The most bytes of answers kept; past it the oldest are dropped.
  static constexpr std::size_t kMaxBytes = 32 << 20;

  // The parts other than the rows are shared as their readers hold them
  // and compared by identity first, then by value: a reader that hands
  // out the same object for as long as the part stays the same makes a
  // kept answer's look-up cheap, and one that copies is still answered
  // right.
  struct Inputs {
    tenant::ID tenant;
    // Compared by identity: the shared decoded rows of one document.
    std::shared_ptr<const std::vector<domain::orders::OfficeRow>> rows;
    std::shared_ptr<const domain::workflow::Policy> policy;
    std::shared_ptr<const std::vector<domain::orders::DeliveryOption>> options;
    // None without room settings.
    std::vector<std::shared_ptr<const domain::stations::RoomConfig>> rooms;
    // In the order of the view's visible rows; null without approvals.
    std::shared_ptr<const std::vector<domain::orders::IntakeApproval>> approvals;
    std::string query;  // the request's query text
  };

  // The answer made from the same inputs and still valid at now, or null.
  std::shared_ptr<const std::string> Find(const Inputs& inputs, clock::Instant now) const;
  // The parts below are made once however many requests miss together
  // (after a change every screen asks at once): the others wait for that
  // one and take what it made; c's fault when it ends while waiting.
  //
  // The rows' texts folded for the free-text search, made once for each
  // shared rows object.
  errs::Result<std::shared_ptr<const std::vector<domain::orders::FoldedOfficeRow>>> Folds(
      const ctx::Context& c,
      const std::shared_ptr<const std::vector<domain::orders::OfficeRow>>& rows);
  // The view of the shared rows under the policy, made by make once for
  // each rows object and policy; make is given the view made last (or
  // none), whose entries it may take for rows that stayed the same.
  using MakeView = std::function<domain::orders::OfficeInboxView(
      const domain::orders::OfficeInboxView* earlier)>;
  errs::Result<std::shared_ptr<const domain::orders::OfficeInboxView>> View(
      const ctx::Context& c,
      const std::shared_ptr<const std::vector<domain::orders::OfficeRow>>& rows,
      const std::shared_ptr<const domain::workflow::Policy>& policy, const MakeView& make);
  // The intake approvals of the view's visible rows, made by make once for
  // each view and approvals state (what the approvals are answered from);
  // a null state cannot be told apart from another, so make runs each time.
  // make is given the approvals made last with their view when they were
  // made under the same state (or none), whose entries it may take for the
  // orders that stayed the same.
  using MakeApprovals = std::function<errs::Result<std::vector<domain::orders::IntakeApproval>>(
      const domain::orders::EarlierApprovals* earlier)>;
  errs::Result<std::shared_ptr<const std::vector<domain::orders::IntakeApproval>>> Approvals(
      const ctx::Context& c, const std::shared_ptr<const domain::orders::OfficeInboxView>& view,
      const std::shared_ptr<const void>& state, const MakeApprovals& make);
  // Keeps the answer made at made_at, valid before until.
  void Keep(const Inputs& inputs, clock::Instant made_at, clock::Instant until,
            std::shared_ptr<const std::string> body);

  // An answer made at an instant and the first instant it may read
  // otherwise.
  struct Made {
    std::shared_ptr<const std::string> body;
    clock::Instant until;
  };
  using Make = std::function<errs::Result<Made>(clock::Instant at)>;
  // The kept answer valid at now(), else the one make builds at now(),
  // kept. Requests of one pharmacy and query that miss together wait for
  // one build and then look again; c's fault when it ends while waiting.
  errs::Result<std::shared_ptr<const std::string>> FindOrMake(const ctx::Context& c,
                                                              const Inputs& inputs,
                                                              const clock::NowFunc& now,
                                                              const Make& make);

  // Lets go of the parts and answers that those made since replaced. The
  // last holder of a document's rows frees thousands of rows: called once
  // an answer is out, no request waits for that.
  void LetGoOfRetired();

 private:
  struct Entry {
    Inputs inputs;
    // Weak: a replaced document's rows are not kept alive by its answers.
    std::weak_ptr<const std::vector<domain::orders::OfficeRow>> rows;
    clock::Instant made_at;
    clock::Instant until;
    std::shared_ptr<const std::string> body;
  };
  static bool Same(const Entry& e, const Inputs& inputs);

  mutable sync::Mutex mu_;
  std::vector<Entry> entries_ KV_GUARDED_BY(mu_);  // oldest first
  std::size_t bytes_ KV_GUARDED_BY(mu_) = 0;
  // The folds of the rows last searched, with the rows themselves: after a
  // change the next folds take the unchanged rows' folds from them.
  std::shared_ptr<const std::vector<domain::orders::OfficeRow>> folded_rows_ KV_GUARDED_BY(mu_);
  std::shared_ptr<const std::vector<domain::orders::FoldedOfficeRow>> folds_ KV_GUARDED_BY(mu_);
  // The view made last.
  std::shared_ptr<const domain::orders::OfficeInboxView> view_ KV_GUARDED_BY(mu_);
  // The approvals made last, with the view and state they were made for.
  std::shared_ptr<const domain::orders::OfficeInboxView> approvals_view_ KV_GUARDED_BY(mu_);
  std::shared_ptr<const void> approvals_state_ KV_GUARDED_BY(mu_);
  std::shared_ptr<const std::vector<domain::orders::IntakeApproval>> approvals_ KV_GUARDED_BY(mu_);
  // The parts and answers the ones made since replaced, until LetGoOfRetired.
  std::vector<std::shared_ptr<const void>> retired_ KV_GUARDED_BY(mu_);
  // One build at a time for each pharmacy and query.
  contextlock::KeyedMutex builds_;
  // One make at a time of each of the parts above.
  contextlock::KeyedMutex parts_;
};

}  // namespace kalvento::repository::answercache
