#include "internal/store/blob/latch.h"

#include <mutex>

#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"

namespace kalvento::store::blob {
namespace {

// The store's ordinary outcomes: a caller asked for something the data did
// not allow, which says nothing about the health of the pharmacy's storage.
bool IsAnswer(const errs::Error& err) {
  static const errs::Error* const kAnswers[] = {
      &kErrNotFound,      &kErrAlreadyExists, &kErrVersionConflict, &kErrTxConflict,
      &kErrMissingTenant, &kErrAppendOnly,    &kErrChainBroken,
  };
  for (const errs::Error* answer : kAnswers) {
    if (errs::Is(err, *answer)) return true;
  }
  return false;
}

// A write cut short because its caller went away is no sign of trouble.
bool CallerLeft(const ctx::Context& ctx, const errs::Error& err) {
  if (!ctx.Done()) return false;
  return errs::Is(err, ctx::kCanceled) || errs::Is(err, ctx::kDeadlineExceeded);
}

}  // namespace

errs::Result<void> Latch::AssertWritable(const tenant::ID& tenant) const {
  std::optional<errs::Error> first = Tripped(tenant);
  if (!first) return {};
  return errs::Fail(errs::Errorf("%w: %w", kErrPersistenceFailed, *first));
}

void Latch::Trip(const ctx::Context& ctx, const tenant::ID& tenant, const errs::Error& err) {
  if (!err || IsAnswer(err) || CallerLeft(ctx, err)) return;
  sync::WriterMutexLock lock(mu_);
  tripped_.try_emplace(tenant, err);
}

std::optional<errs::Error> Latch::Tripped(const tenant::ID& tenant) const {
  sync::ReaderMutexLock lock(mu_);
  auto it = tripped_.find(tenant);
  if (it == tripped_.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<Latch> NewLatch() { return std::make_unique<Latch>(); }

}  // namespace kalvento::store::blob
