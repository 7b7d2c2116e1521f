/*
 * Defines how the relay's records look in JSON and which commands and results are well formed. The
 * JsonFields tables give names and order, and JobDocumentCodec handles the document, whose text
 * copies are wiped after use. ValidFrame and ValidResult both branch on the kind and accept just
 * the one part that belongs to it. They only judge and change nothing, so callers may run them
 * before sending or after reading.
 */
#include "internal/services/network/networkhardware/records.h"

#include <string>

#include "internal/domain/printing/wire.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/byte_number.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::networkhardware {

namespace printing = domain::printing;

namespace {

// These text limits are inclusive and count bytes, not characters: a name of 512 bytes passes and
// one of 513 does not.
constexpr std::size_t kMaxDocumentName = 512;
constexpr std::size_t kMaxDocumentFormat = 128;
constexpr std::size_t kMaxPrinterText = 1024;
constexpr std::string_view kScalePrefix = "scale.";

// The job's document: its bytes in padded standard base64, or null when
// there are none, as inside every frame header.
struct JobDocumentCodec {
  static void Write(jsonx::Writer& w, const printing::Document& v) {
    w.BeginObject();
    w.Key("Name");
    w.String(v.name);
    w.Key("Format");
    w.String(v.format);
    w.Key("Bytes");
    if (v.bytes.empty()) {
      w.Null();
    } else {
      std::string text = encoding::kStdBase64.Encode(v.bytes);
      w.String(text);
      // The base64 text is a second copy of the document, so it is wiped once it has been written
      // out.
      ossl::Wipe(text);
    }
    w.EndObject();
  }
  static errs::Result<void> Read(jsonx::Decoder& d, printing::Document& v) {
    struct Wire {
      std::string name;
      std::string format;
      // Optional so that null, meaning no bytes, can be told from a text; both must be read
      // without an error.
      std::optional<std::string> bytes;
      static const jsonx::Fields<Wire>& JsonFields() {
        static const jsonx::Fields<Wire> fields{
            jsonx::Field<&Wire::name>("Name"),
            jsonx::Field<&Wire::format>("Format"),
            jsonx::Field<&Wire::bytes>("Bytes"),
        };
        return fields;
      }
    } wire;
    auto read = jsonx::Read(d, wire);
    // Decoding runs only if the whole object was read. A bad base64 text replaces the result with
    // its own error, so both failures leave through the same check below.
    if (read.has_value() && wire.bytes.has_value()) {
      auto bytes = encoding::kStdBase64.DecodeStrict(*wire.bytes);
      if (bytes.has_value()) {
        v.bytes = std::move(*bytes);
      } else {
        read = std::unexpected(bytes.error());
      }
    }
    // Must stay ahead of KV_TRY, which returns on an error: otherwise a failed read would leave
    // the document's text in memory.
    if (wire.bytes.has_value()) ossl::Wipe(*wire.bytes);
    KV_TRY(read);
    v.name = std::move(wire.name);
    v.format = std::move(wire.format);
    // With null the old bytes have to go, since v may hold a document from before. On a failure v
    // has not been touched at all.
    if (!wire.bytes.has_value()) v.bytes.clear();
    return {};
  }
  // Never empty, so the document is written even without name, format or bytes.
  static bool Empty(const printing::Document&) { return false; }
};

// Compares without building a string: "scale.tare" has 6 + 4 characters, the prefix matches and
// the rest equals "tare". The size test comes first, so a longer or shorter kind fails at once.
bool HasSuffixAction(std::string_view kind, std::string_view action) {
  return kind.size() == kScalePrefix.size() + action.size() && kind.starts_with(kScalePrefix) &&
         kind.substr(kScalePrefix.size()) == action;
}

bool IsScaleControlKind(std::string_view kind) {
  return kind == kKindScaleTare || kind == kKindScaleZero || kind == kKindScaleStatus ||
         kind == kKindScaleWeight;
}

bool IsCommissionKind(std::string_view kind) {
  return kind == kKindScalePorts || kind == kKindScaleSniff;
}

// Valid is not enough; the value must also be unchanged by normalising. A printer named "
// Etiketten" is refused, not trimmed.
bool NormalisedDevices(const setup::Devices& d) {
  return d.Validate().has_value() && d == d.Normalised();
}

// Whether the result's encoding stays within limit bytes; the encoding is
// wiped, because it carries device data.
bool EncodesWithin(const Result& result, std::size_t limit) {
  auto encoded = jsonx::Encode(result);
  // A result that cannot be encoded counts as too large.
  if (!encoded.has_value()) return false;
  const bool within = encoded->size() <= limit;
  ossl::Wipe(*encoded);
  return within;
}

}  // namespace

