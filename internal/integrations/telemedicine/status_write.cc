// Prescription status writes: the pending mark set (in memory and store)
// before anything is sent, the write with its optional customer mail, the
// re-read that resolves the mark, and the recovery by which every later
// refresh carries unresolved marks over until the dashboard shows a change.

#include "internal/integrations/telemedicine/status_write.h"

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/runtoken/run_token.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

// Re-reads of pending rows one refresh may spend.
constexpr int kRecoveryReads = 20;
// How long putting a row back may take once the caller has given up: a
// write abandoned in the queue must not leave its row marked.
constexpr std::chrono::seconds kMarkEndLimit{15};

struct WriteProduct {
  std::string id{};
  std::string url{};
  static const jsonx::Fields<WriteProduct>& JsonFields() {
    static const jsonx::Fields<WriteProduct> f{jsonx::Field<&WriteProduct::id>("id"),
                                               jsonx::Field<&WriteProduct::url>("url")};
    return f;
  }
};

struct PrescriptionWriteBody {
  std::string status{};
  std::string prescription_id{};
  std::string type = std::string(kMailKindPrescription);
  bool send_mail_to_customer = false;
  bool send_bcc_to_pharmacy = false;
  std::string mail_subject{};
  std::string mail_txt{};
  std::vector<WriteProduct> order_products{};
  static const jsonx::Fields<PrescriptionWriteBody>& JsonFields() {
    using B = PrescriptionWriteBody;
    static const jsonx::Fields<B> f{
        jsonx::Field<&B::status>("status"),
        jsonx::Field<&B::prescription_id>("prescription_id"),
        jsonx::Field<&B::type>("type"),
        jsonx::Field<&B::send_mail_to_customer>("sendMailToCustomer"),
        jsonx::Field<&B::send_bcc_to_pharmacy>("sendBccToPharmacy"),
        jsonx::Field<&B::mail_subject>("mailSubject"),
        jsonx::Field<&B::mail_txt>("mailTxt"),
        jsonx::Field<&B::order_products>("orderProducts"),
    };
    return f;
  }
};

bool Readable(const rx::Status& status) {
  const std::string& s = status.String();
  return s == rx::kStatusNew || s == rx::kStatusConfirmed || s == rx::kStatusCanceled ||
         s == rx::kStatusComplete;
}

// Whether the write certainly did not reach the dashboard's records: it was
// never sent, the dashboard refused it with a status that means nothing was
// done, or it answered that it did not take it. A lost answer, a timeout
// after sending and a server error may all hide a write that landed.
bool CertainlyNotLanded(const errs::Result<void>& put, const Exchange::Exchanged& note,
                        bool accepted) {
  if (!note.sent) return true;
  if (put) return !accepted;
  switch (note.status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 429:
      return true;
    default:
      return false;
  }
}

// Whether the row carries a mark set by a program other than this one (or
// by one that recorded no writer): its write can no longer finish here.
bool MarkOutlivedItsWriter(const rx::Prescription& row) {
  return row.status_pending && row.pending_writer != runtoken::ThisRun();
}

