#include "internal/services/localhardware/print_journal.h"

#include <cmath>

#include "internal/domain/printing/wire.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/repository/printing/records.h"

namespace kalvento::services::localhardware {

namespace {

namespace rp = repository::printing;

constexpr double kMaxPaperMM = 100'000;

bool PaperSize(double mm) { return std::isfinite(mm) && mm >= 0 && mm <= kMaxPaperMM; }

bool ServerTenant(std::string_view text) {
  auto parsed = networksetup::ParseServerTenant(text);
  return parsed && !parsed->IsPlatform();
}

std::string HexSHA256(std::string_view text) { return encoding::EncodeHex(ossl::SHA256(text)); }

}  // namespace

bool LocalPrintHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool LocalPrintText(std::string_view text, std::size_t limit) {
  return networkprinting::BoundedText(text, limit);
}

bool LocalPrintIdentity::Valid() const {
  const rp::PrintAttemptKey key{.id = id,
                                .device_id = device_id,
                                .workstation = workstation,
                                .user_id = user_id,
                                .generation = generation};
  return ServerTenant(tenant) && key.Validate().has_value() && LocalPrintHex(request_digest, 64) &&
         LocalPrintHex(document_digest, 64);
}

bool LocalPrintResult::Valid() const {
  if (message.size() > 4096 || !utf8::Valid(message)) return false;
  if (!LocalPrintText(code, 128) || !LocalPrintText(reason, 256)) return false;
  if (paper_mismatch) {
    const networkprinting::PaperMismatch& p = *paper_mismatch;
    if (!LocalPrintText(p.printer, 1024) || !LocalPrintText(p.media, 1024) ||
        !PaperSize(p.expected_width_mm) || !PaperSize(p.expected_height_mm) ||
        !PaperSize(p.actual_width_mm) || !PaperSize(p.actual_height_mm)) {
      return false;
    }
  }
  if (media_selection && (!LocalPrintText(media_selection->printer, 1024) ||
                          !LocalPrintText(media_selection->media, 1024))) {
    return false;
  }
  const bool failed = state == rp::PrintState::kFailed;
  if (!failed && (!reason.empty() || paper_mismatch || media_selection)) return false;
  switch (state) {
    case rp::PrintState::kFailed:
      return !code.empty();
    case rp::PrintState::kPending:
      return code == networkprinting::kCodePending;
    case rp::PrintState::kUncertain:
      return code == networkprinting::kCodeAgentUnreachable;
    case rp::PrintState::kPrinted:
    case rp::PrintState::kDeduplicated:
      return code.empty() && message.empty();
    case rp::PrintState::kUnset:
    case rp::PrintState::kSimulated:
      return false;
  }
  return false;
}

LocalPrintResult LocalPrintResultOf(const networkprinting::Result& result) {
  return LocalPrintResult{.state = result.state,
                          .code = result.code,
                          .message = result.message,
                          .reason = result.reason,
                          .paper_mismatch = result.paper_mismatch,
                          .media_selection = result.media_selection};
}

bool ValidLocalPrint(const std::optional<LocalPrintState>& state) {
  if (!state) return true;
  if (!state->identity.Valid() || !LocalPrintHex(state->job_digest, 64)) return false;
  if (state->result) return state->result->Valid();
  return !state->acknowledged;
}

bool SameLocalPrint(const std::optional<LocalPrintState>& a,
                    const std::optional<LocalPrintState>& b) {
  if (!a || !b) return !a && !b;
  return a->identity == b->identity && a->job_digest == b->job_digest &&
         a->acknowledged == b->acknowledged && a->result == b->result;
}

bool CurrentBeginDigests(const LocalPrintFlow& flow, const networkprinting::Call& begin) {
  auto digest = networkprinting::DigestBegin(begin);
  if (!digest || *digest != flow.digest) return false;
  networkprinting::Call anonymous = begin;
  anonymous.id.clear();
  auto fingerprint = networkprinting::DigestBegin(anonymous);
  return fingerprint && *fingerprint == flow.fingerprint;
}

bool StoredBeginDigests(const LocalPrintFlow& flow) {
  const std::string member = "\"id\":\"" + flow.id + "\"";
  const std::size_t at = flow.begin.find(member);
  if (at == std::string::npos || flow.begin.find(member, at + 1) != std::string::npos) {
    return false;
  }
  if (HexSHA256(flow.begin) != flow.digest) return false;
  std::string anonymous = flow.begin;
  anonymous.replace(at, member.size(), "\"id\":\"\"");
  return HexSHA256(anonymous) == flow.fingerprint;
}

bool ValidLocalPrintFlow(const std::optional<LocalPrintFlow>& stored) {
  if (!stored) return true;
  const LocalPrintFlow& flow = *stored;
  if (!LocalPrintHex(flow.id, 32) || !LocalPrintHex(flow.fingerprint, 64) ||
      !LocalPrintHex(flow.digest, 64)) {
    return false;
  }
  if (flow.begin.size() > kMaxFlowBeginBytes) return false;
  if (flow.plans.size() > kMaxFlowPlans || flow.results.size() > flow.plans.size()) return false;
  if (!flow.terminal_code.empty()) {
    if (!apperr::ParseCode(flow.terminal_code) || clock::IsZero(flow.finished_at)) return false;
  } else if (!clock::IsZero(flow.finished_at) &&
             (flow.plans.empty() || flow.results.size() != flow.plans.size())) {
    return false;
  }
  networkprinting::Call begin;
  if (!jsonx::Decode(flow.begin, begin) || begin.action != networkprinting::kActionBegin ||
      begin.id != flow.id) {
    return false;
  }
  if (!CurrentBeginDigests(flow, begin) && !StoredBeginDigests(flow)) return false;
  const LocalPrintIdentity identity{
      .id = flow.id,
      .tenant = flow.actor.tenant,
      .device_id = flow.actor.device_id,
      .user_id = flow.actor.user_id,
      .generation =
          flow.actor.generation.empty() ? std::string(kNotYetAdmitted) : flow.actor.generation,
      .workstation = flow.actor.workstation,
      .request_digest = flow.digest,
      .document_digest = flow.digest,
  };
  if (!identity.Valid()) return false;
  for (std::size_t i = 0; i < flow.results.size(); ++i) {
    const LocalPrintFlowResult& r = flow.results[i];
    if (!(r.plan == flow.plans[i])) return false;
    if (r.simulated) {
      if (r.result.state != rp::PrintState::kSimulated) return false;
    } else if (!LocalPrintResultOf(r.result).Valid()) {
      return false;
    }
  }
  return true;
}

const jsonx::FieldTable& LocalPrintIdentity::JsonFields() {
  static const jsonx::Fields<LocalPrintIdentity> fields{
      jsonx::Field<&LocalPrintIdentity::id>("ID"),
      jsonx::Field<&LocalPrintIdentity::tenant>("Tenant"),
      jsonx::Field<&LocalPrintIdentity::device_id>("DeviceID"),
      jsonx::Field<&LocalPrintIdentity::user_id>("UserID"),
      jsonx::Field<&LocalPrintIdentity::generation>("Generation"),
      jsonx::Field<&LocalPrintIdentity::workstation>("Workstation"),
      jsonx::Field<&LocalPrintIdentity::request_digest>("RequestDigest"),
      jsonx::Field<&LocalPrintIdentity::document_digest>("DocumentDigest"),
  };
  return fields;
}

const jsonx::FieldTable& LocalPrintResult::JsonFields() {
  static const jsonx::Fields<LocalPrintResult> fields{
      jsonx::Field<&LocalPrintResult::state, rp::PrintStateCodec>("State"),
      jsonx::Field<&LocalPrintResult::code>("Code"),
      jsonx::Field<&LocalPrintResult::message>("Message"),
      jsonx::Field<&LocalPrintResult::reason>("Reason"),
      jsonx::Field<&LocalPrintResult::paper_mismatch>("PaperMismatch"),
      jsonx::Field<&LocalPrintResult::media_selection>("MediaSelection"),
  };
  return fields;
}

const jsonx::FieldTable& LocalPrintState::JsonFields() {
  static const jsonx::Fields<LocalPrintState> fields{
      jsonx::Field<&LocalPrintState::identity>("Identity"),
      jsonx::Field<&LocalPrintState::job_digest>("JobDigest"),
      jsonx::Field<&LocalPrintState::result>("Result"),
      jsonx::Field<&LocalPrintState::acknowledged>("Acknowledged"),
  };
  return fields;
}

const jsonx::FieldTable& LocalPrintFlowResult::JsonFields() {
  static const jsonx::Fields<LocalPrintFlowResult> fields{
      jsonx::Field<&LocalPrintFlowResult::plan>("Plan"),
      jsonx::Field<&LocalPrintFlowResult::result>("Result"),
      jsonx::Field<&LocalPrintFlowResult::simulated>("Simulated"),
  };
  return fields;
}

const jsonx::FieldTable& LocalPrintFlow::JsonFields() {
  static const jsonx::Fields<LocalPrintFlow> fields{
      jsonx::Field<&LocalPrintFlow::id>("ID"),
      jsonx::Field<&LocalPrintFlow::actor>("Actor"),
      jsonx::Field<&LocalPrintFlow::begin>("Begin"),
      jsonx::Field<&LocalPrintFlow::fingerprint>("Fingerprint"),
      jsonx::Field<&LocalPrintFlow::digest>("Digest"),
      jsonx::Field<&LocalPrintFlow::plans>("Plans"),
      jsonx::Field<&LocalPrintFlow::results>("Results"),
      jsonx::Field<&LocalPrintFlow::finished_at, jsonx::InstantNano>("FinishedAt"),
      jsonx::Field<&LocalPrintFlow::terminal_code>("TerminalCode"),
  };
  return fields;
}

}  // namespace kalvento::services::localhardware
