#pragma once

// The preparations in the tenant's journal. Network printing keeps no table
// of its own: the print intent of a preparation lives under
// "local-print-intent:<id>" and the record of each document handed out under
// "local-print-document:<id>:<index>"; the latest entry under a reference is
// the record's state, earlier ones its history. Nothing is rewritten or
// deleted, and document bytes are never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/services/network/networkprinting/records.h"
#include "internal/store/store.h"

namespace kalvento::networkprinting {

// The largest stored record.
inline constexpr std::size_t kMaxRecordBytes = 262'144;

// What the workstation asked for, what was planned and how far it got.
struct Intent {
  std::int64_t version = 1;
  networkprinting::Actor actor{};
  networkprinting::Call call{};
  std::string digest{};
  domain::stations::PrintProfile profile{};
  std::vector<domain::printing::Plan> plans{};
  AnswerState state = AnswerState::kUnset;
  clock::Instant at{};

  static const jsonx::FieldTable& JsonFields();
};

// One document handed out: its facts and digests, later its outcome.
struct DocumentRecord {
  std::int64_t version = 1;
  networkprinting::Actor actor{};
  std::string id{};
  std::int64_t index = 0;
  std::string request_digest{};
  std::string document_digest{};
  domain::printing::PreparedDocument facts{};
  std::optional<networkprinting::Result> result{};

  static const jsonx::FieldTable& JsonFields();
};

std::string IntentRef(std::string_view id);
std::string DocumentRef(std::string_view id, std::int64_t index);

// The print-attempt key of document index: its DocumentID and the actor.
repository::printing::PrintAttemptKey ReceiptKey(const Intent& intent, std::int64_t index);

// The answer of the intent at index: id, actor, state, digest, the number
// and a copy of the plans.
Answer BaseAnswer(const Intent& intent, std::int64_t index);

// Encodes the value (at most kMaxRecordBytes, else kErrInvalidRequest),
// appends it under the reference and wipes the bytes; store errors as they
// stand.
errs::Result<void> AppendEncoded(const ctx::Context& ctx, store::Store& st,
                                 const tenant::ID& tenant, std::string_view ref,
                                 errs::Result<std::string> encoded);
template <class T>
errs::Result<void> AppendJSON(const ctx::Context& ctx, store::Store& st, const tenant::ID& tenant,
                              std::string_view ref, const T& value) {
  return AppendEncoded(ctx, st, tenant, ref, jsonx::Encode(value));
}

// Writes the intent under its reference.
errs::Result<void> AppendIntent(const ctx::Context& ctx, store::Store& st, const tenant::ID& tenant,
                                const Intent& intent);

// The checked intent of the id with the workstation as the station of its
// request and batch; kErrNotFound without one, kErrInvalidRequest for a
// record that does not decode or does not hold together.
errs::Result<Intent> ReadIntentIn(const ctx::Context& ctx, store::Store& st,
                                  const tenant::ID& tenant, std::string_view id);

// The checked record of document index of the intent; kErrNotFound when the
// document was never prepared.
errs::Result<DocumentRecord> ReadDocument(const ctx::Context& ctx, store::Store& st,
                                          const tenant::ID& tenant, std::int64_t index,
                                          const Intent& intent);

// Writes the record (without bytes) when it adds something: the first
// entry, or the result of a record stored without one. A stored record
// that differs, or holds another result, is kErrConflict.
errs::Result<void> StoreDocument(const ctx::Context& ctx, store::Store& st,
                                 const tenant::ID& tenant, const Intent& intent,
                                 const DocumentRecord& record);

// Where document index stands: the intent's state without a record;
// "prepared" (while begun) for a record without receipt; "completed" with
// its receipt.
errs::Result<Answer> ReceiptAnswer(const ctx::Context& ctx, store::Store& st, Receipts& receipts,
                                   const tenant::ID& tenant, std::int64_t index,
                                   const Intent& intent);

}  // namespace kalvento::networkprinting
