#pragma once

// Prescription status writes over a pharmacy's dashboard session: the
// pending mark set before anything is sent, the write with its optional
// customer mail, the re-read that resolves the mark, and the recovery a
// refresh runs over unresolved marks. Not for use outside this component
// (its tests excepted).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/telemedicine/exchange.h"
#include "internal/integrations/telemedicine/mail_session.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/integrations/telemedicine/signin.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

class StatusWrites {
 public:
  StatusWrites(Session& session, Exchange& exchange, SignIn& sign_in, Mails& mails)
      : s_(session), x_(exchange), sign_in_(sign_in), mails_(mails) {}

  // The caller has checked the update and normalised its identifier; the
  // write holds the gate as an interactive caller throughout. A held row is
  // marked pending (in memory and store) before anything is sent and
  // resolved by a re-read.
  errs::Result<domain::prescriptions::StatusUpdateResult> WriteStatus(
      const ctx::Context& c, const std::string& id,
      const domain::prescriptions::StatusUpdate& update) KV_EXCLUDES(s_.state);
  // The crawled rows with the pending marks of the held list carried over or
  // resolved; run by the prescription refresh after its crawl.
  errs::Result<std::vector<domain::prescriptions::Prescription>> RecoverPendingPrescriptionStatuses(
      const ctx::Context& c, std::vector<domain::prescriptions::Prescription> fresh)
      KV_EXCLUDES(s_.state);

 private:
  // Marks the one held row of the identifier pending and answers it as it
  // was; none when the list is cold or does not hold the identifier. A
  // pending or repeated row is kErrStatusAwaitsReconciliation.
  errs::Result<std::optional<domain::prescriptions::Prescription>> BeginPrescriptionStatus(
      const ctx::Context& c, std::string_view id) KV_EXCLUDES(s_.state);
  struct Reconciliation {
    bool resolved = false;
    bool pending = false;  // the mark is still held (not resolved, or not saved)
  };
  Reconciliation ReconcilePrescriptionStatus(const ctx::Context& c,
                                             const domain::prescriptions::Status& requested,
                                             const domain::prescriptions::Prescription& marked)
      KV_EXCLUDES(s_.state);
  // Puts the dashboard's current row in place of the marked one (or drops
  // it from a list of new prescriptions it has left).
  Reconciliation ReplaceMarkedRow(const ctx::Context& c,
                                  const domain::prescriptions::Prescription& marked,
                                  const domain::prescriptions::Prescription& current)
      KV_EXCLUDES(s_.state);
  // Settles a mark of the identifier left by a program that has ended with
  // the dashboard's current row, which it answers; none when no such mark
  // is held. Unreadable, or not saved, the mark stays:
  // kErrStatusAwaitsReconciliation.
  errs::Result<std::optional<domain::prescriptions::Prescription>> SettleOutlivedMark(
      const ctx::Context& c, std::string_view id) KV_EXCLUDES(s_.state);
  // Puts the marked row back as it was before its mark.
  errs::Result<void> EndPrescriptionStatusMark(const ctx::Context& c,
                                               const domain::prescriptions::Prescription& marked)
      KV_EXCLUDES(s_.state);
  // The dashboard's current row of the prescription number; none on any
  // failure or when it is not exactly the row asked about.
  std::optional<domain::prescriptions::Prescription> ReadPrescriptionStatus(
      const ctx::Context& c, const domain::prescriptions::Prescription& row);

  Session& s_;
  Exchange& x_;
  SignIn& sign_in_;
  Mails& mails_;
};

}  // namespace kalvento::integrations::telemedicine
