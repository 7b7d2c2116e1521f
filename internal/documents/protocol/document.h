#pragma once

// The working state of one protocol: the record and the options resolved
// into what is printed (effective items, wording, packaging, signature,
// zone), and the value helpers the drawing steps print.

#include <optional>
#include <string>
#include <vector>

#include "internal/documents/protocol/protocol.h"
#include "internal/documents/protocol/sheet.h"

namespace kalvento::documents::protocol::internal {

// Sixteen underscores: a field for handwriting on the blank form.
inline constexpr std::string_view kPlaceholder = "________________";
inline constexpr std::string_view kMissingMass = "____________ g";
// A position of a weighed filling that was filed without its weight.
inline constexpr std::string_view kNotWeighed = "nicht gewogen";
// Where the release fields would wait for a signature.
inline constexpr std::string_view kReleaseBlocked = "gesperrt";

struct Document {
  Sheet sheet;                      // the page being drawn
  std::vector<Sheet> full_pages{};  // the pages before it
  bool sample = false;
  bool demo = false;
  protocol::Record record;
  std::vector<Item> items;
  config::protocoltemplates::ProductionTemplate wording;
  std::optional<protocol::Signature> signature;
  page::Pharmacy pharmacy;
  std::string responsible;
  std::string instruction_number;
  std::string packaging;
  bool blank = false;
  // A mass lay outside its tolerance: nothing vouches for the filling and
  // its release is blocked.
  bool out_of_tolerance = false;
  clock::Instant now{};
  const date::time_zone* zone = nullptr;

  // The display date of an ISO text in the zone ("–" for an empty text).
  std::string Date(std::string_view text) const;
  std::string UseByText() const;
  std::string CompoundingNumber() const;
  std::string ReleaseDate() const;
  std::string ReleasedBy() const;
  std::string ActualText(const std::optional<Mass>& weighed) const;
  // "+1,00 g (± 0,20 g)": the deviation and the band either way.
  static std::string DeviationText(const ToleranceCheck& check);
  // The same with its verdict: "… – außerhalb der Toleranz".
  static std::string CheckText(const ToleranceCheck& check);
  std::string SignatureLabel() const;
  std::string Footnote() const;
  std::string BlankOr(std::string value) const;
  // A fresh sheet with the page's watermarks.
  Sheet NewSheet() const;
};

Document NewDocument(const Record& record, const Options& options);

std::string UnitCountText(const std::optional<std::int64_t>& count);
Record SampleRecord(clock::Instant now);
// UTC with milliseconds ("2026-01-13T09:30:00.000Z"); "" for the zero instant.
std::string IsoTimestamp(clock::Instant t);

}  // namespace kalvento::documents::protocol::internal
