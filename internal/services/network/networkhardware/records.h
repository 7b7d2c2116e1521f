#pragma once

// The device relay's records: what the server queues for one workstation
// (a notice, then the claimed command with its print job), what the
// workstation answers, and the checks both sides apply to each before
// trusting it. Every record has one JSON form, members in the order
// declared here; the relay's strict codec compares bodies with it byte for
// byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/scalecommission/contract.h"
#include "internal/services/scalecontrol/scalecontrol.h"
#include "internal/services/setup/devices.h"

namespace kalvento::networkhardware {

// A refused or malformed exchange; the routes answer it as authz.forbidden.
inline const errs::Error kErrDenied = errs::New("networkhardware: denied");
// The peer could not be written to, or the broker is busy.
inline const errs::Error kErrUnavailable = errs::New("networkhardware: unavailable");
// A writer took fewer bytes than it was offered without saying why.
inline const errs::Error kErrShortWrite = errs::New("short write");

// The ten command kinds.
inline constexpr std::string_view kKindPrint = "print";
inline constexpr std::string_view kKindPrinters = "printers";
inline constexpr std::string_view kKindDevices = "devices";
inline constexpr std::string_view kKindDevicesSave = "devices.save";
inline constexpr std::string_view kKindScaleTare = "scale.tare";
inline constexpr std::string_view kKindScaleZero = "scale.zero";
inline constexpr std::string_view kKindScaleStatus = "scale.status";
inline constexpr std::string_view kKindScaleWeight = "scale.weight";
inline constexpr std::string_view kKindScalePorts = "scale.ports";
inline constexpr std::string_view kKindScaleSniff = "scale.sniff";

bool KnownKind(std::string_view kind);

// The largest body any relay exchange reads or writes.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;
// The largest encoded frame header.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The largest encoded result of a printer inventory, and of a commissioning
// answer: their body limits less room for the rest of the exchange.
inline constexpr std::size_t kMaxInventoryResultBytes = 4'194'048;
inline constexpr std::size_t kMaxCommissionResultBytes = 524'032;

// The announcement of a queued command.
struct Notice {
  clock::Instant expires_at{};
  // 32 lower-case hex digits each.
  std::string id{};
  std::string generation{};
  std::string kind{};
  // "demo" or a pharmacy's tenant id.
  std::string tenant{};

  bool IsZero() const { return id.empty(); }
  static const jsonx::Fields<Notice>& JsonFields();
  friend bool operator==(const Notice&, const Notice&) = default;
};

// A print job for the workstation's printer. Inside a frame the document's
// bytes are left out of the header (written as null) and follow it.
struct PrintJob {
  std::string device_media{};
  std::string printer{};
  std::int64_t copies = 0;
  domain::printing::Document document{};
  domain::stations::PaperSize paper = domain::stations::PaperSize::kNone;
  domain::stations::PrintScale scale = domain::stations::PrintScale::kPrinterDefault;
  domain::stations::PrintOrientation orientation = domain::stations::PrintOrientation::kAuto;

  // The print orchestration's job for the tenant, every other member taken
  // over unchanged.
  domain::printing::DeviceJob DeviceJob(const tenant::ID& tenant) const;
  static const jsonx::Fields<PrintJob>& JsonFields();
  friend bool operator==(const PrintJob&, const PrintJob&) = default;
};

// A claimed command as it travels in a frame.
struct Command {
  // Whole milliseconds left until the command's deadline when it was claimed.
  std::int64_t remaining_millis = 0;
  networkhardware::Notice notice{};
  std::optional<PrintJob> job{};
  std::optional<setup::Devices> devices{};
  std::optional<scalecontrol::Request> scale{};
  std::optional<scalecommission::Request> commission{};

  static const jsonx::Fields<Command>& JsonFields();
  friend bool operator==(const Command&, const Command&) = default;
};

// The workstation's answer: exactly one member set.
struct Result {
  std::optional<domain::printing::Dispatch> dispatch{};
  std::optional<domain::printing::Inventory> inventory{};
  // A registered fault code.
  std::string code{};
  std::optional<setup::DeviceState> devices{};
  std::optional<scalecontrol::Snapshot> scale{};
  std::optional<scalecommission::Result> commission{};

  static const jsonx::Fields<Result>& JsonFields();
  friend bool operator==(const Result&, const Result&) = default;
};

struct ClaimRequest {
  std::string id{};

  static const jsonx::Fields<ClaimRequest>& JsonFields();
  friend bool operator==(const ClaimRequest&, const ClaimRequest&) = default;
};

// The broker's size limits. Only the document limit bounds a frame; the two
// budgets bound what the broker reserves while commands are outstanding.
struct Limits {
  std::int64_t document_bytes = 0;
  std::int64_t claim_bytes = 0;
  std::int64_t print_reservation = 0;
};

// The header of a relay frame.
struct FrameMetadata {
  std::int64_t version = 1;
  // The document bytes that follow the header; 0 when none.
  std::int64_t payload_bytes = 0;
  networkhardware::Command command{};

  static const jsonx::Fields<FrameMetadata>& JsonFields();
};

// The command check both ends apply to a frame header.
bool ValidFrame(const Limits& limits, const FrameMetadata& frame);

// Whether result may answer a command of this kind. A commissioning answer
// is checked against its own request here; that it answers the command's
// request is the broker's check.
bool ValidResult(std::string_view kind, const Result& result);

}  // namespace kalvento::networkhardware
