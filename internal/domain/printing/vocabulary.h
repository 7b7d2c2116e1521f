#pragma once

// The print vocabulary shared by every printing caller: how a caller asked,
// the document asked for, the planned job, what the device receives and what
// came of it, and the print log's records. Their wire forms (the network
// print coordination and the hardware relay) are in wire.h.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing {

// What is done with a rendered document; kNone only beside a failure.
enum class Delivery : std::uint8_t { kNone = 0, kDocument = 1, kPrint = 2 };

// How the caller asked.
struct Intent {
  // The printer a reprint goes to instead of the logged one; ignored
  // elsewhere.
  std::string reprint_printer{};
  // The request arrived with GET or HEAD.
  bool safe = false;
  // The caller wants paper, not the PDF.
  bool print_requested = false;
};

// One document asked for.
struct Request {
  bool existing_label_only = false;
  // The shipping service level, carried unchanged to the renderer.
  std::uint8_t shipping_service = 0;
  std::string order{};
  doctype::Type doc{};
  stations::StationID station{};
  // Empty: the profile's printer.
  std::string printer{};
  // 0: the default.
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index{};
  std::map<std::string, std::string> charges{};
  // When the order's first patient label was produced; zero: not yet set.
  clock::Instant label_produced_at{};
  bool blank = false;

  friend bool operator==(const Request&, const Request&) = default;
};

// One planned print job.
struct Plan {
  std::string device_media{};
  std::string order{};
  doctype::Type doc{};
  std::string printer{};
  // 1..20 once planned.
  std::int64_t copies = 0;
  stations::PaperSize paper = stations::PaperSize::kNone;
  stations::PrintScale scale = stations::PrintScale::kPrinterDefault;
  stations::PrintOrientation orientation = stations::PrintOrientation::kAuto;
  bool blank = false;

  friend bool operator==(const Plan&, const Plan&) = default;
};

struct Document {
  // The file name the caller may show.
  std::string name{};
  // A media type such as "application/pdf".
  std::string format{};
  std::string bytes{};

  friend bool operator==(const Document&, const Document&) = default;
};

// The answer of Do, Send, Reprint and the test print; all zero on failure.
struct Outcome {
  printing::Delivery delivery = printing::Delivery::kNone;
  printing::Plan plan{};
  printing::Document document{};
  // The device reports the job done.
  bool printed = false;
  // The device accepted the job and has not produced it yet.
  bool pending = false;
  // The device recognised the job as a repeat and did not print it again.
  bool deduplicated = false;
  // Nothing reached paper: the pharmacy runs in test mode (no device was
  // asked, nothing is printed), or the device is a simulator (which prints).
  bool simulated = false;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What the device receives.
struct DeviceJob {
  std::string device_media{};
  tenant::ID tenant{};
  std::string printer{};
  std::int64_t copies = 0;
  printing::Document document{};
  stations::PaperSize paper = stations::PaperSize::kNone;
  stations::PrintScale scale = stations::PrintScale::kPrinterDefault;
  stations::PrintOrientation orientation = stations::PrintOrientation::kAuto;
};

// How a device that can tell answers a job.
struct Dispatch {
  bool printed = false;
  bool pending = false;
  bool deduplicated = false;
  // The device is a simulator: it took the job and no paper came out.
  bool simulated = false;

  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};

// One document prepared for a workstation.
struct PreparedDocument {
  printing::Request request{};
  printing::Plan plan{};
  printing::Document document{};
  bool simulated = false;

  friend bool operator==(const PreparedDocument&, const PreparedDocument&) = default;
};

// One print attempt as the service records it.
struct LogEntry {
  std::string order{};
  doctype::Type doc{};
  std::string printer{};
  std::string station{};
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index{};
  std::map<std::string, std::string> charges{};
  clock::Instant label_produced_at{};
  bool ok = false;
  std::string error{};
  // A simulator took the job: nothing reached paper.
  bool simulated = false;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

struct Record {
  std::string id{};
  clock::Instant at{};
  LogEntry entry{};

  // For a patient label its production date (its recording instant when
  // that is unset); the zero instant for every other kind.
  clock::Instant LabelDate() const;

  friend bool operator==(const Record&, const Record&) = default;
};

struct LogQuery {
  std::int64_t limit = 0;
  // Empty: from the start.
  std::string after{};
  bool only_failed = false;
};

struct LogSummary {
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t failed = 0;

  friend bool operator==(const LogSummary&, const LogSummary&) = default;
};

struct LogPage {
  std::vector<Record> records{};
  // Empty: no further page.
  std::string next_cursor{};
  LogSummary summary{};
};

// The print client's answer when the device stays silent past its deadline.
inline const errs::Error kErrDeviceTimeout =
    errs::New("printing: the printer did not answer inside the deadline");
// The order facts source's answer for an order the shop does not know.
inline const errs::Error kErrUnknownOrder =
    errs::New("printing: the shop does not know this order");

// The print-profile entry of a kind: kinds 1 to 5 their own numbers, the
// order confirmation 7; every other kind 0 (only the default applies).
stations::Document StationDocumentOf(doctype::Type doc);
// The first canonical kind, in the kind list's order, whose profile entry
// is doc; 0 when none is.
doctype::Type DocumentTypeOf(stations::Document doc);

}  // namespace kalvento::domain::printing
