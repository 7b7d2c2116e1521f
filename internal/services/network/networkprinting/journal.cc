/*
 * Persists print intents and document records as size-bounded JSON journal entries, reads them
 * back with checks, and joins them with receipts into an answer. Writes pass through
 * AppendEncoded; reads take the latest entry under a reference and refuse one that does not fit
 * its surroundings. The intent comes first in any sequence, because its digest, actor and plans
 * are what document records and receipts are compared with. State is derived in ReceiptAnswer from
 * three sources: the intent handed in, the stored record and the receipt.
 */
#include "internal/services/network/networkprinting/journal.h"

#include <utility>

#include "internal/domain/printing/wire.h"
#include "internal/domain/stations/station_id.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/secret.h"
#include "internal/store/errors.h"

namespace kalvento::networkprinting {

namespace pr = ::kalvento::domain::printing;
namespace {

namespace rp = repository::printing;

// Part of the stored references: with another prefix, entries already in the journal would no
// longer be found.
constexpr std::string_view kIntentRefPrefix = "local-print-intent:";
constexpr std::string_view kDocumentRefPrefix = "local-print-document:";

// The latest entry under the reference; kErrNotFound without one.
errs::Result<std::string> Latest(const ctx::Context& ctx, store::Store& st,
                                 const tenant::ID& tenant, std::string_view ref) {
  auto entry = st.Journal().LatestByRef(ctx, tenant, ref);
  if (!entry) {
    // The store's not-found error becomes this package's own, which StoreDocument and
    // ReceiptAnswer test for; other store errors pass through unchanged.
    if (errs::Is(entry.error(), store::kErrNotFound)) return errs::Fail(kErrNotFound);
    return errs::Fail(entry.error());
  }
  return std::move(entry->payload);
}

// The request and batch of a stored call carry no station: they are the
// workstation's.
void SetStation(Intent& intent, const domain::stations::StationID& station) {
  // A call may hold neither of the two, so each is set only when present.
  if (intent.call.request) intent.call.request->station = station;
  if (intent.call.batch) intent.call.batch->station = station;
}

// The states an intent may be stored in. kPrepared is refused because ReceiptAnswer derives it
// from a document record and it is never a state of the intent itself.
bool IntentState(AnswerState state) {
  switch (state) {
    case AnswerState::kBegun:
    case AnswerState::kCompleted:
    case AnswerState::kCancelled:
      return true;
    case AnswerState::kUnset:
    case AnswerState::kPrepared:
    case AnswerState::kUncertain:
      return false;
  }
  return false;
}

// The record with the workstation as its request's station, or
// kErrInvalidRequest.
errs::Result<DocumentRecord> DecodeDocument(std::string_view payload, const Intent& intent) {
  DocumentRecord record;
  KV_TRY(DecodeBounded(payload, record, kMaxRecordBytes));
  // The decoded request has no station of its own. A workstation that does not parse leaves the
  // station at its default instead of failing, but ReadIntentIn has already refused such an
  // intent.
  if (auto station = domain::stations::ParseStationID(intent.actor.workstation)) {
    record.facts.request.station = *station;
  }
  return record;
}

// The encoding two records are compared by, results left out.
errs::Result<std::string> WithoutResult(DocumentRecord record) {
  // The record is taken by value, so dropping the result and the bytes does not touch the caller's
  // copy.
  record.result.reset();
  record.facts.document.bytes.clear();
  return jsonx::Encode(record);
}

}  // namespace

// Member names and codecs here are the stored format: renaming one changes how existing entries
// are read.
const jsonx::FieldTable& Intent::JsonFields() {
  static const jsonx::Fields<Intent> fields{
      jsonx::Field<&Intent::version>("version"),
      jsonx::Field<&Intent::actor>("actor"),
      jsonx::Field<&Intent::call>("call"),
      jsonx::Field<&Intent::digest>("digest"),
      jsonx::Field<&Intent::profile, ProfileCodec>("profile"),
      jsonx::Field<&Intent::plans>("plans"),
      jsonx::Field<&Intent::state, AnswerStateCodec>("state"),
      jsonx::Field<&Intent::at, jsonx::InstantNano>("at"),
  };
  return fields;
}

const jsonx::FieldTable& DocumentRecord::JsonFields() {
  static const jsonx::Fields<DocumentRecord> fields{
      jsonx::Field<&DocumentRecord::version>("version"),
      jsonx::Field<&DocumentRecord::actor>("actor"),
      jsonx::Field<&DocumentRecord::id>("id"),
      jsonx::Field<&DocumentRecord::index>("index"),
      jsonx::Field<&DocumentRecord::request_digest>("requestDigest"),
      jsonx::Field<&DocumentRecord::document_digest>("documentDigest"),
      jsonx::Field<&DocumentRecord::facts, PreparedCodec>("facts"),
      jsonx::Field<&DocumentRecord::result>("result", jsonx::kOmitEmpty),
  };
  return fields;
}

std::string IntentRef(std::string_view id) {
  return std::string(kIntentRefPrefix) + std::string(id);
}

std::string DocumentRef(std::string_view id, std::int64_t index) {
  return std::string(kDocumentRefPrefix) + std::string(id) + ":" + std::to_string(index);
}

// The actor's device, workstation, user and generation are part of the key, so a receipt recorded
// under another generation is not found for this intent.
rp::PrintAttemptKey ReceiptKey(const Intent& intent, std::int64_t index) {
  return rp::PrintAttemptKey{.id = DocumentID(intent.call.id, index),
                             .device_id = intent.actor.device_id,
                             .workstation = intent.actor.workstation,
                             .user_id = intent.actor.user_id,
                             .generation = intent.actor.generation};
}

// The index is copied unchecked; the total comes from the plans, so an intent with two plans gives
// 2 whatever the index.
Answer BaseAnswer(const Intent& intent, std::int64_t index) {
  return Answer{.id = intent.call.id,
                .actor = intent.actor,
                .state = intent.state,
                .index = index,
                .total = static_cast<std::int64_t>(intent.plans.size()),
                .plans = intent.plans,
                .request_digest = intent.digest};
}

errs::Result<void> AppendEncoded(const ctx::Context& ctx, store::Store& st,
                                 const tenant::ID& tenant, std::string_view ref,
                                 errs::Result<std::string> encoded) {
  // An encoding failure and an oversized record both end as kErrInvalidRequest. Exactly 262,144
  // bytes still pass; an oversized text is wiped before the return.
  if (!encoded || encoded->size() > kMaxRecordBytes) {
    if (encoded) ossl::Wipe(*encoded);
    return errs::Fail(kErrInvalidRequest);
  }
  auto appended = st.Journal().Append(ctx, tenant, ref, *encoded);
  // Wiped before the append is checked, so the bytes are cleared on failure too.
  ossl::Wipe(*encoded);
  if (!appended) return errs::Fail(appended.error());
  return {};
}

errs::Result<void> AppendIntent(const ctx::Context& ctx, store::Store& st, const tenant::ID& tenant,
                                const Intent& intent) {
  return AppendJSON(ctx, st, tenant, IntentRef(intent.call.id), intent);
}

errs::Result<Intent> ReadIntentIn(const ctx::Context& ctx, store::Store& st,
                                  const tenant::ID& tenant, std::string_view id) {
  KV_ASSIGN_OR_RETURN(std::string payload, Latest(ctx, st, tenant, IntentRef(id)));
  Intent intent;
  auto decoded = DecodeBounded(payload, intent, kMaxRecordBytes);
  // The decode outcome is held back until the payload is wiped; testing it first would leave the
  // bytes in memory on the error path.
  ossl::Wipe(payload);
  KV_TRY(decoded);
  const auto n = static_cast<std::int64_t>(intent.plans.size());
  // Recomputed from the decoded call, so an entry whose call and digest disagree is refused: a
  // request changed from 1 to 2 copies no longer matches.
  auto digest = DigestBegin(intent.call);
  auto station = domain::stations::ParseStationID(intent.actor.workstation);
  // The order of the conditions matters: digest and station are tested before they are
  // dereferenced. The actor's tenant must also be the one whose journal is read.
  bool ok = intent.version == 1 && intent.call.id == id && intent.actor.tenant == tenant.String() &&
            n >= 1 && n <= kMaxDocuments && IntentState(intent.state) && digest &&
            *digest == intent.digest && station &&
            domain::stations::AcceptPrintProfile(station->String(), intent.profile);
  // Each plan needs a document type with a name and 1 to 20 copies; a single bad plan refuses the
  // whole intent.
  for (const pr::Plan& plan : intent.plans) {
    ok = ok && !plan.doc.String().empty() && plan.copies >= 1 && plan.copies <= 20;
  }
  if (!ok) return errs::Fail(kErrInvalidRequest);
  SetStation(intent, *station);
  return intent;
}

errs::Result<DocumentRecord> ReadDocument(const ctx::Context& ctx, store::Store& st,
                                          const tenant::ID& tenant, std::int64_t index,
                                          const Intent& intent) {
  KV_ASSIGN_OR_RETURN(const std::string payload,
                      Latest(ctx, st, tenant, DocumentRef(intent.call.id, index)));
  KV_ASSIGN_OR_RETURN(DocumentRecord record, DecodeDocument(payload, intent));
  // The index is tested against 0 and the number of plans before it is used on them. With two
  // plans, index 2 fails at 2 < 2 and plans[2] is never read. A record that carries document bytes
  // is refused as well.
  const bool ok = record.version == 1 && record.actor == intent.actor &&
                  record.id == intent.call.id && record.index == index && index >= 0 &&
                  index < static_cast<std::int64_t>(intent.plans.size()) &&
                  record.request_digest == intent.digest && ValidDigest(record.document_digest) &&
                  record.facts.plan == intent.plans[static_cast<std::size_t>(index)] &&
                  record.facts.document.bytes.empty() &&
                  (!record.result || record.result->Validate());
  if (!ok) return errs::Fail(kErrInvalidRequest);
  return record;
}

errs::Result<void> StoreDocument(const ctx::Context& ctx, store::Store& st,
                                 const tenant::ID& tenant, const Intent& intent,
                                 const DocumentRecord& record) {
  // The caller keeps its bytes, for they are removed from a copy. Wiping comes before clear(),
  // which by itself need not overwrite the memory.
  DocumentRecord copy = record;
  ossl::Wipe(copy.facts.document.bytes);
  copy.facts.document.bytes.clear();
  const std::string ref = DocumentRef(intent.call.id, copy.index);
  // Lookup and append both go through tx, so the decision to write and the write belong to one
  // transaction.
  return st.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    auto latest = Latest(ctx, tx, tenant, ref);
    if (!latest) {
      if (errs::Is(latest.error(), kErrNotFound)) return AppendJSON(ctx, tx, tenant, ref, copy);
      return errs::Fail(latest.error());
    }
    KV_ASSIGN_OR_RETURN(const DocumentRecord stored, DecodeDocument(*latest, intent));
    // Everything but the result must agree before results are looked at. Stations do not count
    // here, since a request's station is encoded as an empty object.
    auto a = WithoutResult(stored);
    auto b = WithoutResult(copy);
    if (!a || !b || *a != *b) return errs::Fail(kErrConflict);
    // Once a result is stored it is final: the same result again is a no-op, while another result,
    // or a record without one, is a conflict.
    if (stored.result) {
      if (copy.result && *copy.result == *stored.result) return {};
      return errs::Fail(kErrConflict);
    }
    if (!copy.result) return {};
    return AppendJSON(ctx, tx, tenant, ref, copy);
  });
}

