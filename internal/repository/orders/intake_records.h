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
#include "internal/repository/readcache/cache.h"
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
//
// Every inbox request asks for the approval of each of its rows, thousands
// in a large pharmacy: over the runtime's read cache the pharmacy's records
// are read once, as one index, which every write of the collection (here or
// announced by another process) makes the cache forget.
class StoredIntakeRecords final : public domain::orders::IntakeRecords {
 public:
  // copies is the read cache that store is layered over outside a
  // transaction (readcache::CachedStore::Over), named by whoever layered it;
  // the records' index is kept there. Null for any other store, a
  // transaction's among them: then each order's record is read on its own.
  StoredIntakeRecords(store::Store& store,
                      std::shared_ptr<const domain::orders::IntakeSigner> signer,
                      readcache::Cache* copies = nullptr);

  bool Available() const override { return signer_ != nullptr; }
  errs::Result<domain::orders::IntakeApproval> Find(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    const domain::orders::Order& order) override;
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& pharmacy,
                            const domain::orders::Order& order,
                            const domain::orders::IntakeFiling& filing) override;
  // The kept index: a new one after every write of the records.
  errs::Result<std::shared_ptr<const void>> State(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) override;

  struct Index;

 private:
  // The approval a stored record grants the order.
  errs::Result<domain::orders::IntakeApproval> ApprovalOf(const IntakeRecord& record,
                                                          bool signature_valid,
                                                          const tenant::ID& pharmacy,
                                                          const domain::orders::Order& order) const;
  errs::Result<bool> SignatureValid(const IntakeRecord& record) const;
  // The kept index, or one read now and kept; null where nothing can be
  // kept (no read cache, or one that does not trust its announcements yet)
  // or a stored record does not decode: then each order is read on its own.
  errs::Result<std::shared_ptr<const Index>> HeldIndex(const ctx::Context& c,
                                                       const tenant::ID& pharmacy);

  store::Store& store_;
  const std::shared_ptr<const domain::orders::IntakeSigner> signer_;
  readcache::Cache* const memo_;
};

}  // namespace kalvento::repository::orders
