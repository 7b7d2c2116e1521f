#include "internal/repository/printing/records.h"

#include <charconv>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::repository::printing {
namespace {

constexpr std::string_view kEntryPrefix = "pl-";
constexpr std::string_view kReceiptKind = "print-outcome";
constexpr std::size_t kMaxIdentity = 128;

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

// Valid UTF-8 without control characters; multi-line text may hold tab, line
// feed and carriage return.
bool Printable(std::string_view text, bool multi_line) {
  if (!utf8::Valid(text)) return false;
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    const bool allowed = multi_line && (r.value == '\t' || r.value == '\n' || r.value == '\r');
    if (IsControl(r.value) && !allowed) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

bool IdentityText(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdentity && textfold::TrimSpace(text) == text &&
         Printable(text, false);
}

bool LowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The row around a receipt in the journal.
struct ReceiptRow {
  std::string kind{};
  std::int64_t version = 0;
  PrintReceipt receipt{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<ReceiptRow> fields{
        jsonx::Field<&ReceiptRow::kind>("kind"),
        jsonx::Field<&ReceiptRow::version>("version"),
        jsonx::Field<&ReceiptRow::receipt>("receipt"),
    };
    return fields;
  }
};

// An absent entry is left out of a receipt rather than written as null.
struct OptionalEntry {
  static void Write(jsonx::Writer& w, const std::optional<Entry>& e) { jsonx::Write(w, e); }
  static errs::Result<void> Read(jsonx::Decoder& d, std::optional<Entry>& e) {
    return jsonx::Read(d, e);
  }
  static bool Empty(const std::optional<Entry>& e) { return !e.has_value(); }
};

errs::Result<std::string> EncodeBounded(const auto& value) {
  auto encoded = jsonx::Encode(value);
  if (!encoded || encoded->size() > kMaxReceiptBytes) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }
  return std::move(*encoded);
}

}  // namespace

void InstantUnlessZero::Write(jsonx::Writer& w, const clock::Instant& t) {
  jsonx::InstantNano::Write(w, t);
}

