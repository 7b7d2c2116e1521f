#pragma once

// The records of network printing: a paired workstation prints on its own
// printers while the server plans, renders and accounts for each document.
// One print job of the workstation is one preparation, named by an id the
// workstation chooses; every call names an action on it and every answer
// says where it stands. Both ends compute the request digest and the
// document ids from these records, so their JSON form is fixed byte for
// byte: members in declaration order, empty members left out where the
// record says so, map members sorted, no white space, "<", ">" and "&"
// escaped, instants in UTC with the fraction written only as far as needed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/enum_name.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/repository/printing/records.h"
#include "internal/repository/printing/repository.h"

namespace kalvento::networkprinting {
// The coordinator's own errors; callers compare them by identity.
inline const errs::Error kErrInvalidRequest = errs::New("networkprinting: invalid bounded request");
inline const errs::Error kErrConflict =
    errs::New("networkprinting: identity, intent or outcome conflict");
inline const errs::Error kErrNotFound = errs::New("networkprinting: preparation not found");
inline const errs::Error kErrUnavailable = errs::New("networkprinting: coordinator unavailable");
inline const errs::Error kErrCapacity =
    errs::New("networkprinting: preparation capacity exhausted");

// The largest encoded call (and begin call for the digest).
inline constexpr std::size_t kMaxCallBytes = 65'536;
// The most documents one preparation plans.
inline constexpr std::int64_t kMaxDocuments = 100;

// The actions of a call.
inline constexpr std::string_view kActionBegin = "begin";
inline constexpr std::string_view kActionNext = "next";
inline constexpr std::string_view kActionComplete = "complete";
inline constexpr std::string_view kActionCancel = "cancel";
inline constexpr std::string_view kActionReceipt = "receipt";

// The kinds of a begin call.
inline constexpr std::string_view kKindSingle = "single";
inline constexpr std::string_view kKindProduct = "product";
inline constexpr std::string_view kKindReprint = "reprint";
inline constexpr std::string_view kKindBatch = "batch";

// The states of an answer (and, the first three, of a stored intent).
// kUnset is the state of a record not yet filled in (written as the empty
// text).
enum class AnswerState : std::uint8_t {
  kUnset = 0,
  kBegun = 1,
  kCompleted = 2,
  kCancelled = 3,
  kPrepared = 4,
  kUncertain = 5,
};
inline constexpr auto kAnswerStates = enumtable::Of<AnswerState>({
    {AnswerState::kUnset, ""},
    {AnswerState::kBegun, "begun"},
    {AnswerState::kCompleted, "completed"},
    {AnswerState::kCancelled, "cancelled"},
    {AnswerState::kPrepared, "prepared"},
    {AnswerState::kUncertain, "uncertain"},
});
using AnswerStateCodec = jsonx::EnumName<kAnswerStates>;

// The outcome state of one document is the print log's.
using repository::printing::kPrintStates;
using repository::printing::PrintState;

// The codes a workstation reports beside a pending or uncertain outcome.
inline constexpr std::string_view kCodePending = "print.pending";
inline constexpr std::string_view kCodeAgentUnreachable = "print.agent_unreachable";

// The wire forms of a station print profile and of a prepared document,
// for records that carry them.
struct ProfileCodec {
  static void Write(jsonx::Writer& w, const domain::stations::PrintProfile& v);
  static errs::Result<void> Read(jsonx::Decoder& d, domain::stations::PrintProfile& v);
  static bool Empty(const domain::stations::PrintProfile&) { return false; }
};
struct PreparedCodec {
  static void Write(jsonx::Writer& w, const domain::printing::PreparedDocument& v);
  static void Write(jsonx::Writer& w, const std::optional<domain::printing::PreparedDocument>& v);
  static errs::Result<void> Read(jsonx::Decoder& d, domain::printing::PreparedDocument& v);
  static errs::Result<void> Read(jsonx::Decoder& d,
                                 std::optional<domain::printing::PreparedDocument>& v);
  static bool Empty(const domain::printing::PreparedDocument&) { return false; }
  static bool Empty(const std::optional<domain::printing::PreparedDocument>& v) {
    return !v.has_value();
  }
};

// The identity of the caller.
struct Actor {
  std::string tenant{};
  std::string device_id{};
  std::string workstation{};
  std::string user_id{};
  std::string generation{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Actor&, const Actor&) = default;
};

// A loaded paper that differs from the one the document needs.
struct PaperMismatch {
  std::string printer{};
  std::string media{};
  double expected_width_mm = 0;
  double expected_height_mm = 0;
  double actual_width_mm = 0;
  double actual_height_mm = 0;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PaperMismatch&, const PaperMismatch&) = default;
};

// The printer and media that must be chosen.
struct MediaSelection {
  std::string printer{};
  std::string media{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const MediaSelection&, const MediaSelection&) = default;
};

