#include "internal/domain/stations/vocabulary.h"

#include <array>
#include <utility>

namespace kalvento::domain::stations {
namespace {

template <class E>
struct Word {
  E value;
  std::string_view name;
};

constexpr Word<Room> kRooms[] = {
    {Room::kOffice, "office"},          {Room::kQuickPrint, "quick-print"},
    {Room::kBatchPrint, "batch-print"}, {Room::kFilling, "filling"},
    {Room::kShipping, "shipping"},      {Room::kPickup, "pickup"},
};
constexpr Word<Document> kDocuments[] = {
    {Document::kLabel, "label"},
    {Document::kProtocol, "protocol"},
    {Document::kPrescription, "prescription"},
    {Document::kInvoice, "invoice"},
    {Document::kDhl, "dhl"},
    {Document::kOrderConfirmation, "order-confirmation"},
};
constexpr Word<PaperSize> kPapers[] = {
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
};
constexpr Word<PrintScale> kScales[] = {
    {PrintScale::kPrinterDefault, "printerDefault"},
    {PrintScale::kNoScale, "noscale"},
    {PrintScale::kFit, "fit"},
    {PrintScale::kShrink, "shrink"},
};
constexpr Word<PrintOrientation> kOrientations[] = {
    {PrintOrientation::kAuto, "auto"},
    {PrintOrientation::kPortrait, "portrait"},
    {PrintOrientation::kLandscape, "landscape"},
};
constexpr Word<PaymentStatus> kPayments[] = {
    {PaymentStatus::kOpen, "open"},           {PaymentStatus::kReceived, "received"},
    {PaymentStatus::kBilled, "billed"},       {PaymentStatus::kPaid, "paid"},
    {PaymentStatus::kUnpaid, "unpaid"},       {PaymentStatus::kInitiated, "initiated"},
    {PaymentStatus::kCancelled, "cancelled"},
};
constexpr Word<PrescriptionStatus> kPrescriptions[] = {
    {PrescriptionStatus::kOpen, "open"},
    {PrescriptionStatus::kReceived, "received"},
    {PrescriptionStatus::kOk, "ok"},
};
constexpr Word<Channel> kChannels[] = {
    {Channel::kUnknown, "unbekannt"},
    {Channel::kPickup, "abholung"},
    {Channel::kShipping, "versand"},
};

template <class E, std::size_t N>
const Word<E>* Find(const Word<E> (&table)[N], E value) {
  for (const Word<E>& w : table) {
    if (w.value == value) return &w;
  }
  return nullptr;
}

template <class E, std::size_t N>
std::string_view NameOf(const Word<E> (&table)[N], E value) {
  const Word<E>* w = Find(table, value);
  return w == nullptr ? std::string_view() : w->name;
}

template <class E, std::size_t N>
errs::Result<E> Parse(const Word<E> (&table)[N], std::string_view text, std::string_view what) {
  for (const Word<E>& w : table) {
    if (w.name == text) return w.value;
  }
  return errs::Fail(errs::Errorf("%w: %s %q", kErrOutsideVocabulary, what, text));
}

}  // namespace

std::string_view String(Room v) { return NameOf(kRooms, v); }
std::string_view String(Document v) { return NameOf(kDocuments, v); }
std::string_view String(PaperSize v) { return NameOf(kPapers, v); }
std::string_view String(PrintScale v) { return NameOf(kScales, v); }
std::string_view String(PrintOrientation v) { return NameOf(kOrientations, v); }
std::string_view String(PaymentStatus v) { return NameOf(kPayments, v); }
std::string_view String(PrescriptionStatus v) { return NameOf(kPrescriptions, v); }
std::string_view String(Channel v) { return NameOf(kChannels, v); }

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

bool Known(Room v) { return Find(kRooms, v) != nullptr; }
bool Known(Document v) { return Find(kDocuments, v) != nullptr; }
bool Known(PaperSize v) { return Find(kPapers, v) != nullptr; }
bool Known(PrintScale v) { return Find(kScales, v) != nullptr; }
bool Known(PrintOrientation v) { return Find(kOrientations, v) != nullptr; }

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
    case PaperSize::kLabel59x102:
      return {58.76, 101.6, true};
    case PaperSize::kLabel104x159:
      return {104.39, 159.43, true};
    default:
      return {};
  }
}

bool IsSettled(PaymentStatus v) {
  return v == PaymentStatus::kReceived || v == PaymentStatus::kBilled || v == PaymentStatus::kPaid;
}

bool IsPresent(PrescriptionStatus v) {
  return v == PrescriptionStatus::kReceived || v == PrescriptionStatus::kOk;
}

std::vector<Document> Documents() {
  return {Document::kLabel,   Document::kProtocol,          Document::kPrescription,
          Document::kInvoice, Document::kOrderConfirmation, Document::kDhl};
}

bool IsProcessStep(std::string_view word) {
  constexpr std::array<std::string_view, 8> kSteps = {"filling",     "shipping",    "pickup",
                                                      "status",      "bulk-status", "cancel",
                                                      "fulfillment", "assignment"};
  for (std::string_view s : kSteps) {
    if (s == word) return true;
  }
  return false;
}

}  // namespace kalvento::domain::stations
