#pragma once

// The closed vocabularies of stations and rooms: rooms, printable document
// kinds, paper sizes, print scale and orientation, the payment, prescription
// and channel words of an order as a room sees it, and the process-lock
// steps. Values are internal numbers; only their wire names travel.

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

// Every Parse function of this component wraps this fault.
inline const errs::Error kErrOutsideVocabulary =
    errs::New("stations: value outside the closed vocabulary");

// 0 is no room: a station may stand in none.
enum class Room : std::uint8_t {
  kNone = 0,
  kOffice = 1,
  kQuickPrint = 2,
  kBatchPrint = 3,
  kFilling = 4,
  kShipping = 5,
  kPickup = 6,
};

// The value 6 is not used.
enum class Document : std::uint8_t {
  kLabel = 1,
  kProtocol = 2,
  kPrescription = 3,
  kInvoice = 4,
  kDhl = 5,
  kOrderConfirmation = 7,
};

// 0 leaves the paper to the printer.
enum class PaperSize : std::uint8_t {
  kNone = 0,
  kA4 = 1,
  kA5 = 2,
  kA6 = 3,
  kA7 = 4,
  kLetter = 5,
  kLabel36x89 = 6,
  kDhl100x150 = 7,
  kDhl104x210 = 8,
  kLabel59x102 = 9,
  kLabel104x159 = 10,
};

enum class PrintScale : std::uint8_t { kPrinterDefault = 0, kNoScale = 1, kFit = 2, kShrink = 3 };

enum class PrintOrientation : std::uint8_t { kAuto = 0, kPortrait = 1, kLandscape = 2 };

// 0 is unknown and has no wire name. "cancelled" is spelt with two l,
// unlike the order status.
enum class PaymentStatus : std::uint8_t {
  kUnknown = 0,
  kOpen = 1,
  kReceived = 2,
  kBilled = 3,
  kPaid = 4,
  kUnpaid = 5,
  kInitiated = 6,
  kCancelled = 7,
};

// 0 is none and has no wire name.
enum class PrescriptionStatus : std::uint8_t { kNone = 0, kOpen = 1, kReceived = 2, kOk = 3 };

// "unbekannt", "abholung" (collected by the customer), "versand" (shipped).
enum class Channel : std::uint8_t { kUnknown = 0, kPickup = 1, kShipping = 2 };

// The wire names; a value without one gives the empty text.
std::string_view String(Room v);
std::string_view String(Document v);
std::string_view String(PaperSize v);
std::string_view String(PrintScale v);
std::string_view String(PrintOrientation v);
std::string_view String(PaymentStatus v);
std::string_view String(PrescriptionStatus v);
std::string_view String(Channel v);

// Exact, case-sensitive matches of the wire names; anything else wraps
// kErrOutsideVocabulary ("%w: room %q" and so on). The empty text parses
// only as paper size 0; "unbekannt" parses as channel 0.
errs::Result<Room> ParseRoom(std::string_view text);
errs::Result<Document> ParseDocument(std::string_view text);
errs::Result<PaperSize> ParsePaperSize(std::string_view text);
errs::Result<PrintScale> ParsePrintScale(std::string_view text);
errs::Result<PrintOrientation> ParsePrintOrientation(std::string_view text);
errs::Result<PaymentStatus> ParsePaymentStatus(std::string_view text);
errs::Result<PrescriptionStatus> ParsePrescriptionStatus(std::string_view text);
errs::Result<Channel> ParseChannel(std::string_view text);

// Whether the value has a table entry: 0 is known for paper, scale and
// orientation, unknown for room and document.
bool Known(Room v);
bool Known(Document v);
bool Known(PaperSize v);
bool Known(PrintScale v);
bool Known(PrintOrientation v);

struct Millimetres {
  double width = 0;
  double height = 0;
  bool ok = false;
};
// Width and height of the paper; not ok for 0 and unknown values.
Millimetres PaperMillimetres(PaperSize v);

// Received, billed or paid.
bool IsSettled(PaymentStatus v);
// Received or ok.
bool IsPresent(PrescriptionStatus v);

// The six document kinds in display order: label, protocol, prescription,
// invoice, order-confirmation, dhl.
std::vector<Document> Documents();

// The steps a process lock may name: "filling", "shipping", "pickup",
// "status", "bulk-status", "cancel", "fulfillment", "assignment".
bool IsProcessStep(std::string_view word);

}  // namespace kalvento::domain::stations
