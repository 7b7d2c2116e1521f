#pragma once

// The order-intake approvals as the store keeps them: one record per order
// and intake fingerprint, signed with the installation's release key over
// the record without its signature and algorithm.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/orders/intake_approvals.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/store/store.h"

namespace kalvento::repository::orders {

inline constexpr std::string_view kIntakeApprovalsCollection = "order-intake-approvals";
inline constexpr std::string_view kIntakeSchemaInternal = "kalvento.order-intake.v1";
inline constexpr std::string_view kIntakeSchemaDrawn = "kalvento.order-intake.v2";

// The signing account as the record names it.
struct IntakeAccount {
  std::string id{};
  std::string username{};
  std::uint8_t role = 0;    // 1 admin, 2 pharmacist
  std::uint8_t source = 0;  // 1 platform, 2 settings
  std::string tenant{};

  static const jsonx::Fields<IntakeAccount>& JsonFields();
  friend bool operator==(const IntakeAccount&, const IntakeAccount&) = default;
};

// The drawn signature as the record carries it: standard base64 of a PNG in
// canonical form.
struct IntakeDrawing {
  std::string image{};

  static const jsonx::Fields<IntakeDrawing>& JsonFields();
  friend bool operator==(const IntakeDrawing&, const IntakeDrawing&) = default;
};

// The stored approval, members in their stored order; both times are UTC.
struct IntakeRecord {
  std::string fingerprint{};
  std::string schema{};
  std::string tenant{};
  std::string order_number{};
  std::string shop_id{};
  clock::Instant created_at{};
  std::string signed_by{};
  clock::Instant signed_at{};
  IntakeAccount account{};
  std::string signature{};
  std::string algorithm{};
  std::string method{};
  std::optional<IntakeDrawing> drawing{};

  static const jsonx::Fields<IntakeRecord>& JsonFields();
  friend bool operator==(const IntakeRecord&, const IntakeRecord&) = default;

  // Whether schema, method and drawing agree: v1 without method or
  // drawing, v2 with the method "drawn" and a drawing that decodes.
  bool ValidMethod() const;
};

// The document id of an order's approval: SHA-256 over the number, one zero
// byte and the fingerprint, as 64 lower-case hexadecimal digits.
std::string IntakeRecordID(std::string_view number, std::string_view fingerprint);

// The records over the store; without a store or a signer they are not
// available.
class StoredIntakeRecords final : public domain::orders::IntakeRecords {
 public:
  StoredIntakeRecords(store::Store& store,
                      std::shared_ptr<const domain::orders::IntakeSigner> signer)
      : store_(store), signer_(std::move(signer)) {}

  bool Available() const override { return signer_ != nullptr; }
  errs::Result<domain::orders::IntakeApproval> Find(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    const domain::orders::Order& order) override;
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& pharmacy,
                            const domain::orders::Order& order,
                            const domain::orders::IntakeFiling& filing) override;

 private:
  store::Store& store_;
  const std::shared_ptr<const domain::orders::IntakeSigner> signer_;
};

}  // namespace kalvento::repository::orders