bool KnownKind(std::string_view kind) {
  return kind == kKindPrint || kind == kKindPrinters || kind == kKindDevices ||
         kind == kKindDevicesSave || IsScaleControlKind(kind) || IsCommissionKind(kind);
}

const jsonx::Fields<Notice>& Notice::JsonFields() {
  // The order here is the order of the members in the encoded text, which the codec's tests
  // compare byte for byte.
  static const jsonx::Fields<Notice> fields{
      jsonx::Field<&Notice::expires_at>("expiresAt"),  jsonx::Field<&Notice::id>("id"),
      jsonx::Field<&Notice::generation>("generation"), jsonx::Field<&Notice::kind>("kind"),
      jsonx::Field<&Notice::tenant>("tenant"),
  };
  return fields;
}

// The tenant comes from the caller because the job record does not hold one; the document is
// copied, so this job remains usable.
printing::DeviceJob PrintJob::DeviceJob(const tenant::ID& tenant) const {
  printing::DeviceJob job;
  job.device_media = device_media;
  job.tenant = tenant;
  job.printer = printer;
  job.copies = copies;
  job.document = document;
  job.paper = paper;
  job.scale = scale;
  job.orientation = orientation;
  return job;
}

const jsonx::Fields<PrintJob>& PrintJob::JsonFields() {
  static const jsonx::Fields<PrintJob> fields{
      jsonx::Field<&PrintJob::device_media>("deviceMedia"),
      jsonx::Field<&PrintJob::printer>("printer"),
      jsonx::Field<&PrintJob::copies>("copies"),
      jsonx::Field<&PrintJob::document, JobDocumentCodec>("document"),
      jsonx::Field<&PrintJob::paper, jsonx::ByteNumber>("paper"),
      jsonx::Field<&PrintJob::scale, jsonx::ByteNumber>("scale"),
      jsonx::Field<&PrintJob::orientation, jsonx::ByteNumber>("orientation"),
  };
  return fields;
}

