#pragma once

// Order-intake approvals: before the pharmacy works a shop order whose
// payment and prescription have arrived, a pharmacist or administrator
// approves its intake. Each approval is a record signed with the
// installation's release key and bound to the order data the shop delivered
// (its intake fingerprint, shop id and creation time); a record that no
// longer matches, or whose signature does not verify, counts as no
// approval. The gates here refuse the steps that need an approval while it
// is missing.
//
// The gates fail closed: only while the pharmacy is in demonstration mode do
// they pass without an approval; otherwise a missing store or signer (or no
// approvals at all) is internal.unavailable, never a pass.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/connections/namespaces.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/integrations/release/signer.h"
#include "internal/integrations/shop/partner.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/store/store.h"

namespace kalvento::app::connections {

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

struct IntakeApprovalsOptions {
  std::shared_ptr<store::Store> store{};
  // The live order source's reader.
  std::shared_ptr<domain::orders::Reader> source{};
  std::shared_ptr<const release::Signer> signer{};
  clock::NowFunc now{};
  // Whether the pharmacy is in demonstration mode, asked on every gate;
  // absent: never.
  shop::RehearsingFunc rehearsing{};
  // Tests only: called after the current approval was read and before the
  // record is created.
  std::function<void()> before_create{};
};

class OrderIntakeApprovals final : public domain::orders::IntakeApprovalWriter,
                                   public domain::orders::DrawnIntakeApprovals {
 public:
  explicit OrderIntakeApprovals(IntakeApprovalsOptions options) : options_(std::move(options)) {}

  // Whether the order needs an approval and has one that still matches it.
  // In demonstration mode the zero approval.
  errs::Result<domain::orders::IntakeApproval> Approval(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::orders::Order& order) override;

  // Records an internal approval (after the caller checked the signer's
  // release proof). An order already approved answers its approval and
  // nothing is written; of two concurrent approvals the first record wins.
  errs::Result<domain::orders::IntakeApproval> Approve(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      std::string_view signer_name, const domain::batchproduction::Account& account);
  // Records an approval signed by a drawing, which must be canonical
  // (validation.failed on signatureImage otherwise); the account must be a
  // valid release signer of the pharmacy.
  errs::Result<domain::orders::IntakeApproval> ApproveDrawn(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      const std::optional<domain::signatures::Drawing>& drawing, std::string_view signer_name,
      const domain::batchproduction::Account& account);

  // The same over the order routes' approver.
  errs::Result<domain::orders::IntakeApproval> Approve(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      const domain::orders::IntakeApprover& approver) override;
  errs::Result<domain::orders::IntakeApproval> ApproveDrawn(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      const domain::signatures::Drawing& drawing,
      const domain::orders::IntakeApprover& approver) override;

  // The intake gate: an order of the intake stage that still waits for its
  // evidence is resource.precondition_failed; then, unless told to skip,
  // the signature gate.
  errs::Result<void> Check(const ctx::Context& c, const tenant::ID& pharmacy,
                           const domain::orders::Order& order);
  errs::Result<void> CheckGate(const ctx::Context& c, const tenant::ID& pharmacy,
                               bool skip_signature, const domain::orders::Order& order);
  // An order that needs an approval and has none is
  // resource.precondition_failed.
  errs::Result<void> CheckSignature(const ctx::Context& c, const tenant::ID& pharmacy,
                                    const domain::orders::Order& order);
  // Whether the gates can decide at all: in demonstration mode always,
  // otherwise only with a store and a signer (internal.unavailable).
  errs::Result<void> Ready(const ctx::Context& c, const tenant::ID& pharmacy) const;

 private:
  // Demonstration mode of the pharmacy, or the failure of asking.
  errs::Result<bool> Rehearsing(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // The store and the signer the gates and reads need.
  errs::Result<void> Available() const;
  errs::Result<domain::orders::IntakeApproval> Read(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    const domain::orders::Order& order);
  errs::Result<domain::orders::IntakeApproval> Record(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      std::string_view signer_name, const domain::batchproduction::Account& account,
      const std::optional<domain::signatures::Drawing>& drawing);

  const IntakeApprovalsOptions options_;
};

// The gates over approvals that may be absent: no approvals at all is
// internal.unavailable.
errs::Result<void> CheckIntake(OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy, bool skip_signature,
                               const domain::orders::Order& order);
errs::Result<void> CheckIntakeSignature(OrderIntakeApprovals* intake, const ctx::Context& c,
                                        const tenant::ID& pharmacy,
                                        const domain::orders::Order& order);
errs::Result<void> IntakeReady(const OrderIntakeApprovals* intake, const ctx::Context& c,
                               const tenant::ID& pharmacy);

}  // namespace kalvento::app::connections