// The index of the first row with the identifier.
std::optional<std::size_t> FirstWithID(const std::vector<rx::Prescription>& rows,
                                       std::string_view id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

errs::Result<rx::StatusUpdateResult> StatusWrites::WriteStatus(const ctx::Context& c,
                                                               const std::string& id,
                                                               const rx::StatusUpdate& update) {
  if (errs::Error err = s_.conn.Lock(c)) return errs::Fail(err);
  const GateHold hold(s_.conn);

  // A write repeated after a program ended mid-write first learns from the
  // dashboard what became of that write; a write already shown is not sent
  // again.
  KV_ASSIGN_OR_RETURN(const std::optional<rx::Prescription> settled, SettleOutlivedMark(c, id));
  if (settled && settled->status == update.status) {
    return rx::StatusUpdateResult{.cache_pending = false, .updated = true, .status = update.status};
  }

  PrescriptionWriteBody body{.status = update.status.String(), .prescription_id = id};
  if (update.mail) {
    body.send_mail_to_customer = update.mail->to_customer;
    body.send_bcc_to_pharmacy = update.mail->bcc_pharmacy;
  }
  for (const rx::OrderProduct& p : update.order_products) {
    body.order_products.push_back(WriteProduct{.id = p.reference, .url = p.reference});
  }
  const bool mailing = body.send_mail_to_customer || body.send_bcc_to_pharmacy;
  if (mailing && (!update.mail_template_id.empty() || update.mail_subject || update.mail_text)) {
    KV_TRY(sign_in_.Login(c));
    KV_ASSIGN_OR_RETURN(const std::vector<rx::Prescription> rows, s_.Prescriptions(c));
    std::string number;
    for (const rx::Prescription& row : rows) {
      if (row.id != id) continue;
      // A pending row, or a second row after one that named its number,
      // leaves the mail without a record it could be about.
      if (row.status_pending || !number.empty()) return errs::Fail(MailFault());
      number = row.prescription_number;
    }
    KV_ASSIGN_OR_RETURN(
        MailContent mail,
        mails_.RenderStatusMail(c, kMailKindPrescription, number, id, update.mail_template_id,
                                update.mail_subject, update.mail_text));
    body.mail_subject = std::move(mail.subject);
    body.mail_txt = std::move(mail.text);
  }

  KV_ASSIGN_OR_RETURN(const std::optional<rx::Prescription> marked, BeginPrescriptionStatus(c, id));

  Exchange::Exchanged note;
  PrescriptionWriteAnswer answer;
  errs::Result<void> put = sign_in_.Login(c);
  if (put) {
    put = x_.CallJSON(c, "PUT", kPrescriptionWritePath, jsonx::Encode(body), DecodeInto(answer),
                      &note);
  }
  bool accepted = false;
  std::string answered;
  if (put) std::tie(accepted, answered) = answer.Result(update.status.String());

  if (marked) {
    const Reconciliation r = ReconcilePrescriptionStatus(c, update.status, *marked);
    if (r.resolved) {
      return rx::StatusUpdateResult{
          .cache_pending = r.pending, .updated = true, .status = update.status};
    }
    // A mark is kept only for a write that may have landed; the outcome
    // stays the write's whether the row could be put back or not.
    if (CertainlyNotLanded(put, note, accepted)) {
      auto [limited, cancel] = ctx::WithTimeout(ctx::WithoutCancel(c), kMarkEndLimit);
      errs::Discard(EndPrescriptionStatusMark(limited, *marked));
      cancel();
    }
  }
  if (!put) return errs::Fail(put.error());
  return rx::StatusUpdateResult{.cache_pending = accepted && answered == update.status.String(),
                                .updated = accepted,
                                .status = rx::Status(answered)};
}

errs::Result<std::optional<rx::Prescription>> StatusWrites::BeginPrescriptionStatus(
    const ctx::Context& c, std::string_view id) {
  sync::MutexLock lock(s_.state);
  auto held = s_.HeldPrescriptions(c);
  if (!held) {
    if (ColdList(held.error())) return std::nullopt;
    return errs::Fail(held.error());
  }
  std::vector<rx::Prescription>& rows = held->rows;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id != id) continue;
    if (rows[i].status_pending || at) return errs::Fail(kErrStatusAwaitsReconciliation);
    at = i;
  }
  if (!at) return std::nullopt;
  rx::Prescription before = rows[*at];
  rows[*at].status_pending = true;
  rows[*at].pending_writer = runtoken::ThisRun();
  KV_TRY(s_.SavePrescriptionStatusRows(c, rows));
  return before;
}

StatusWrites::Reconciliation StatusWrites::ReconcilePrescriptionStatus(
    const ctx::Context& c, const rx::Status& requested, const rx::Prescription& marked) {
  std::optional<rx::Prescription> current = ReadPrescriptionStatus(c, marked);
  if (!current || current->status != requested) return Reconciliation{.pending = true};
  return ReplaceMarkedRow(c, marked, *current);
}

errs::Result<std::optional<rx::Prescription>> StatusWrites::SettleOutlivedMark(
    const ctx::Context& c, std::string_view id) {
  std::optional<rx::Prescription> outlived;
  {
    sync::MutexLock lock(s_.state);
    auto held = s_.HeldPrescriptions(c);
    if (!held) {
      if (ColdList(held.error())) return std::nullopt;
      return errs::Fail(held.error());
    }
    for (const rx::Prescription& row : held->rows) {
      if (row.id == id && MarkOutlivedItsWriter(row)) {
        outlived = row;
        break;
      }
    }
  }
  if (!outlived) return std::nullopt;
  KV_TRY(sign_in_.Login(c));
  // Without the dashboard's answer the ended write may still show: the mark
  // stays.
  std::optional<rx::Prescription> current = ReadPrescriptionStatus(c, *outlived);
  if (!current) return errs::Fail(kErrStatusAwaitsReconciliation);
  if (ReplaceMarkedRow(c, *outlived, *current).pending) {
    return errs::Fail(kErrStatusAwaitsReconciliation);
  }
  return current;
}

