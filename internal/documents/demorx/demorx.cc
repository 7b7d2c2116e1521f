#include "internal/documents/demorx/demorx.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::demorx {
namespace {

constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr double kMaxGrams = 1000;

// One table line, every text ready to print.
struct Row {
  std::string name;
  std::string kind;
  std::string amount;
};

// The texts every page of one sheet shows.
struct Header {
  std::string reference;
  std::string patient;
  std::string source;
  std::string date;
};

bool BecomesBlank(char32_t c) {
  if (c <= 31 || (c >= 127 && c <= 159) || c == 0x2028 || c == 0x2029) return true;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// Runs of blanks (space and no-break space) as one space, none at either end.
std::string CollapseSpaces(std::string_view text) {
  std::string out;
  bool blank_pending = false;
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    const std::string_view piece = text.substr(0, r.size);
    text.remove_prefix(r.size);
    if (r.value == U' ' || r.value == 0xA0) {
      blank_pending = true;
      continue;
    }
    if (blank_pending && !out.empty()) out += ' ';
    blank_pending = false;
    out += piece;
  }
  return out;
}

std::string PatientName(std::string_view first, std::string_view last) {
  std::string name = PrintableText(first, 60, "");
  const std::string family = PrintableText(last, 60, "");
  if (!name.empty() && !family.empty()) name += ' ';
  name += family;
  return name.empty() ? "Fiktive Demo-Person" : name;
}

// ASCII digits with at most one decimal point or comma, with digits after
// it ("2", "2,5", ",5"; not "2." or "2.5.1").
bool IsDecimalText(std::string_view text) {
  auto digits = [&text](std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  const std::size_t whole_end = digits(0);
  if (whole_end == text.size()) return whole_end > 0;
  if (text[whole_end] != '.' && text[whole_end] != ',') return false;
  const std::size_t fraction_end = digits(whole_end + 1);
  return fraction_end == text.size() && fraction_end > whole_end + 1;
}

std::optional<double> AmountNumber(const Amount& amount) {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::string>) {
          const std::string_view trimmed = textfold::TrimSpace(v);
          if (!IsDecimalText(trimmed)) return std::nullopt;
          std::string number = "0" + std::string(trimmed);
          if (const auto comma = number.find(','); comma != std::string::npos) number[comma] = '.';
          double out = 0;
          const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
          if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
          return out;
        } else {
          return static_cast<double>(v);
        }
      },
      amount);
}

std::vector<Row> SanitizedRows(std::span<const Item> items) {
  std::vector<Row> rows;
  for (const Item& item : items.first(std::min(items.size(), kMaxItems))) {
    rows.push_back({PrintableText(item.name, 120, "Nicht bezeichnete Demo-Position"),
                    PrintableText(item.type, 32, "Demo-Artikel"), DisplayAmount(item.amount)});
  }
  if (rows.empty()) rows.push_back({"Keine Demo-Position hinterlegt", "Demo-Artikel", "-"});
  return rows;
}

// A line of the given grey; the text object stays open afterwards.
std::string Rule(double x1, double y1, double x2, double y2, double grey) {
  using pdfwriter::Coord;
  return format::Sprintf("ET %s %s %s RG %s %s m %s %s l S 0 0 0 RG BT", Coord(grey), Coord(grey),
                         Coord(grey), Coord(x1), Coord(y1), Coord(x2), Coord(y2));
}

// A filled rectangle of the given grey; the text object stays open
// afterwards.
std::string Fill(double x, double y, double width, double height, double grey) {
  using pdfwriter::Coord;
  return format::Sprintf("ET %s %s %s rg %s %s %s %s re f 0 0 0 rg BT", Coord(grey), Coord(grey),
                         Coord(grey), Coord(x), Coord(y), Coord(width), Coord(height));
}

