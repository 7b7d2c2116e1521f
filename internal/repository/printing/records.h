#pragma once

// The records of the print log and of print receipts: what one print attempt
// was, its log entry, the identity of one workstation print attempt, the
// outcome a workstation reports for it and the receipt recorded for that
// outcome. Completions and attempts are compared by their JSON bytes, so
// every record here has exactly one encoding: members in declaration order,
// charges sorted by key, no white space, instants in UTC with the fraction
// written only as far as needed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/enum_name.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::repository::printing {

// Callers compare these by identity.
inline const errs::Error kErrInvalidOutcomeReceipt = errs::New("printing: invalid outcome receipt");
inline const errs::Error kErrOutcomeReceiptNotFound =
    errs::New("printing: outcome receipt not found");
inline const errs::Error kErrOutcomeReceiptConflict =
    errs::New("printing: outcome receipt binding or completion conflict");
inline const errs::Error kErrInvalidOriginalLabelDate =
    errs::New("printing: invalid original label date");

// The largest encoded completion and the largest receipt row.
inline constexpr std::size_t kMaxReceiptBytes = 1'048'576;

// An instant member written in full, fraction as far as needed, and left out
// when zero.
struct InstantUnlessZero {
  static void Write(jsonx::Writer& w, const clock::Instant& t);
  static errs::Result<void> Read(jsonx::Decoder& d, clock::Instant& t) { return d.ReadInstant(t); }
  static bool Empty(const clock::Instant& t) { return clock::IsZero(t); }
};

// What one print attempt was. Its JSON form (inside completions and
// receipts) names the members as written here.
struct Attempt {
  std::string order_number{};  // may be empty
  std::string doc_type{};      // the document type's wire name
  std::string printer{};
  std::string agent_label{};
  std::string agent_url{};
  std::string station_id{};
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index{};  // absent for documents of the whole order
  std::optional<std::map<std::string, std::string>> charges{};
  clock::Instant label_produced_at{};  // may be zero
  bool ok = false;
  std::string error{};  // may span lines
  // A simulator took the job, so nothing reached paper. Written only when
  // set, so every attempt recorded before keeps its bytes.
  bool simulated = false;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// One entry of the print log: "pl-" and its sequence number, the instant of
// recording (UTC) and the attempt.
struct Entry {
  std::string id{};
  clock::Instant at{};
  Attempt attempt{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The sequence number of an entry id: "pl-" and a decimal number above 0
// without sign or leading zeros; nothing for any other id.
std::optional<std::int64_t> ParseEntryID(std::string_view id);
std::string EntryID(std::int64_t sequence);

// The identity of one print attempt of a workstation.
struct PrintAttemptKey {
  std::string id{};  // 32 characters 0-9a-f
  std::string device_id{};
  std::string workstation{};  // may be empty
  std::string user_id{};
  std::string generation{};

  // kErrInvalidOutcomeReceipt unless the id is 32 lower-case hexadecimal
  // characters and the other members identity texts (the workstation may be
  // empty): 1 to 128 bytes of printable single-line text without white space
  // at either end.
  errs::Result<void> Validate() const;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PrintAttemptKey&, const PrintAttemptKey&) = default;
};

// The outcome states of a print attempt. kUnset is the state of a record
// not yet filled in (written as the empty text); no check accepts it.
enum class PrintState : std::uint8_t {
  kUnset = 0,
  kPrinted = 1,
  kFailed = 2,
  kPending = 3,
  kUncertain = 4,
  kSimulated = 5,
  kDeduplicated = 6,
};
inline constexpr auto kPrintStates = enumtable::Of<PrintState>({
    {PrintState::kUnset, ""},
    {PrintState::kPrinted, "printed"},
    {PrintState::kFailed, "failed"},
    {PrintState::kPending, "pending"},
    {PrintState::kUncertain, "uncertain"},
    {PrintState::kSimulated, "simulated"},
    {PrintState::kDeduplicated, "deduplicated"},
});
// The member codec of a print state: its word.
using PrintStateCodec = jsonx::EnumName<kPrintStates>;

bool ValidState(PrintState state);
// Whether an outcome in the state is a print attempt of the log: every state
// but simulated and deduplicated.
bool LogsAttempt(PrintState state);

// The outcome a workstation reports for one print attempt.
struct PrintCompletion {
  std::string request_digest{};   // 64 characters 0-9a-f
  std::string document_digest{};  // 64 characters 0-9a-f
  PrintState state = PrintState::kUnset;
  Attempt attempt{};

  // kErrInvalidOutcomeReceipt unless the completion is well formed and its
  // station is the key's workstation (its device when it has none).
  errs::Result<void> Validate(const PrintAttemptKey& key) const;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PrintCompletion&, const PrintCompletion&) = default;
};

// The recorded outcome of one print attempt; the entry is present exactly
// when the state logs its attempt.
struct PrintReceipt {
  PrintAttemptKey key{};
  PrintCompletion completion{};
  std::optional<Entry> entry{};
  clock::Instant at{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PrintReceipt&, const PrintReceipt&) = default;
};

// The deterministic JSON text of a record (the one encoding that byte
// comparisons use), or kErrInvalidOutcomeReceipt.
errs::Result<std::string> EncodeCompletion(const PrintCompletion& completion);
errs::Result<std::string> EncodeAttempt(const Attempt& attempt);

// The journal payload of a receipt ({"kind":"print-outcome","version":1,
// "receipt":…}), at most kMaxReceiptBytes, or kErrInvalidOutcomeReceipt.
errs::Result<std::string> EncodeReceiptRow(const PrintReceipt& receipt);

// Reads a stored receipt row strictly for the asked key: one JSON value of
// the row's shape with no unknown member at any depth, a valid key with the
// asked id, a valid completion, a non-zero instant and an entry exactly when
// the state logs its attempt, with the receipt's instant and the
// completion's attempt. A stored key that differs from the asked one in
// another member is kErrOutcomeReceiptConflict; every other fault is
// kErrInvalidOutcomeReceipt.
errs::Result<PrintReceipt> DecodeReceiptRow(std::string_view payload, const PrintAttemptKey& key);

// Whether a stored receipt answers a request: the same key in all five
// members and a completion that encodes to exactly the request's encoding.
// kErrOutcomeReceiptConflict otherwise; a stored completion that does not
// encode is internal.error.
errs::Result<PrintReceipt> MatchReceipt(PrintReceipt stored, const PrintAttemptKey& key,
                                        std::string_view request_encoding);

}  // namespace kalvento::repository::printing