const jsonx::Fields<Command>& Command::JsonFields() {
  // Parts that are absent are left out of the text, so a command shows only what its kind uses.
  static const jsonx::Fields<Command> fields{
      jsonx::Field<&Command::remaining_millis>("remainingMillis"),
      jsonx::Embed<&Command::notice>(),
      jsonx::Field<&Command::job>("job", jsonx::kOmitEmpty),
      jsonx::Field<&Command::devices>("devices", jsonx::kOmitEmpty),
      jsonx::Field<&Command::scale>("scale", jsonx::kOmitEmpty),
      jsonx::Field<&Command::commission>("commission", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<Result>& Result::JsonFields() {
  static const jsonx::Fields<Result> fields{
      jsonx::Field<&Result::dispatch>("dispatch", jsonx::kOmitEmpty),
      jsonx::Field<&Result::inventory>("inventory", jsonx::kOmitEmpty),
      jsonx::Field<&Result::code>("code", jsonx::kOmitEmpty),
      jsonx::Field<&Result::devices>("devices", jsonx::kOmitEmpty),
      jsonx::Field<&Result::scale>("scale", jsonx::kOmitEmpty),
      jsonx::Field<&Result::commission>("commission", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<ClaimRequest>& ClaimRequest::JsonFields() {
  static const jsonx::Fields<ClaimRequest> fields{
      jsonx::Field<&ClaimRequest::id>("id"),
  };
  return fields;
}

const jsonx::Fields<FrameMetadata>& FrameMetadata::JsonFields() {
  static const jsonx::Fields<FrameMetadata> fields{
      jsonx::Field<&FrameMetadata::version>("version"),
      jsonx::Field<&FrameMetadata::payload_bytes>("payloadBytes"),
      jsonx::Field<&FrameMetadata::command>("command"),
  };
  return fields;
}

// Checks what is common to every kind first, then goes from kind group to kind group. Once a group
// has been handled, its part must be absent for the kinds that remain, so a stray part cannot slip
// through in a later branch.
bool ValidFrame(const Limits& limits, const FrameMetadata& frame) {
  const Command& c = frame.command;
  const std::string& kind = c.notice.kind;
  if (!networksetup::ParseServerTenant(c.notice.tenant).has_value()) return false;
  if (frame.version != 1 || frame.payload_bytes < 0 ||
      frame.payload_bytes > limits.document_bytes) {
    return false;
  }
  if (!scalecontrol::ValidHexID(c.notice.id) || !scalecontrol::ValidHexID(c.notice.generation) ||
      clock::IsZero(c.notice.expires_at)) {
    return false;
  }
  const bool no_payload = frame.payload_bytes == 0;
  if (IsCommissionKind(kind)) {
    // The presence test has to stand before the part is dereferenced. The action must match the
    // kind as well: scale.sniff with a "ports" request is refused.
    return no_payload && !c.job && !c.devices && !c.scale && c.commission &&
           c.commission->Valid() && HasSuffixAction(kind, c.commission->action);
  }
  // From here on no kind may carry a commission, and after the scale branch none may carry a scale
  // request.
  if (c.commission) return false;
  if (IsScaleControlKind(kind)) {
    return no_payload && !c.job && !c.devices && c.scale &&
           HasSuffixAction(kind, c.scale->action) && c.scale->Valid();
  }
  if (c.scale) return false;
  if (kind == kKindPrinters || kind == kKindDevices) return no_payload && !c.job && !c.devices;
  if (kind == kKindDevicesSave)
    return no_payload && !c.job && c.devices && NormalisedDevices(*c.devices);
  if (kind == kKindPrint) {
    // The job's bytes must be empty because the document travels behind the header; payload_bytes
    // states its size, from 1 up to the document limit checked above.
    return c.job && !c.devices && frame.payload_bytes >= 1 && c.job->document.bytes.empty() &&
           c.job->document.name.size() <= kMaxDocumentName &&
           c.job->document.format.size() <= kMaxDocumentFormat &&
           c.job->printer.size() <= kMaxPrinterText &&
           c.job->device_media.size() <= kMaxPrinterText;
  }
  return false;
}

bool ValidResult(std::string_view kind, const Result& result) {
  if (!KnownKind(kind)) return false;
  // Counts the members that are set. Exactly one is allowed, so an empty result fails with 0, and
  // a dispatch together with a code fails with 2.
  const int present = int{result.dispatch.has_value()} + int{result.inventory.has_value()} +
                      int{!result.code.empty()} + int{result.devices.has_value()} +
                      int{result.scale.has_value()} + int{result.commission.has_value()};
  if (present != 1) return false;
  // An error code may answer any known kind; it only has to be a registered one.
  if (!result.code.empty()) return apperr::ParseCode(result.code).has_value();
  if (IsCommissionKind(kind)) {
    return result.commission && result.commission->Valid() &&
           HasSuffixAction(kind, result.commission->request.action) &&
           EncodesWithin(result, kMaxCommissionResultBytes);
  }
  if (IsScaleControlKind(kind)) {
    // Passes the action behind the prefix, "weight" for scale.weight, so the same snapshot can be
    // right for one kind and wrong for another.
    return result.scale && result.scale->Valid(kind.substr(kScalePrefix.size()));
  }
  if (kind == kKindDevices || kind == kKindDevicesSave) {
    return result.devices && NormalisedDevices(result.devices->devices);
  }
  if (kind == kKindPrint) {
    if (!result.dispatch) return false;
    const printing::Dispatch& d = *result.dispatch;
    // Exactly one outcome must be set: printed and pending together add up to 2 and are refused,
    // as is a dispatch with none.
    return int{d.printed} + int{d.pending} + int{d.deduplicated} == 1;
  }
  // Only the printers kind gets this far: KnownKind has turned away unknown kinds and the branches
  // above return for the others. A kind added to KnownKind without its own branch would be judged
  // as an inventory here.
  return result.inventory && EncodesWithin(result, kMaxInventoryResultBytes);
}

}  // namespace kalvento::networkhardware
