#pragma once

// Linking a prescription to its shop order by hand, in two steps: Preview
// reads both records, says whether the link may be made and answers a
// version, a fingerprint of exactly the state the user saw; Assign links
// them only when a fresh preview inside the pharmacy's lease still shows an
// eligible state of the same version, and confirms the link by reading both
// records back.

#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/prescriptions/json.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::prescriptions {

inline const errs::Error kErrAssignmentUnavailable =
    errs::New("prescription assignment unavailable");
inline const errs::Error kErrAssignmentChanged =
    errs::New("prescription assignment changed or ineligible");
inline const errs::Error kErrAssignmentNotConfirmed =
    errs::New("prescription assignment not confirmed by both records");
// The order named by the selection does not exist on the platform.
inline const errs::Error kErrAssignmentOrderNotFound =
    errs::New("prescription assignment order not found");

// Reasons a preview may give.
inline constexpr std::string_view kAssignmentSourceMismatch = "source_mismatch";
inline constexpr std::string_view kAssignmentPrescriptionLinked = "prescription_linked";
inline constexpr std::string_view kAssignmentOrderLinked = "order_linked";
inline constexpr std::string_view kAssignmentPrepaid = "prepaid";
inline constexpr std::string_view kAssignmentSourceUnavailable = "source_unavailable";

// The request fields of a selection's faults, one for each value.
inline constexpr std::string_view kFieldPrescriptionID = "prescriptionId";
inline constexpr std::string_view kFieldPrescriptionNumber = "prescriptionNumber";
inline constexpr std::string_view kFieldOrderNumber = "orderNumber";
// Each selection value is 1 to this many bytes.
inline constexpr std::size_t kMaxSelectionBytes = 200;
// A version is this many lower-case hexadecimal digits.
inline constexpr std::size_t kVersionLength = 64;

// What the user chose.
struct AssignmentSelection {
  std::string prescription_id{};
  std::string prescription_number{};
  std::string order_number{};

  static const jsonx::Fields<AssignmentSelection>& JsonFields();
  friend bool operator==(const AssignmentSelection&, const AssignmentSelection&) = default;
};

// Both records as the platform reports them.
struct AssignmentState {
  std::string prescription_id{};
  std::string prescription_number{};
  std::string order_number{};
  // The order the prescription is already linked to, empty if none.
  std::string linked_order_number{};
  // The prescription the order is already linked to, empty if none.
  std::string order_prescription_id{};
  std::string prescription_customer{};
  std::string order_customer{};
  prescriptions::Status status{};
  bool prepaid = false;

  static const jsonx::Fields<AssignmentState>& JsonFields();
  friend bool operator==(const AssignmentState&, const AssignmentState&) = default;
};

struct AssignmentPreview {
  AssignmentState state{};
  // Empty when the link may be made.
  std::string reason{};
  std::string version{};

  static const jsonx::Fields<AssignmentPreview>& JsonFields();
  friend bool operator==(const AssignmentPreview&, const AssignmentPreview&) = default;
};

// What the service requires of the platform.
class AssignmentSource {
 public:
  virtual ~AssignmentSource() = default;
  virtual prescriptions::Capabilities Capabilities() = 0;
  // The prescription found by its number and checked against its id, and
  // the order found by its number; a fault when either cannot be read or
  // does not match.
  virtual errs::Result<AssignmentState> ReadAssignment(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       std::string_view prescription_id,
                                                       std::string_view prescription_number,
                                                       std::string_view order_number) = 0;
  // Links the state's prescription to its order.
  virtual errs::Result<void> WriteAssignment(const ctx::Context& c, const tenant::ID& tenant,
                                             const AssignmentState& state) = 0;
};

// The SHA-256 of the state's compact JSON (HTML characters escaped), as 64
// lower-case hexadecimal digits.
std::string AssignmentVersion(const AssignmentState& state);

// A plain record; both members may be absent.
struct AssignmentService {
  std::shared_ptr<AssignmentSource> source{};
  std::shared_ptr<prescriptions::Lease> lease{};

  errs::Result<AssignmentPreview> Preview(const ctx::Context& c, const tenant::ID& tenant,
                                          const AssignmentSelection& selection) const;
  // The state read back after the write.
  errs::Result<AssignmentState> Assign(const ctx::Context& c, const tenant::ID& tenant,
                                       const AssignmentSelection& selection,
                                       std::string_view version) const;
};

}  // namespace kalvento::domain::prescriptions
