/*
 * Maps the enum values of stations and rooms to their wire names and back through one constant
 * table per enum. String, Parse and Known read the same tables, so an entry added or changed there
 * reaches all of them at once. The paper dimensions, the document order and the process steps are
 * lists of their own and need their own change.
 */
#include "internal/domain/stations/vocabulary.h"

#include <array>
#include <optional>
#include <utility>

#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::domain::stations {
namespace {

// kNone is listed but unnamed: it has no wire name, and Known answers false for it. Code that
// accepts no room must allow for it separately, as CheckRoom does.
constexpr auto kRooms = enumtable::Of<Room>({
    {Room::kNone, enumtable::kUnnamed},
    {Room::kOffice, "office"},
    {Room::kQuickPrint, "quick-print"},
    {Room::kBatchPrint, "batch-print"},
    {Room::kFilling, "filling"},
    {Room::kShipping, "shipping"},
    {Room::kPickup, "pickup"},
});
constexpr auto kDocuments = enumtable::Of<Document>({
    {Document::kLabel, "label"},
    {Document::kProtocol, "protocol"},
    {Document::kPrescription, "prescription"},
    {Document::kInvoice, "invoice"},
    {Document::kDhl, "dhl"},
    {Document::kOrderConfirmation, "order-confirmation"},
});
// kNone has the empty text as a real name, unlike kUnnamed, so it is Known and the empty text
// parses to it.
constexpr auto kPapers = enumtable::Of<PaperSize>({
    {PaperSize::kNone, ""},
    {PaperSize::kA4, "A4"},
    {PaperSize::kA5, "A5"},
    {PaperSize::kA6, "A6"},
    {PaperSize::kA7, "A7"},
    {PaperSize::kLetter, "Letter"},
    {PaperSize::kLabel36x89, "label36x89"},
    {PaperSize::kDhl100x150, "dhl100x150"},
    {PaperSize::kDhl104x210, "dhl104x210"},
    {PaperSize::kLabel59x102, "label59x102"},
    {PaperSize::kLabel104x159, "label104x159"},
});
constexpr auto kScales = enumtable::Of<PrintScale>({
    {PrintScale::kPrinterDefault, "printerDefault"},
    {PrintScale::kNoScale, "noscale"},
    {PrintScale::kFit, "fit"},
    {PrintScale::kShrink, "shrink"},
});
constexpr auto kOrientations = enumtable::Of<PrintOrientation>({
    {PrintOrientation::kAuto, "auto"},
    {PrintOrientation::kPortrait, "portrait"},
    {PrintOrientation::kLandscape, "landscape"},
});
constexpr auto kPayments = enumtable::Of<PaymentStatus>({
    {PaymentStatus::kUnknown, enumtable::kUnnamed},
    {PaymentStatus::kOpen, "open"},
    {PaymentStatus::kReceived, "received"},
    {PaymentStatus::kBilled, "billed"},
    {PaymentStatus::kPaid, "paid"},
    {PaymentStatus::kUnpaid, "unpaid"},
    {PaymentStatus::kInitiated, "initiated"},
    {PaymentStatus::kCancelled, "cancelled"},
});
constexpr auto kPrescriptions = enumtable::Of<PrescriptionStatus>({
    {PrescriptionStatus::kNone, enumtable::kUnnamed},
    {PrescriptionStatus::kOpen, "open"},
    {PrescriptionStatus::kReceived, "received"},
    {PrescriptionStatus::kOk, "ok"},
});
constexpr auto kChannels = enumtable::Of<Channel>({
    {Channel::kUnknown, "unbekannt"},
    {Channel::kPickup, "abholung"},
    {Channel::kShipping, "versand"},
});

template <class E, std::size_t N>
errs::Result<E> Parse(const enumtable::Table<E, N>& table, std::string_view text,
                      std::string_view what) {
  // The optional is tested, not the value in it: a hit on an entry numbered 0, such as
  // kPrinterDefault, is a success.
  if (std::optional<E> v = table.Parse(text)) return *v;
  // Wrapping with %w lets callers test for kErrOutsideVocabulary whatever the vocabulary; what and
  // text only fill the message.
  return errs::Fail(errs::Errorf("%w: %s %q", kErrOutsideVocabulary, what, text));
}

}  // namespace

