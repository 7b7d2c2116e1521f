#pragma once

// The print journals of the local-hardware record: the state of the last
// local print and the last print flow coordinated with the server. They keep
// a crash, a restart or a lost answer from printing a document twice or
// losing its result. Every entry is checked before it is stored and again
// whenever the record is opened. Their JSON members are named as the fields
// below are written in their comments; the actor and the network result use
// the network print call's own keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/printing/vocabulary.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::services::localhardware {

// Who prints what. Members "ID", "Tenant", "DeviceID", "UserID",
// "Generation", "Workstation", "RequestDigest", "DocumentDigest".
struct LocalPrintIdentity {
  std::string id{};
  std::string tenant{};
  std::string device_id{};
  std::string user_id{};
  std::string generation{};
  std::string workstation{};
  std::string request_digest{};
  std::string document_digest{};

  // A server tenant other than the platform scope, a valid print attempt
  // key and two digests.
  bool Valid() const;
  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const LocalPrintIdentity&, const LocalPrintIdentity&) = default;
};

// A print's outcome. Members "State", "Code", "Message", "Reason",
// "PaperMismatch", "MediaSelection" (the last two null when absent).
struct LocalPrintResult {
  repository::printing::PrintState state = repository::printing::PrintState::kUnset;
  std::string code{};
  std::string message{};
  std::string reason{};
  std::optional<networkprinting::PaperMismatch> paper_mismatch{};
  std::optional<networkprinting::MediaSelection> media_selection{};

  // Bounded texts and sizes, failure details only on "failed", and the
  // code each state asks for.
  bool Valid() const;
  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const LocalPrintResult&, const LocalPrintResult&) = default;
};

// The result as the network print call carries it.
LocalPrintResult LocalPrintResultOf(const networkprinting::Result& result);

// The last local print (record key "print"). Members "Identity",
// "JobDigest", "Result" (null until known), "Acknowledged".
struct LocalPrintState {
  LocalPrintIdentity identity{};
  std::string job_digest{};
  std::optional<LocalPrintResult> result{};
  // The server has taken the outcome.
  bool acknowledged = false;

  static const jsonx::FieldTable& JsonFields();
};

// One planned document's outcome in a flow. Members "Plan", "Result",
// "Simulated".
struct LocalPrintFlowResult {
  domain::printing::Plan plan{};
  networkprinting::Result result{};
  bool simulated = false;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const LocalPrintFlowResult&, const LocalPrintFlowResult&) = default;
};

// The last print flow (record key "printFlow"). Members "ID", "Actor",
// "Begin", "Fingerprint", "Digest", "Plans", "Results", "FinishedAt",
// "TerminalCode".
struct LocalPrintFlow {
  // 32 lower-case hexadecimal digits.
  std::string id{};
  networkprinting::Actor actor{};
  // The compact JSON of the begin call as the workstation sent it.
  std::string begin{};
  // The begin call's digest without its id, and with it.
  std::string fingerprint{};
  std::string digest{};
  std::vector<domain::printing::Plan> plans{};
  std::vector<LocalPrintFlowResult> results{};
  // The zero instant while the flow runs.
  clock::Instant finished_at{};
  // The fault code that ended the flow; empty otherwise.
  std::string terminal_code{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const LocalPrintFlow&, const LocalPrintFlow&) = default;
};

// The largest begin text a flow keeps, and the most plans.
inline constexpr std::size_t kMaxFlowBeginBytes = 65'536;
inline constexpr std::size_t kMaxFlowPlans = 100;

// The generation a flow's identity carries while its actor has none.
inline constexpr std::string_view kNotYetAdmitted = "not-yet-admitted";

bool ValidLocalPrint(const std::optional<LocalPrintState>& state);
bool ValidLocalPrintFlow(const std::optional<LocalPrintFlow>& flow);
// Both absent, or the same identity, job digest, acknowledgement and result.
bool SameLocalPrint(const std::optional<LocalPrintState>& a,
                    const std::optional<LocalPrintState>& b);

// Exactly length lower-case hexadecimal digits.
bool LocalPrintHex(std::string_view text, std::size_t length);
// At most limit bytes of valid UTF-8 without characters below U+0020 or
// U+007F.
bool LocalPrintText(std::string_view text, std::size_t limit);

// Whether the flow's digests are those of the begin call as this system
// encodes it (its id emptied for the fingerprint).
bool CurrentBeginDigests(const LocalPrintFlow& flow, const networkprinting::Call& begin);
// Whether the flow's digests are those of its begin text as stored: the
// text's own digest, and the digest of the text with its one id member
// emptied.
bool StoredBeginDigests(const LocalPrintFlow& flow);

// Where the workstation keeps its last print flow: the sealed record.
class PrintFlowJournal {
 public:
  virtual ~PrintFlowJournal() = default;
  virtual errs::Result<std::optional<LocalPrintFlow>> PrintFlow(const ctx::Context& c) = 0;
  // Stores the flow beside the record's other content; an invalid flow is
  // refused and nothing changes.
  virtual errs::Result<void> SavePrintFlow(const ctx::Context& c, const LocalPrintFlow& flow) = 0;
};

}  // namespace kalvento::services::localhardware
