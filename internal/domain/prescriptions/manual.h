#pragma once

// Staff's work on the prescription inbox: list it, check prescriptions line
// by line against the catalogue, confirm them, mark them complete or
// canceled. Writes run inside the pharmacy's lease kLeaseName (except for
// the demonstration source), so manual work, assignments and the automatic
// cycle never write at the same time. Apart from request faults every
// requested prescription gets one result, in request order.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/availability.h"
#include "internal/domain/prescriptions/mail.h"
#include "internal/domain/prescriptions/source.h"

namespace kalvento::domain::prescriptions {

// What happened to one prescription.
inline constexpr std::string_view kOutcomeConfirmed = "confirmed";
inline constexpr std::string_view kOutcomeCanceled = "canceled";
inline constexpr std::string_view kOutcomeComplete = "complete";
inline constexpr std::string_view kOutcomeFailed = "failed";
inline constexpr std::string_view kOutcomeSimulated = "simulated";

// The request field of a status change's target.
inline constexpr std::string_view kFieldStatus = "status";

struct Outcome {
  // From the source's answer on success.
  bool cache_pending = false;
  // The requested id; on a successful write the id of the update sent.
  std::string prescription_id{};
  // The platform confirmed the new status.
  bool ok = false;
  std::string status{};
  prescriptions::Reason reason{};
  // The source is in test mode and nothing was written.
  bool simulated = false;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct PrescriptionCheck {
  std::string prescription_id{};
  // Exactly one new prescription with that id exists.
  bool found = false;
  // Empty when found.
  prescriptions::Reason reason{};
  // One per line, empty when not found.
  std::vector<ItemVerdict> items{};

  friend bool operator==(const PrescriptionCheck&, const PrescriptionCheck&) = default;
};

// A plain record passed by value; both members may be absent.
struct ManualService {
  std::shared_ptr<prescriptions::Source> source{};
  // The source's inbox in every status, usually into source's object;
  // without it List shows the new prescriptions and the pending ones.
  InboxSource* inbox = nullptr;
  // The source's re-read from the platform, usually into source's object;
  // without it Confirm writes nothing ("revalidation_failed").
  AuthoritativeAcceptanceRefresher* refresher = nullptr;
  std::shared_ptr<prescriptions::Lease> lease{};

  // The inbox; no lease, no capability check.
  errs::Result<std::vector<Prescription>> List(const ctx::Context& c,
                                               const tenant::ID& tenant) const;
  // Line verdicts against the cached catalogue; no lease, no refresh.
  errs::Result<std::vector<PrescriptionCheck>> Check(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const std::vector<std::string>& ids) const;
  // Without options the patient is mailed with a copy to the pharmacy.
  errs::Result<std::vector<Outcome>> Confirm(
      const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids,
      const std::optional<MailOptions>& options = std::nullopt) const;
  // target must be exactly "canceled" or "complete"; without options no
  // mail is sent. The platform decides whether the change applies.
  errs::Result<std::vector<Outcome>> SetStatus(
      const ctx::Context& c, const tenant::ID& tenant, const std::vector<std::string>& ids,
      std::string_view target, const std::optional<MailOptions>& options = std::nullopt) const;
  errs::Result<std::vector<Outcome>> Cancel(const ctx::Context& c, const tenant::ID& tenant,
                                            const std::vector<std::string>& ids) const;
};

// kErrCycleMisconfigured joined with the tenant's fault.
errs::Result<void> CheckTenant(const tenant::ID& tenant);

}  // namespace kalvento::domain::prescriptions