// Works on the intent as passed in and does not reload it, so the caller decides which state the
// answer starts from.
errs::Result<Answer> ReceiptAnswer(const ctx::Context& ctx, store::Store& st, Receipts& receipts,
                                   const tenant::ID& tenant, std::int64_t index,
                                   const Intent& intent) {
  Answer answer = BaseAnswer(intent, index);
  answer.document_id = DocumentID(intent.call.id, index);
  auto record = ReadDocument(ctx, st, tenant, index, intent);
  if (!record) {
    if (errs::Is(record.error(), kErrNotFound)) return answer;
    return errs::Fail(record.error());
  }
  answer.prepared = record->facts;
  answer.document_digest = record->document_digest;
  answer.result = record->result;
  auto receipt = receipts.ReadReceipt(ctx, tenant, ReceiptKey(intent, index));
  if (!receipt) {
    if (!errs::Is(receipt.error(), rp::kErrOutcomeReceiptNotFound)) {
      return errs::Fail(receipt.error());
    }
    // Only a begun intent moves to prepared; a cancelled one stays cancelled although its record
    // exists.
    if (intent.state == AnswerState::kBegun) answer.state = AnswerState::kPrepared;
    return answer;
  }
  // The receipt must speak of the same request and the same document bytes as the record;
  // otherwise it is a conflict, not a completion.
  if (receipt->completion.request_digest != intent.digest ||
      receipt->completion.document_digest != record->document_digest) {
    return errs::Fail(kErrConflict);
  }
  answer.receipt = std::move(*receipt);
  // A matching receipt outranks the intent's state, so a document printed before a cancellation
  // still reads as completed.
  answer.state = AnswerState::kCompleted;
  return answer;
}

}  // namespace kalvento::networkprinting