std::string Stream(const Header& header, std::span<const Row> rows, std::size_t page,
                   std::size_t pages) {
  page::Builder b = page::Builder::New(false);
  b.Op(page::DemoWatermarkOperationAt(82, 118, 270));
  b.Op(Fill(36, 774, 523, 38, 0.94));
  b.Op("ET 0.68 0 0 rg BT");
  b.Txt("MUSTER / DEMO - kein echtes Rezept", "F1", 48, 790, 16);
  b.Op("ET 0 0 0 rg BT");
  b.Txt("Demonstrationsdokument für Softwaretests", "F1", 48, 754, 15);
  b.Txt("Nicht zur Verordnung, Abgabe, Abrechnung oder medizinischen Verwendung.", "F2", 48, 737,
        9);
  b.Op(Rule(48, 724, 547, 724, 0.45));
  b.Txt("Fiktive Person", "F1", 48, 700, 9);
  b.Txt(header.patient, "F2", 48, 684, 11);
  b.Txt("Demo-Referenz", "F1", 318, 700, 9);
  b.Txt(header.reference, "F2", 318, 684, 11);
  b.Txt("Fiktive Quelle", "F1", 48, 652, 9);
  b.Txt(header.source, "F2", 48, 636, 11);
  b.Txt("Demo-Datum", "F1", 318, 652, 9);
  b.Txt(header.date, "F2", 318, 636, 11);
  b.Op(Fill(48, 592, 499, 25, 0.91));
  b.Txt("Demo-Position", "F1", 58, 600, 10);
  b.Txt("Art", "F1", 390, 600, 10);
  b.Txt("Menge", "F1", 490, 600, 10);
  double y = 568;
  for (const Row& row : rows) {
    const std::vector<std::string> lines = page::WrapDemoPrescription(row.name);
    b.Txt(lines.empty() ? "-" : lines[0], "F2", 58, y, 10);
    if (lines.size() > 1) b.Txt(lines[1], "F2", 58, y - 13, 9);
    b.Txt(row.kind, "F2", 390, y, 9);
    b.Txt(row.amount, "F2", 490, y, 9);
    b.Op(Rule(48, y - 22, 547, y - 22, 0.84));
    y -= 50;
  }
  b.Op(Rule(48, 70, 547, 70, 0.7));
  b.Txt("Ausschließlich synthetische Trainingsdaten.", "F1", 48, 52, 9);
  b.Txt(format::Sprintf("Seite %d/%d", page, pages), "F2", 486, 52, 9);

  std::string text = "BT\n";
  const std::vector<std::string> ops = b.Ops();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) text += '\n';
    text += ops[i];
  }
  text += "\nET";
  return pdfwriter::EncodeLatin1(text);
}

}  // namespace

std::string PrintableText(std::string_view text, std::size_t limit, std::string_view fallback) {
  std::string euros;
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find("\u20AC", at);
    euros += text.substr(at, found - at);
    if (found == std::string_view::npos) break;
    euros += " EUR ";
    at = found + std::string_view("\u20AC").size();
  }
  std::string kept;
  std::string_view rest = euros;
  for (std::size_t n = 0; n < limit && !rest.empty(); ++n) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    rest.remove_prefix(r.size);
    if (BecomesBlank(r.value)) {
      kept += ' ';
    } else if (r.value < 256) {
      utf8::AppendRune(kept, r.value);
    } else {
      kept += '?';
    }
  }
  std::string out = CollapseSpaces(kept);
  return out.empty() ? std::string(fallback) : out;
}

std::string DisplayAmount(const Amount& amount) {
  const std::optional<double> grams = AmountNumber(amount);
  if (!grams || !std::isfinite(*grams) || *grams <= 0 || *grams > kMaxGrams) return "-";
  std::string shown = pdfwriter::Fixed(2, *grams);
  if (const auto point = shown.find('.'); point != std::string::npos) shown[point] = ',';
  return shown + " g";
}

std::string DisplayDate(std::string_view text, const date::time_zone* zone) {
  const std::optional<pdfwriter::ZonedTime> parsed = pdfwriter::ParseDateIn(text, zone);
  if (!parsed) return "-";
  // A bare date names a day, not an instant: it prints as that day in every
  // zone. A time names an instant, printed on the pharmacy's calendar.
  if (text.find('T') == std::string_view::npos) return pdfwriter::FormatDateOf(*parsed);
  return pdfwriter::FormatDateOf({parsed->instant, pdfwriter::Zone::Named(zone)});
}

errs::Result<std::string> Generate(const PrescriptionInput& input, const date::time_zone* zone) {
  if (zone == nullptr) return errs::Fail(kErrNoZone);
  const std::vector<Row> rows = SanitizedRows(input.items);
  const Header header{
      PrintableText(input.order_reference, 80, "DEMO-OHNE-REFERENZ"),
      PatientName(input.patient_first_name, input.patient_last_name),
      PrintableText(input.source_name, 100, "Fiktive Demo-Quelle"),
      DisplayDate(input.date, zone),
  };
  const std::size_t count = (rows.size() + kRowsPerPage - 1) / kRowsPerPage;
  std::vector<pdfwriter::Page> pages;
  for (std::size_t k = 0; k < count; ++k) {
    const std::span<const Row> sheet = std::span<const Row>(rows).subspan(
        k * kRowsPerPage, std::min(kRowsPerPage, rows.size() - k * kRowsPerPage));
    pages.push_back({kPageWidth, kPageHeight, Stream(header, sheet, k + 1, count)});
  }
  return pdfwriter::AssemblePages(pages);
}

}  // namespace kalvento::documents::demorx
