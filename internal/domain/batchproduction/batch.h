#pragma once

// A production run made in advance ("Defektur"): its record, the checks of
// creating, weighing, selling and deleting it, and its expiry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/values.h"
#include "internal/domain/production/day.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::batchproduction {

struct Product {
  std::string name{};
  std::string key{};
  std::string id{};
  std::string pzn{};
  std::string category{};
  Kind kind = Kind::kUnknown;
  std::string genetics{};
  std::string producer{};
  std::string thc{};
  std::string cbd{};
  bool irradiated = false;
  friend bool operator==(const Product&, const Product&) = default;
};

// The released product type a run was produced under.
struct ProductTypeRef {
  std::string key{};
  std::string doc_nr_plausibility{};
  std::string doc_nr_manufacture{};
  std::string doc_nr_inspection{};
  std::string released_by{};
  clock::Instant released_at{};
  friend bool operator==(const ProductTypeRef&, const ProductTypeRef&) = default;
};

// The account that signed a release.
using Account = approvals::Account;

struct Certificate {
  std::string subject{};
  std::string serial{};
  // Absent and empty are kept apart, as stored.
  std::optional<std::vector<std::string>> chain{};
  friend bool operator==(const Certificate&, const Certificate&) = default;
};

struct Signature {
  SignatureKind kind = SignatureKind::kUnknown;
  std::string algorithm{};
  std::string value{};
  std::string signed_by{};
  clock::Instant signed_at{};
  // 2, or 3 for a drawn release.
  std::int64_t payload_version = 0;
  std::optional<Account> account{};
  std::optional<signatures::Drawing> drawing{};
  std::optional<Certificate> certificate{};
  SignatureContainer container = SignatureContainer::kNone;
  friend bool operator==(const Signature&, const Signature&) = default;
};

// The outcome of verifying a run's release.
struct Integrity {
  IntegrityStatus status = IntegrityStatus::kUnsigned;
  SignatureKind kind = SignatureKind::kUnknown;
  std::string signed_by{};
  clock::Instant signed_at{};
  // A fault code; empty when verified or unsigned.
  std::string reason{};
  bool AllowsUse() const { return status == IntegrityStatus::kVerified; }
  friend bool operator==(const Integrity&, const Integrity&) = default;
};

struct Batch {
  Nr nr{};
  Charge charge{};
  production::Day day{};
  Product product{};
  Route application_route = Route::kNone;
  std::string correction_factor{};
  std::string target_content{};
  std::optional<ProductTypeRef> product_type_ref{};
  Milligrams fill_weight = 0;
  std::int64_t package_count = 0;
  Milligrams total_weight = 0;
  clock::Instant produced_at{};
  clock::Instant usable_until{};
  std::string operator_name{};
  std::string inspection{};
  std::string storage_location{};
  std::string notes{};
  std::string scale{};
  // Absent until weighed; then one entry per package.
  std::optional<std::vector<Milligrams>> actual_weights{};
  std::int64_t sold_count = 0;
  Status status = Status::kUnknown;
  std::optional<Signature> signature{};
  clock::Instant created_at{};
  clock::Instant updated_at{};
  friend bool operator==(const Batch&, const Batch&) = default;

  // Replaces the weights of an open, unsigned run.
  errs::Result<void> RecordWeighing(const std::vector<Milligrams>& weights, clock::Instant now);
  // Books `count` packages as sold (positive) or taken back (negative) on a
  // released run whose release verified.
  errs::Result<void> Sell(std::int64_t count, clock::Instant now, const Integrity& integrity);
  // A released or signed run is batch.already_released.
  errs::Result<void> CheckRemovable() const;
  // Packages left, never below 0.
  std::int64_t Remaining() const;
  // Whether the weight of every package is recorded. A run may be released
  // without them; what it shows and prints then says that none are.
  bool Weighed() const;
  // Whether the run has an expiry and now is not before it.
  bool Expired(clock::Instant now) const;
};

struct BatchInput {
  Product product{};
  std::string charge{};
  Milligrams fill_weight = 0;
  std::int64_t package_count = 0;
  Route application_route = Route::kNone;
  std::string correction_factor{};
  std::string target_content{};
  std::string operator_name{};
  std::string inspection{};
  std::string storage_location{};
  std::string notes{};
  std::string scale{};
  std::optional<ProductTypeRef> product_type_ref{};
  // The caller's clock reading; required.
  clock::Instant now{};
  // The pharmacy's zone; required.
  const date::time_zone* location = nullptr;
  // Unset means now.
  clock::Instant produced_at{};
  std::int64_t packages_today = 0;
  std::int64_t sequence = 0;
  bool product_type_required = false;
};

// Checks the input and builds a new open run. A missing location or clock
// reading is a programming error.
errs::Result<Batch> NewBatch(const BatchInput& in);

// Three calendar months after the instant at the same wall-clock time in the
// zone, a day the target month lacks clamped to its last day (30 November
// gives 28 February, 29 in a leap year). A missing zone is a programming
// error; an instant whose expiry lies outside the representable range fails.
errs::Result<clock::Instant> ExpiryOf(clock::Instant t, const date::time_zone* zone);

}  // namespace kalvento::domain::batchproduction