const jsonx::FieldTable& Attempt::JsonFields() {
  static const jsonx::Fields<Attempt> fields{
      jsonx::Field<&Attempt::order_number>("OrderNumber"),
      jsonx::Field<&Attempt::doc_type>("DocType"),
      jsonx::Field<&Attempt::printer>("Printer"),
      jsonx::Field<&Attempt::agent_label>("AgentLabel"),
      jsonx::Field<&Attempt::agent_url>("AgentURL"),
      jsonx::Field<&Attempt::station_id>("StationID"),
      jsonx::Field<&Attempt::copies>("Copies"),
      jsonx::Field<&Attempt::item_index>("ItemIndex"),
      jsonx::Field<&Attempt::charges>("Charges"),
      jsonx::Field<&Attempt::label_produced_at, jsonx::InstantNano>("LabelProducedAt"),
      jsonx::Field<&Attempt::ok>("OK"),
      jsonx::Field<&Attempt::error>("Error"),
      jsonx::Field<&Attempt::simulated>("Simulated", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::FieldTable& Entry::JsonFields() {
  static const jsonx::Fields<Entry> fields{
      jsonx::Field<&Entry::id>("ID"),
      jsonx::Field<&Entry::at, jsonx::InstantNano>("At"),
      jsonx::Embed<&Entry::attempt>(),
  };
  return fields;
}

std::optional<std::int64_t> ParseEntryID(std::string_view id) {
  if (!id.starts_with(kEntryPrefix)) return std::nullopt;
  const std::string_view digits = id.substr(kEntryPrefix.size());
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::string EntryID(std::int64_t sequence) {
  return std::string(kEntryPrefix) + std::to_string(sequence);
}

errs::Result<void> PrintAttemptKey::Validate() const {
  if (!LowerHex(id, 32) || !IdentityText(device_id) ||
      (!workstation.empty() && !IdentityText(workstation)) || !IdentityText(user_id) ||
      !IdentityText(generation)) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }
  return {};
}

const jsonx::FieldTable& PrintAttemptKey::JsonFields() {
  static const jsonx::Fields<PrintAttemptKey> fields{
      jsonx::Field<&PrintAttemptKey::id>("id"),
      jsonx::Field<&PrintAttemptKey::device_id>("deviceId"),
      jsonx::Field<&PrintAttemptKey::workstation>("workstation", jsonx::kOmitEmpty),
      jsonx::Field<&PrintAttemptKey::user_id>("userId"),
      jsonx::Field<&PrintAttemptKey::generation>("generation"),
  };
  return fields;
}

bool ValidState(PrintState state) {
  return state != PrintState::kUnset && kPrintStates.Named(state);
}

bool LogsAttempt(PrintState state) {
  switch (state) {
    case PrintState::kSimulated:
    case PrintState::kDeduplicated:
      return false;
    case PrintState::kUnset:
    case PrintState::kPrinted:
    case PrintState::kFailed:
    case PrintState::kPending:
    case PrintState::kUncertain:
      return true;
  }
  return true;
}

errs::Result<void> PrintCompletion::Validate(const PrintAttemptKey& key) const {
  const Attempt& a = attempt;
  const std::string& station = key.workstation.empty() ? key.device_id : key.workstation;
  bool ok = LowerHex(request_digest, 64) && LowerHex(document_digest, 64) && ValidState(state) &&
            a.ok == (state == PrintState::kPrinted) && !textfold::TrimSpace(a.doc_type).empty() &&
            a.station_id == station && a.copies >= 0 && (!a.item_index || *a.item_index >= 0) &&
            !a.simulated;
  for (const std::string* text :
       {&a.order_number, &a.doc_type, &a.printer, &a.agent_label, &a.agent_url, &a.station_id}) {
    ok = ok && Printable(*text, false);
  }
  ok = ok && Printable(a.error, true);
  if (ok && a.charges) {
    for (const auto& [k, v] : *a.charges) ok = ok && Printable(k, false) && Printable(v, false);
  }
  if (!ok) return errs::Fail(kErrInvalidOutcomeReceipt);
  return {};
}

const jsonx::FieldTable& PrintCompletion::JsonFields() {
  static const jsonx::Fields<PrintCompletion> fields{
      jsonx::Field<&PrintCompletion::request_digest>("requestDigest"),
      jsonx::Field<&PrintCompletion::document_digest>("documentDigest"),
      jsonx::Field<&PrintCompletion::state, PrintStateCodec>("state"),
      jsonx::Field<&PrintCompletion::attempt>("attempt"),
  };
  return fields;
}

const jsonx::FieldTable& PrintReceipt::JsonFields() {
  static const jsonx::Fields<PrintReceipt> fields{
      jsonx::Field<&PrintReceipt::key>("key"),
      jsonx::Field<&PrintReceipt::completion>("completion"),
      jsonx::Field<&PrintReceipt::entry, OptionalEntry>("entry", jsonx::kOmitEmpty),
      jsonx::Field<&PrintReceipt::at, jsonx::InstantNano>("at"),
  };
  return fields;
}

errs::Result<std::string> EncodeCompletion(const PrintCompletion& completion) {
  return EncodeBounded(completion);
}

errs::Result<std::string> EncodeAttempt(const Attempt& attempt) { return EncodeBounded(attempt); }

errs::Result<std::string> EncodeReceiptRow(const PrintReceipt& receipt) {
  return EncodeBounded(
      ReceiptRow{.kind = std::string(kReceiptKind), .version = 1, .receipt = receipt});
}

errs::Result<PrintReceipt> DecodeReceiptRow(std::string_view payload, const PrintAttemptKey& key) {
  ReceiptRow row;
  if (payload.size() > kMaxReceiptBytes ||
      !jsonx::Decode(payload, row, jsonx::DecodeOptions::Strict())) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }
  const PrintReceipt& r = row.receipt;
  if (row.kind != kReceiptKind || row.version != 1 || !r.key.Validate() || r.key.id != key.id ||
      !r.completion.Validate(r.key) || clock::IsZero(r.at)) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }
  if (!(r.key == key)) return errs::Fail(kErrOutcomeReceiptConflict);
  if (LogsAttempt(r.completion.state)) {
    if (!r.entry || !ParseEntryID(r.entry->id) || r.entry->at != r.at) {
      return errs::Fail(kErrInvalidOutcomeReceipt);
    }
    auto logged = EncodeAttempt(r.entry->attempt);
    auto reported = EncodeAttempt(r.completion.attempt);
    if (!logged || !reported || *logged != *reported) {
      return errs::Fail(kErrInvalidOutcomeReceipt);
    }
  } else if (r.entry) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }
  return std::move(row.receipt);
}

errs::Result<PrintReceipt> MatchReceipt(PrintReceipt stored, const PrintAttemptKey& key,
                                        std::string_view request_encoding) {
  if (!(stored.key == key)) return errs::Fail(kErrOutcomeReceiptConflict);
  auto encoded = jsonx::Encode(stored.completion);
  if (!encoded) return errs::Fail(apperr::Internal(encoded.error()));
  if (*encoded != request_encoding) return errs::Fail(kErrOutcomeReceiptConflict);
  return stored;
}

}  // namespace kalvento::repository::printing
