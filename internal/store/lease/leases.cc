#include "internal/store/lease/leases.h"

#include <utility>

namespace kalvento::store::lease {

namespace {

// Gives the lease back when the operation's scope ends, however it ends.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(std::function<void()> release) : release_(std::move(release)) {}
  ~ReleaseOnExit() { release_(); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  std::function<void()> release_;
};

}  // namespace

Leases::Leases(std::shared_ptr<Records> records, std::chrono::nanoseconds ttl, clock::NowFunc now,
               MintFunc mint)
    : records_(std::move(records)), ttl_(ttl), now_(std::move(now)), mint_(std::move(mint)) {
  if (records_ == nullptr) throw errs::Panic("lease: nil records");
}

Leases New(std::shared_ptr<Records> records, std::chrono::nanoseconds ttl, clock::NowFunc now,
           MintFunc mint) {
  return Leases(std::move(records), ttl, std::move(now), std::move(mint));
}

RunOutcome Leases::RunExclusive(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::string_view name, const Operation& op) const {
  if (auto valid = tenant.Validate(); !valid) {
    return {.err = errs::Errorf("lease: %w", valid.error())};
  }
  if (errs::Error err = ctx.Err()) return {.err = err};
  if (!op) return {.err = errs::New("lease: a lease needs an operation")};
  if (name.empty() || name.size() > kMaxNameBytes) return {};

  auto holder = Acquire(ctx, tenant, name);
  if (!holder) return {.err = holder.error()};
  if (holder->empty()) return {};

  ReleaseOnExit release([&] { Release(ctx, tenant, name, *holder); });
  auto result = op(ctx);
  return {.ran = true, .err = result ? errs::Error() : result.error()};
}

errs::Result<std::string> Leases::Acquire(const ctx::Context& ctx, const tenant::ID& tenant,
                                          std::string_view name) const {
  auto current = records_->Get(ctx, tenant, name);
  if (!current) {
    return errs::Fail(errs::Errorf("lease: read the %q lease: %w", name, current.error()));
  }
  // The owner is not compared: a holder cannot take its own unexpired lease
  // again.
  if (current->record.Held(now_())) return std::string();

  auto holder = mint_();
  if (!holder) {
    return errs::Fail(
        errs::Errorf("lease: name the holder of the %q lease: %w", name, holder.error()));
  }
  const Record taken{.name = std::string(name), .owner = *holder, .expires_at = now_() + ttl_};
  auto written = records_->Put(ctx, tenant, taken, current->revision);
  if (written) return std::move(*holder);
  if (errs::Is(written.error(), kErrAnotherWriter)) return std::string();
  return errs::Fail(errs::Errorf("lease: take the %q lease: %w", name, written.error()));
}

void Leases::Release(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view name,
                     const std::string& holder) const noexcept {
  try {
    // Give the lease back even when the caller's context has ended.
    const ctx::Context detached = ctx::WithoutCancel(ctx);
    auto current = records_->Get(detached, tenant, name);
    // Expired and taken by someone else: that record is theirs now.
    if (!current || current->record.owner != holder) return;
    // A failed write leaves the record to expire.
    errs::Discard(
        records_->Put(detached, tenant, Record{.name = std::string(name)}, current->revision));
  } catch (...) {
    // A release that fails in any way leaves the lease to expire.
  }
}

}  // namespace kalvento::store::lease
