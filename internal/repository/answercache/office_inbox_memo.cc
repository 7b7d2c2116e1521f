#include "internal/repository/answercache/office_inbox_memo.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kalvento::repository::answercache {

using domain::orders::OfficeInboxRow;
using domain::orders::OfficeInboxView;
namespace {

// The same object, or two that hold the same value.
template <typename T>
bool SameValue(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

// What kept finds, else what make makes (and keeps): one make at a time
// for the key, and a request that waited for one takes what it made.
template <typename T, typename Kept, typename Make>
errs::Result<std::shared_ptr<const T>> KeptOrMadeOnce(contextlock::KeyedMutex& makes,
                                                      const ctx::Context& c, std::string_view key,
                                                      const Kept& kept, const Make& make) {
  if (std::shared_ptr<const T> found = kept()) return found;
  std::shared_ptr<const T> out;
  KV_TRY(makes.Run(c, key, [&]() -> errs::Result<void> {
    if ((out = kept())) return {};
    KV_ASSIGN_OR_RETURN(out, make());
    return {};
  }));
  return out;
}

}  // namespace

bool OfficeInboxMemo::Same(const Entry& e, const Inputs& inputs) {
  const std::shared_ptr<const std::vector<domain::orders::OfficeRow>> rows = e.rows.lock();
  return rows != nullptr && rows == inputs.rows && e.inputs.tenant == inputs.tenant &&
         e.inputs.query == inputs.query && SameValue(e.inputs.policy, inputs.policy) &&
         SameValue(e.inputs.options, inputs.options) &&
         std::equal(e.inputs.rooms.begin(), e.inputs.rooms.end(), inputs.rooms.begin(),
                    inputs.rooms.end(), SameValue<domain::stations::RoomConfig>) &&
         SameValue(e.inputs.approvals, inputs.approvals);
}

std::shared_ptr<const std::string> OfficeInboxMemo::Find(const Inputs& inputs,
                                                         clock::Instant now) const {
  if (inputs.rows == nullptr) return nullptr;
  sync::MutexLock lock(mu_);
  for (const Entry& e : entries_) {
    if (now >= e.made_at && now < e.until && Same(e, inputs)) return e.body;
  }
  return nullptr;
}

errs::Result<std::shared_ptr<const std::vector<domain::orders::FoldedOfficeRow>>>
OfficeInboxMemo::Folds(const ctx::Context& c,
                       const std::shared_ptr<const std::vector<domain::orders::OfficeRow>>& rows) {
  const auto kept = [&]() -> std::shared_ptr<const std::vector<domain::orders::FoldedOfficeRow>> {
    sync::MutexLock lock(mu_);
    return folded_rows_ == rows ? folds_ : nullptr;
  };
  using Folded = std::vector<domain::orders::FoldedOfficeRow>;
  return KeptOrMadeOnce<Folded>(
      parts_, c, "folds", kept, [&]() -> errs::Result<std::shared_ptr<const Folded>> {
        std::shared_ptr<const std::vector<domain::orders::OfficeRow>> earlier;
        std::shared_ptr<const std::vector<domain::orders::FoldedOfficeRow>> earlier_folds;
        {
          sync::MutexLock lock(mu_);
          earlier = folded_rows_;
          earlier_folds = folds_;
        }
        // Folded outside the memo's lock: a few thousand rows take a while, so
        // after a change only the changed rows are folded again.
        auto out = std::make_shared<const Folded>(
            earlier != nullptr ? domain::orders::RefoldOfficeRows(*rows, *earlier, *earlier_folds)
                               : domain::orders::FoldOfficeRows(*rows));
        sync::MutexLock lock(mu_);
        retired_.push_back(std::exchange(folded_rows_, rows));
        retired_.push_back(std::exchange(folds_, out));
        return out;
      });
}

errs::Result<std::shared_ptr<const OfficeInboxView>> OfficeInboxMemo::View(
    const ctx::Context& c,
    const std::shared_ptr<const std::vector<domain::orders::OfficeRow>>& rows,
    const std::shared_ptr<const domain::workflow::Policy>& policy, const MakeView& make) {
  const auto kept = [&]() -> std::shared_ptr<const OfficeInboxView> {
    sync::MutexLock lock(mu_);
    if (view_ != nullptr && view_->rows == rows && SameValue(view_->policy, policy)) return view_;
    return nullptr;
  };
  return KeptOrMadeOnce<OfficeInboxView>(
      parts_, c, "view", kept, [&]() -> errs::Result<std::shared_ptr<const OfficeInboxView>> {
        std::shared_ptr<const OfficeInboxView> earlier;
        {
          sync::MutexLock lock(mu_);
          earlier = view_;
        }
        auto out = std::make_shared<const OfficeInboxView>(make(earlier.get()));
        sync::MutexLock lock(mu_);
        retired_.push_back(std::exchange(view_, out));
        return out;
      });
}

void OfficeInboxMemo::Keep(const Inputs& inputs, clock::Instant made_at, clock::Instant until,
                           std::shared_ptr<const std::string> body) {
  if (inputs.rows == nullptr || body == nullptr || until <= made_at || body->size() > kMaxBytes) {
    return;
  }
  Entry made{.inputs = inputs,
             .rows = inputs.rows,
             .made_at = made_at,
             .until = until,
             .body = std::move(body)};
  // The entry holds the rows only weakly.
  made.inputs.rows = nullptr;
  sync::MutexLock lock(mu_);
  // Answers of a replaced document or of the same inputs go; then the
  // oldest until the new one fits.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->rows.expired() || Same(*it, inputs)) {
      bytes_ -= it->body->size();
      retired_.push_back(std::move(it->body));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  while (!entries_.empty() && bytes_ + made.body->size() > kMaxBytes) {
    bytes_ -= entries_.front().body->size();
    retired_.push_back(std::move(entries_.front().body));
    entries_.erase(entries_.begin());
  }
  bytes_ += made.body->size();
  entries_.push_back(std::move(made));
}

errs::Result<std::shared_ptr<const std::vector<domain::orders::IntakeApproval>>>
OfficeInboxMemo::Approvals(const ctx::Context& c,
                           const std::shared_ptr<const OfficeInboxView>& view,
                           const std::shared_ptr<const void>& state, const MakeApprovals& make) {
  const auto made = [&](const domain::orders::EarlierApprovals* earlier)
      -> errs::Result<std::shared_ptr<const std::vector<domain::orders::IntakeApproval>>> {
    KV_ASSIGN_OR_RETURN(std::vector<domain::orders::IntakeApproval> read, make(earlier));
    return std::make_shared<const std::vector<domain::orders::IntakeApproval>>(std::move(read));
  };
  if (state == nullptr) return made(nullptr);
  const auto kept = [&]() -> std::shared_ptr<const std::vector<domain::orders::IntakeApproval>> {
    sync::MutexLock lock(mu_);
    if (approvals_ != nullptr && approvals_view_ == view && approvals_state_ == state) {
      return approvals_;
    }
    return nullptr;
  };
  using Approved = std::vector<domain::orders::IntakeApproval>;
  return KeptOrMadeOnce<Approved>(
      parts_, c, "approvals", kept, [&]() -> errs::Result<std::shared_ptr<const Approved>> {
        // The approvals made last are taken from only under the same state:
        // a written approval answers orders that stayed the same otherwise.
        std::shared_ptr<const OfficeInboxView> earlier_view;
        std::shared_ptr<const Approved> earlier;
        {
          sync::MutexLock lock(mu_);
          if (approvals_state_ == state) {
            earlier_view = approvals_view_;
            earlier = approvals_;
          }
        }
        const domain::orders::EarlierApprovals before{.view = earlier_view.get(),
                                                      .approvals = earlier.get()};
        KV_ASSIGN_OR_RETURN(std::shared_ptr<const Approved> out,
                            made(earlier != nullptr ? &before : nullptr));
        sync::MutexLock lock(mu_);
        retired_.push_back(std::exchange(approvals_view_, view));
        retired_.push_back(std::exchange(approvals_state_, state));
        retired_.push_back(std::exchange(approvals_, out));
        return out;
      });
}

errs::Result<std::shared_ptr<const std::string>> OfficeInboxMemo::FindOrMake(
    const ctx::Context& c, const Inputs& inputs, const clock::NowFunc& now, const Make& make) {
  // Rows that are not shared are never kept (Keep), so there is no build to
  // wait for: each request makes its own, side by side.
  if (inputs.rows == nullptr) {
    KV_ASSIGN_OR_RETURN(Made made, make(now()));
    return std::move(made.body);
  }
  if (std::shared_ptr<const std::string> kept = Find(inputs, now())) return kept;
  std::shared_ptr<const std::string> out;
  std::string key = inputs.tenant.String();
  key += '?';
  key += inputs.query;
  KV_TRY(builds_.Run(c, key, [&]() -> errs::Result<void> {
    // The clock is read again: a request that waited is answered as of
    // now, which may be after the answer it waited for was made.
    const clock::Instant at = now();
    if ((out = Find(inputs, at))) return {};
    KV_ASSIGN_OR_RETURN(Made made, make(at));
    Keep(inputs, at, made.until, made.body);
    out = std::move(made.body);
    return {};
  }));
  return out;
}

void OfficeInboxMemo::LetGoOfRetired() {
  // Declared before the lock: what it held is freed after the lock is
  // given back.
  decltype(retired_) retired;
  sync::MutexLock lock(mu_);
  retired.swap(retired_);
}

}  // namespace kalvento::repository::answercache