StatusWrites::Reconciliation StatusWrites::ReplaceMarkedRow(const ctx::Context& c,
                                                            const rx::Prescription& marked,
                                                            const rx::Prescription& current) {
  sync::MutexLock lock(s_.state);
  if (s_.cached_rows_at == clock::Instant{}) return Reconciliation{.resolved = true};
  std::vector<rx::Prescription> rows;
  bool changed = false;
  for (const rx::Prescription& row : s_.cached_rows) {
    if (changed || row.id != marked.id || !row.status_pending) {
      rows.push_back(row);
      continue;
    }
    changed = true;
    // A list of new prescriptions only does not keep a row that left it.
    if (s_.opts.prescription_history || current.status == rx::Status(rx::kStatusNew)) {
      rows.push_back(current);
    }
  }
  if (!changed) return Reconciliation{.resolved = true};
  const bool saved = static_cast<bool>(s_.SavePrescriptionStatusRows(c, rows));
  return Reconciliation{.resolved = true, .pending = !saved};
}

errs::Result<void> StatusWrites::EndPrescriptionStatusMark(const ctx::Context& c,
                                                           const rx::Prescription& marked) {
  sync::MutexLock lock(s_.state);
  if (s_.cached_rows_at == clock::Instant{}) return {};
  std::vector<rx::Prescription> rows = s_.cached_rows;
  for (rx::Prescription& row : rows) {
    if (row.id != marked.id || !row.status_pending) continue;
    row = marked;
    return s_.SavePrescriptionStatusRows(c, rows);
  }
  return {};
}

std::optional<rx::Prescription> StatusWrites::ReadPrescriptionStatus(const ctx::Context& c,
                                                                     const rx::Prescription& row) {
  const std::string_view number = textfold::TrimSpace(row.prescription_number);
  // Without a signed-in session there is no pharmacy to ask about.
  if (number.empty() || s_.conn.State().pharmacy_id.empty()) return std::nullopt;
  auto found = LookupRow<RawPrescription>(c, x_, kPrescriptionLookup, "partnerId", "contains",
                                          row.prescription_number);
  if (!found) return std::nullopt;
  const RawPrescription* single = found->Single();
  if (single == nullptr) return std::nullopt;
  std::optional<rx::Prescription> mapped = MapPrescription(*single);
  if (!mapped || mapped->id != row.id || mapped->prescription_number != row.prescription_number ||
      !Readable(mapped->status)) {
    return std::nullopt;
  }
  return mapped;
}

errs::Result<std::vector<rx::Prescription>> StatusWrites::RecoverPendingPrescriptionStatuses(
    const ctx::Context& c, std::vector<rx::Prescription> fresh) {
  auto held = s_.Prescriptions(c);
  if (!held) {
    if (ColdList(held.error())) return fresh;
    return errs::Fail(held.error());
  }
  const bool history = static_cast<bool>(s_.opts.prescription_history);
  int budget = kRecoveryReads;
  for (const rx::Prescription& pending : *held) {
    if (!pending.status_pending) continue;
    const std::optional<std::size_t> at = FirstWithID(fresh, pending.id);
    const bool same_number = at && fresh[*at].prescription_number == pending.prescription_number;
    // The write landed, or the status has moved on since.
    if (same_number && fresh[*at].status != pending.status) continue;
    // A mark whose writer has ended is kept by nothing: the dashboard still
    // showing the row's status is then all there is to know.
    const bool outlived = MarkOutlivedItsWriter(pending);
    if (same_number && outlived) continue;
    if (budget > 0 && !textfold::TrimSpace(pending.prescription_number).empty()) {
      --budget;
      std::optional<rx::Prescription> current = ReadPrescriptionStatus(c, pending);
      if (current && (current->status != pending.status || outlived)) {
        if (at) fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(*at));
        if (history || current->status == rx::Status(rx::kStatusNew)) {
          fresh.push_back(std::move(*current));
        }
        continue;
      }
    }
    // The mark stays.
    if (!at) {
      fresh.push_back(pending);
    } else if (same_number) {
      fresh[*at].status_pending = true;
      fresh[*at].pending_writer = pending.pending_writer;
    } else {
      fresh[*at] = pending;
    }
  }
  return fresh;
}

errs::Result<rx::StatusUpdateResult> Vododedi::UpdatePrescriptionStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const rx::StatusUpdate& update) {
  KV_ASSIGN_OR_RETURN(const std::string id, CheckStatusUpdate(update));
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  auto written = (*s)->status.WriteStatus(c, id, update);
  if (!written) return errs::Fail(UpstreamFault(written.error()));
  return std::move(*written);
}

}  // namespace kalvento::integrations::telemedicine