// The outcome of one document.
struct Result {
  PrintState state = PrintState::kUnset;
  std::string code{};
  std::string message{};
  std::string reason{};
  std::optional<PaperMismatch> paper_mismatch{};
  std::optional<MediaSelection> media_selection{};

  // kErrInvalidRequest unless the texts are bounded and the members fit the
  // state: failed needs a code; pending and uncertain carry exactly their
  // codes; printed, simulated and deduplicated carry neither code nor
  // message; only failed carries a reason, paper mismatch or media
  // selection.
  errs::Result<void> Validate() const;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Result&, const Result&) = default;
};

// One network print call. The station of the request and of the batch is
// never carried: it is always the caller's workstation.
struct Call {
  std::string reprint_printer{};
  std::string action{};
  std::string id{};
  std::int64_t index = 0;
  std::string kind{};
  std::optional<domain::printing::Request> request{};
  std::optional<domain::printing::BatchRequest> batch{};
  std::string reprint_id{};
  // The product-type document wanted, kept as sent: {"key":…,"document":…}.
  jsonx::Raw product{};
  domain::stations::PrintProfile profile{};
  std::optional<networkprinting::Result> result{};

  static const jsonx::FieldTable& JsonFields();
};

// The reply to every action.
struct Answer {
  std::string id{};
  networkprinting::Actor actor{};
  AnswerState state = AnswerState::kUnset;
  std::int64_t index = 0;
  std::int64_t total = 0;
  std::vector<domain::printing::Plan> plans{};
  std::string document_id{};
  std::string request_digest{};
  std::string document_digest{};
  std::optional<domain::printing::PreparedDocument> prepared{};
  std::optional<repository::printing::PrintReceipt> receipt{};
  std::optional<networkprinting::Result> result{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Answer&, const Answer&) = default;
};

// The request digest of a begin call: SHA-256 (lower-case hexadecimal) of
// the call's encoding with action "begin", index 0 and no result, so that it
// covers everything asked for and the id, whatever call carries it. An
// encoding above kMaxCallBytes is kErrInvalidRequest.
errs::Result<std::string> DigestBegin(const Call& call);

// The 32 lower-case hexadecimal characters of the first 16 bytes of the
// SHA-256 of "<id>:<index>".
std::string DocumentID(std::string_view id, std::int64_t index);

// Text of at most limit bytes of valid UTF-8 without characters below U+0020
// or U+007F; the empty text passes.
bool BoundedText(std::string_view text, std::size_t limit);

// The product member of a call: which product type and which of its
// documents.
struct ProductMember {
  std::string key{};
  std::string document{};

  static const jsonx::FieldTable& JsonFields();
};

// The member when it is shorter than 2,048 bytes and holds exactly the
// non-empty bounded strings "key" (256 bytes) and "document" (128), names
// matched exactly; nothing otherwise.
std::optional<ProductMember> DecodeProduct(const jsonx::Raw& product);
// Whether DecodeProduct reads the member.
bool ValidProduct(const jsonx::Raw& product);

// 64 lower-case hexadecimal characters.
bool ValidDigest(std::string_view text);

// Reads one record strictly: 1..limit bytes, exactly one JSON value, no
// member the record does not declare; kErrInvalidRequest otherwise.
template <class T>
errs::Result<void> DecodeBounded(std::string_view bytes, T& out, std::size_t limit) {
  if (bytes.empty() || bytes.size() > limit ||
      !jsonx::Decode(bytes, out, jsonx::DecodeOptions::Strict())) {
    return errs::Fail(kErrInvalidRequest);
  }
  return {};
}

// The print receipts as the coordinator sees them.
class Receipts {
 public:
  virtual ~Receipts() = default;
  virtual errs::Result<repository::printing::PrintReceipt> ReadReceipt(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const repository::printing::PrintAttemptKey& key) = 0;
  virtual errs::Result<repository::printing::PrintReceipt> RecordOnce(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const repository::printing::PrintAttemptKey& key,
      const repository::printing::PrintCompletion& completion, clock::Instant at) = 0;
};

// The print-log repository as the coordinator's receipts.
class RepositoryReceipts final : public Receipts {
 public:
  explicit RepositoryReceipts(std::shared_ptr<repository::printing::Repository> repository)
      : repository_(std::move(repository)) {}
  errs::Result<repository::printing::PrintReceipt> ReadReceipt(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const repository::printing::PrintAttemptKey& key) override {
    return repository_->ReadReceipt(ctx, tenant, key);
  }
  errs::Result<repository::printing::PrintReceipt> RecordOnce(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const repository::printing::PrintAttemptKey& key,
      const repository::printing::PrintCompletion& completion, clock::Instant at) override {
    return repository_->RecordOnce(ctx, tenant, key, completion, at);
  }

 private:
  std::shared_ptr<repository::printing::Repository> repository_{};
};

}  // namespace kalvento::networkprinting
