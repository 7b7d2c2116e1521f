#pragma once

// The printer bench of one workstation (which printers the installation
// reaches, which printer each document kind goes to) and the legibility of a
// patient label on a paper under a scaling.

#include <optional>
#include <string>
#include <vector>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"

namespace kalvento::domain::printing {

struct PrinterMedia {
  // The printer's media keyword.
  std::string name{};
  double width_mm = 0;
  double height_mm = 0;

  bool IsZero() const { return name.empty() && width_mm == 0 && height_mm == 0; }
  bool HasSize() const { return width_mm > 0 && height_mm > 0; }

  friend bool operator==(const PrinterMedia&, const PrinterMedia&) = default;
};

struct PrinterCapabilities {
  std::vector<PrinterMedia> media{};
  std::string default_media{};
  std::vector<std::string> ready_media{};
  std::vector<std::string> scaling{};

  friend bool operator==(const PrinterCapabilities&, const PrinterCapabilities&) = default;
};

struct PrinterInfo {
  std::optional<PrinterCapabilities> capabilities{};
  std::string name{};
  // The device's default printer.
  bool is_default = false;
  std::string model{};
  // The media currently reported.
  PrinterMedia media{};

  friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

// What the device knows of its printers.
struct Inventory {
  bool configured = false;
  bool reachable = false;
  bool simulated = false;
  // The list is known to be incomplete.
  bool partial = false;
  // A fault code telling why the list is missing or incomplete; empty: none.
  std::string problem{};
  std::vector<PrinterInfo> printers{};

  friend bool operator==(const Inventory&, const Inventory&) = default;
};

struct Assignment {
  doctype::Type doc{};
  // The planned printer; may be empty.
  std::string printer{};
  // The inventory lists that printer, or cannot tell.
  bool known = false;

  friend bool operator==(const Assignment&, const Assignment&) = default;
};

struct StationPrinters {
  stations::StationID station{};
  printing::Inventory inventory{};
  std::vector<Assignment> assignments{};

  friend bool operator==(const StationPrinters&, const StationPrinters&) = default;
};

// How small a document's smallest type is printed.
struct Legibility {
  // The scaling is the printer driver's: no size can be promised.
  bool driver_decides = false;
  double factor = 0;
  double smallest_type_pt = 0;
  bool fits_at_actual_size = false;
  double document_width_mm = 0;
  double document_height_mm = 0;
  double paper_width_mm = 0;
  double paper_height_mm = 0;
  double floor_pt = 0;
  bool legible = false;

  friend bool operator==(const Legibility&, const Legibility&) = default;
};

// The rating of the kind on a paper of the table; none for an unknown or
// unset paper or a kind without design size.
std::optional<Legibility> LegibilityOf(doctype::Type doc, stations::PaperSize paper,
                                       stations::PrintScale scale);
// The same for a paper given in millimetres; none unless both sizes are
// positive and finite.
std::optional<Legibility> LegibilityForDimensions(doctype::Type doc, stations::PrintScale scale,
                                                  double width_mm, double height_mm);

}  // namespace kalvento::domain::printing