std::string_view String(Room v) { return kRooms.Name(v); }
std::string_view String(Document v) { return kDocuments.Name(v); }
std::string_view String(PaperSize v) { return kPapers.Name(v); }
std::string_view String(PrintScale v) { return kScales.Name(v); }
std::string_view String(PrintOrientation v) { return kOrientations.Name(v); }
std::string_view String(PaymentStatus v) { return kPayments.Name(v); }
std::string_view String(PrescriptionStatus v) { return kPrescriptions.Name(v); }
std::string_view String(Channel v) { return kChannels.Name(v); }

errs::Result<Room> ParseRoom(std::string_view text) { return Parse(kRooms, text, "room"); }
errs::Result<Document> ParseDocument(std::string_view text) {
  return Parse(kDocuments, text, "document");
}
errs::Result<PaperSize> ParsePaperSize(std::string_view text) {
  return Parse(kPapers, text, "paper size");
}
errs::Result<PrintScale> ParsePrintScale(std::string_view text) {
  return Parse(kScales, text, "print scale");
}
errs::Result<PrintOrientation> ParsePrintOrientation(std::string_view text) {
  return Parse(kOrientations, text, "print orientation");
}
errs::Result<PaymentStatus> ParsePaymentStatus(std::string_view text) {
  return Parse(kPayments, text, "payment status");
}
errs::Result<PrescriptionStatus> ParsePrescriptionStatus(std::string_view text) {
  return Parse(kPrescriptions, text, "prescription status");
}
errs::Result<Channel> ParseChannel(std::string_view text) {
  return Parse(kChannels, text, "channel");
}

bool Known(Room v) { return kRooms.Named(v); }
bool Known(Document v) { return kDocuments.Named(v); }
bool Known(PaperSize v) { return kPapers.Named(v); }
bool Known(PrintScale v) { return kScales.Named(v); }
bool Known(PrintOrientation v) { return kOrientations.Named(v); }

// Has no default, so a compiler that checks enum switches can point out a size added without a
// case.
Millimetres PaperMillimetres(PaperSize v) {
  switch (v) {
    case PaperSize::kA4:
      return {210, 297, true};
    case PaperSize::kA5:
      return {148, 210, true};
    case PaperSize::kA6:
      return {105, 148, true};
    case PaperSize::kA7:
      return {74, 105, true};
    case PaperSize::kLetter:
      return {215.9, 279.4, true};
    case PaperSize::kLabel36x89:
      return {36, 89, true};
    case PaperSize::kDhl100x150:
      return {100, 150, true};
    case PaperSize::kDhl104x210:
      return {104, 210, true};
    // The sizes are finer than the name, which rounds 58.76 x 101.6 to 59 x 102. The same goes for
    // kLabel104x159, so dimensions can't be derived from the names.
    case PaperSize::kLabel59x102:
      return {58.76, 101.6, true};
    case PaperSize::kLabel104x159:
      return {104.39, 159.43, true};
    case PaperSize::kNone:
      break;
  }
  // kNone and values outside the enum both end here, with zero sizes and ok false; callers must
  // look at ok before they use the numbers.
  return {};
}

// kBilled counts as settled although kPaid is a separate value; kOpen, kUnpaid, kInitiated,
// kCancelled and kUnknown don't.
bool IsSettled(PaymentStatus v) {
  return v == PaymentStatus::kReceived || v == PaymentStatus::kBilled || v == PaymentStatus::kPaid;
}

// kOpen is not enough: a prescription still open counts as absent, just like kNone.
bool IsPresent(PrescriptionStatus v) {
  return v == PrescriptionStatus::kReceived || v == PrescriptionStatus::kOk;
}

// The order isn't that of the numbers: kOrderConfirmation (7) stands before kDhl (5). A new kind
// must be added here as well as to kDocuments, or it parses but is missing from this list.
std::vector<Document> Documents() {
  return {Document::kLabel,   Document::kProtocol,          Document::kPrescription,
          Document::kInvoice, Document::kOrderConfirmation, Document::kDhl};
}

bool IsProcessStep(std::string_view word) {
  // The size must match the list: with a larger number the spare entries would be empty, and the
  // empty word would then pass as a step.
  constexpr std::array<std::string_view, 8> kSteps = {"filling",     "shipping",    "pickup",
                                                      "status",      "bulk-status", "cancel",
                                                      "fulfillment", "assignment"};
  for (std::string_view s : kSteps) {
    if (s == word) return true;
  }
  return false;
}

}  // namespace kalvento::domain::stations
