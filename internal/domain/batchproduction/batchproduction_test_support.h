#pragma once

// Shared pieces of the batch production tests: the zone, a clock, a signer
// and verifier pair, and runs in a known state.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/production/quota.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"

namespace kalvento::domain::batchproduction::fixtures {

// The code of a batch or quota fault, else the error's text.
inline std::string CodeOf(const errs::Error& err) {
  if (auto f = errs::As<Error>(err)) return std::string(f->code().String());
  if (auto q = errs::As<production::QuotaError>(err)) return std::string(q->code().String());
  return err.Message();
}

inline const date::time_zone* Berlin() {
  static const date::time_zone* zone = clock::LoadZone("Europe/Berlin").value();
  return zone;
}

inline clock::Instant At(std::string_view rfc3339) { return clock::ParseRFC3339(rfc3339).value(); }

inline const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

// A clock that shows what the test sets.
class TestClock final : public Clock {
 public:
  explicit TestClock(clock::Instant now) : now_(now) {}
  clock::Instant Now() const override { return now_; }
  void Set(clock::Instant now) { now_ = now; }

 private:
  clock::Instant now_;
};

// Signs and verifies with an HMAC under a fixed key, as the installation's
// signer does.
class TestSigner final : public InternalSigner, public SignatureVerifier {
 public:
  explicit TestSigner(std::string algorithm = "HMAC-SHA256") : algorithm_(std::move(algorithm)) {}
  errs::Result<SignedValue> SignRelease(std::string_view payload) const override {
    return SignedValue{Mac(payload), algorithm_};
  }
  errs::Result<bool> Verify(std::string_view payload, const Signature& s) const override {
    return s.value == Mac(payload);
  }
  static std::string Mac(std::string_view payload) {
    return encoding::EncodeHex(ossl::HMACSHA256(std::string(32, 'r'), payload));
  }

 private:
  std::string algorithm_;
};

inline Account PharmacistAccount(const tenant::ID& t = Nord()) {
  return Account{"u-1", "apo", AccountRole::kPharmacist, AccountSource::kPlatform, t.String()};
}

// An open run of 10 packages of 5 g, produced at the given instant.
inline Batch OpenRun(std::string_view charge = "K1", std::int64_t sequence = 7,
                     clock::Instant produced = At("2025-03-07T09:15:00Z")) {
  BatchInput in;
  in.product = Product{
      .name = "Amnesia Haze", .key = "amnesia-haze", .pzn = "12345678", .kind = Kind::kFlower};
  in.charge = std::string(charge);
  in.fill_weight = 5000;
  in.package_count = 10;
  in.now = produced;
  in.location = Berlin();
  in.sequence = sequence;
  return NewBatch(in).value();
}

// The run released internally with the test signer.
inline Batch ReleasedRun(std::string_view charge = "K1", std::int64_t sequence = 7,
                         clock::Instant produced = At("2025-03-07T09:15:00Z")) {
  Batch b = OpenRun(charge, sequence, produced);
  Releaser releaser(std::make_unique<TestClock>(produced + std::chrono::hours(1)),
                    std::make_shared<TestSigner>(), nullptr);
  auto released = releaser.Release(
      Nord(), &b, ReleaseRequest{.pharmacist = "Apothekerin A", .account = {}, .drawing = {}});
  if (!released) throw errs::Panic(released.error().Message());
  return b;
}

inline Verifiers TestVerifiers() {
  return Verifiers{.internal = std::make_shared<TestSigner>(), .qes = nullptr};
}

// A released run of the product with `left` packages of `fill` mg, expiring
// `days` days after `base`.
inline Batch Stocked(std::string_view charge, std::int64_t left, Milligrams fill = 5000,
                     int days = 30, std::string_view pzn = "12345678",
                     std::string_view key = "amnesia-haze",
                     clock::Instant base = At("2025-04-01T10:00:00Z")) {
  Batch b = OpenRun(charge);
  b.product.pzn = std::string(pzn);
  b.product.key = std::string(key);
  b.fill_weight = fill;
  b.total_weight = fill * b.package_count;
  b.sold_count = b.package_count - left;
  b.usable_until = base + std::chrono::hours(24 * days);
  Releaser releaser(std::make_unique<TestClock>(b.created_at), std::make_shared<TestSigner>(),
                    nullptr);
  if (!releaser.Release(Nord(), &b,
                        ReleaseRequest{.pharmacist = "A", .account = {}, .drawing = {}})) {
    throw errs::Panic("fixtures: release failed");
  }
  return b;
}

// A run store that runs a hook once before the next update or delete, so
// that the stored run changes between a caller's read and its write.
class HookedRuns final : public BatchRepository {
 public:
  explicit HookedRuns(std::shared_ptr<BatchRepository> inner) : inner_(std::move(inner)) {}
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& t, const Batch& b,
                            const production::Day& day, const CeilingFunc& ceiling) override {
    return inner_->Create(c, t, b, day, ceiling);
  }
  errs::Result<void> Delete(const ctx::Context& c, const tenant::ID& t, const Nr& nr,
                            const RemovableFunc& removable) override {
    if (before_delete) std::exchange(before_delete, nullptr)();
    return inner_->Delete(c, t, nr, removable);
  }
  errs::Result<std::optional<Batch>> Get(const ctx::Context& c, const tenant::ID& t,
                                         const Nr& nr) override {
    return inner_->Get(c, t, nr);
  }
  errs::Result<std::vector<Batch>> List(const ctx::Context& c, const tenant::ID& t) override {
    return inner_->List(c, t);
  }
  errs::Result<std::int64_t> NextBatchSequence(const ctx::Context& c, const tenant::ID& t,
                                               const Charge& charge) override {
    return inner_->NextBatchSequence(c, t, charge);
  }
  errs::Result<std::int64_t> PackagesOnDay(const ctx::Context& c, const tenant::ID& t,
                                           const production::Day& day) override {
    return inner_->PackagesOnDay(c, t, day);
  }
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& t, const Batch& b) override {
    return inner_->Save(c, t, b);
  }
  errs::Result<Batch> Update(const ctx::Context& c, const tenant::ID& t, const Nr& nr,
                             const ApplyFunc& apply) override {
    if (before_update) std::exchange(before_update, nullptr)();
    return inner_->Update(c, t, nr, apply);
  }

  std::function<void()> before_update;
  std::function<void()> before_delete;

 private:
  std::shared_ptr<BatchRepository> inner_;
};

}  // namespace kalvento::domain::batchproduction::fixtures
