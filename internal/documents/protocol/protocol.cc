/*
 * Lays out one protocol as PDF pages, from the head down to the signature. Generate resolves
 * record and options into a Document, Draw runs the parts in order, and the finished sheets become
 * one content stream per page. Positions are PDF points measured from the bottom left, so y
 * shrinks as content grows, and a part hands the y it reached to the next one. Drawing goes to
 * d.sheet; when space runs out, NewPage moves that sheet into full_pages and puts a fresh one in
 * its place, so the y from before a break no longer counts.
 */
#include "internal/documents/protocol/protocol.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/metrics.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/protocol/document.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::protocol {
namespace {

using grams::Format;
using internal::Document;

// The left column puts labels at 50 and values from 162 to 293 (162 + 131), 12 points short of the
// right column at 305. The right column is 240 wide, up to 545, which is the width its paragraphs
// are wrapped to.
constexpr double kLabelX = 50;
constexpr double kValueX = 162;
constexpr double kValueWidth = 131;
constexpr double kRightX = 305;
constexpr double kRightValueX = 417;
constexpr double kRightEdge = 545;
// Content ends this high: the footnotes below reach up to 45.
constexpr double kContentBottom = 50;
// Where a continuation page's content starts, under its short head.
constexpr double kContinuedTop = 748;

// Printed only while no mass is out of tolerance. NoticesAndReleaseHeight measures these same
// constants, so a reworded sentence changes the reserved room along with it.
constexpr std::string_view kOrganoleptic =
    "Das Abgabegefäß ist korrekt befüllt, verschlossen und gekennzeichnet.";
constexpr std::string_view kAnalytic =
    "Von einer analytischen Prüfung kann abgesehen werden, da die Qualität des "
    "Rezepturarzneimittels durch das Herstellverfahren und das Ergebnis der organoleptischen "
    "Prüfung des Endprodukts gewährleistet ist.";
// What stands in their place when a mass lay outside its tolerance: the
// protocol vouches for nothing it cannot, and says why.
constexpr std::string_view kOrganolepticRefused =
    "Nicht bestätigt: Einwaage außerhalb der Toleranz.";
constexpr std::string_view kAnalyticRefused =
    "Die Qualität ist nicht gewährleistet: nicht zur Abgabe, bis eine neue Wägung innerhalb der "
    "Toleranz diese ersetzt.";
constexpr std::string_view kReleaseBlockedText =
    "Freigabe gesperrt: Einwaage außerhalb der Toleranz, keine Freigabe möglich.";
constexpr std::string_view kReleaseText =
    "Das hergestellte Arzneimittel entspricht dem angeforderten Rezepturarzneimittel; die "
    "Qualität ist durch das Herstellverfahren und das Ergebnis der organoleptischen Prüfung "
    "gewährleistet.";

std::string OrDash(const std::string& s) { return s.empty() ? "–" : s; }

// With both parts missing this yields an empty text, which Head takes as the sign to print no town
// line.
std::string TownLine(const page::Pharmacy& p) {
  if (p.zip.empty()) return p.city;
  if (p.city.empty()) return p.zip;
  return p.zip + "  " + p.city;
}

// Trimming removes the joining space when one name is missing: "" and "Muster" give " Muster",
// then "Muster". If nothing but spaces remains, the dash is returned before substr could be given
// npos.
std::string PatientName(const Record& r) {
  std::string name = r.first_name + " " + r.last_name;
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "–";
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

bool IsExtract(const Item& item) { return item.kind == domain::weighing::Kind::kExtract; }

// The row of part one that names the starting materials: one by its name,
// several by their number of each kind ("2 Blüten", "1 Blüte, 1 Extrakt").
std::pair<std::string, std::string> StartingMaterials(const std::vector<Item>& items) {
  if (items.size() == 1) {
    const Item& item = items.front();
    return {IsExtract(item) ? "Name des Extrakts" : "Name der Cannabisblüte", OrDash(item.name)};
  }
  // Flowers are whatever is not an extract, so an unknown kind is counted too and both numbers add
  // up to the list's size.
  const auto extracts =
      static_cast<std::int64_t>(std::count_if(items.begin(), items.end(), IsExtract));
  const auto flowers = static_cast<std::int64_t>(items.size()) - extracts;
  auto counted = [](std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  const std::string flower_count = counted(flowers, "Blüte", "Blüten");
  const std::string extract_count = counted(extracts, "Extrakt", "Extrakte");
  if (extracts == 0) return {"Cannabisblüten", flower_count + " – siehe Teil 4"};
  if (flowers == 0) return {"Cannabisextrakte", extract_count + " – siehe Teil 4"};
  return {"Ausgangsstoffe", flower_count + ", " + extract_count + " – siehe Teil 4"};
}

void Title(Document& d, std::string_view text, double x, double y) {
  d.sheet.Txt(text, "F1", x, y, 10.5);
}

void Head(Document& d) {
  auto& s = d.sheet;
  s.Txt(d.pharmacy.name.empty() ? "Apotheke" : d.pharmacy.name, "F2", 50, 794, 9);
  const bool street = !d.pharmacy.street.empty();
  // Without a street the town moves up from 772 to 783 and leaves no gap under the name.
  if (street) s.Txt(d.pharmacy.street, "F2", 50, 783, 8.5);
  const std::string town = TownLine(d.pharmacy);
  if (!town.empty()) s.Txt(town, "F2", 50, street ? 772 : 783, 8.5);
  s.Txt("ABFÜLLPROTOKOLL", "F1", 50, 746, 17);
  s.Txt("Vereinfachtes Abfüllprotokoll", "F2", kRightX, 749, 9);
  s.Txt("gemäß § 7 Abs. 1c ApBetrO", "F2", kRightX, 738, 9);
  s.Txt(format::Sprintf("Bestell-Nr.: %s   ·   erstellt am %s", OrDash(d.record.order_number),
                        d.Date(d.record.recorded_at)),
        "F2", 50, 730, 8);
  if (d.out_of_tolerance)
    s.Txt("AUSSERHALB DER TOLERANZ – FREIGABE GESPERRT", "F1", kRightX, 726, 8);
  s.Line(50, 722, kRightEdge, 722, 0);
}

// Both lines stand below kContentBottom, so content placed through Room cannot touch them. NewPage
// calls this for a page it closes and Draw for the last one, which gives every sheet its footnotes
// once.
void Footnotes(Document& d) {
  d.sheet.GrayTxt(d.Footnote(), "F2", 50, 40, 7);
  d.sheet.GrayTxt("Kalvento Tarn — Abfüllprotokoll", "F2", 50, 31, 7);
}

// Ends the page and starts the next with a short head; the y its content
// starts at.
double NewPage(Document& d) {
  // The footnotes must come before the move, since they draw on d.sheet. The assignment below
  // refills the same member, so a reference to d.sheet held by a caller stays valid and now means
  // the new page.
  Footnotes(d);
  d.full_pages.push_back(std::move(d.sheet));
  d.sheet = d.NewSheet();
  auto& s = d.sheet;
  s.Txt(d.pharmacy.name.empty() ? "Apotheke" : d.pharmacy.name, "F2", 50, 794, 9);
  s.Txt("ABFÜLLPROTOKOLL (Fortsetzung)", "F1", 50, 774, 12);
  s.Txt("Bestell-Nr.: " + OrDash(d.record.order_number), "F2", kRightX, 776, 8);
  s.Line(50, 766, kRightEdge, 766, 0);
  return kContinuedTop;
}

// y, or the top of a new page when what follows down to `needed` below y
// would reach into the footnotes.
double Room(Document& d, double y, double needed) {
  // `needed` is the distance from y to the lowest mark of the block, not to the next row. With y =
  // 70 and 19 needed the block ends at 51 and stays; with y = 68 it would end at 49, so it starts
  // at 748 on a new page. Ending exactly at 50 still fits.
  return y - needed < kContentBottom ? NewPage(d) : y;
}

// A value in a column from x to the right edge: on one line at 9 points
// when it fits, else on two, as small as 7 points.
void FittedValue(Document& d, std::string_view value, double x, double y) {
  const page::FittedLines fitted = page::FitLines(value, "F2", 9, kRightEdge - x, 2, 7);
  for (std::size_t i = 0; i < fitted.lines.size(); ++i) {
    d.sheet.Txt(fitted.lines[i], "F2", x, y - 10 * static_cast<double>(i), fitted.size);
  }
}

double PartOne(Document& d) {
  auto& s = d.sheet;
  double y = 684;
  auto row = [&](std::string_view label, std::string_view value) {
    y = s.KvWrapped(label, value, kLabelX, kValueX, y, kValueWidth);
  };
  row("Name der Patient:in", PatientName(d.record));
  row("Name der Ärzt:in", "Ärzt:in siehe ärztliche Verordnung");
  row("Darreichungsform", "pflanzliche Droge");
  row("Applikationsart", "inhalativ");
  row("Soll-Einwaage (gesamt)", Format(d.record.expected_grams) + " g");
  const auto [label, value] = StartingMaterials(d.items);
  row(label, value);
  return y;
}

void PartTwo(Document& d) {
  d.sheet.Para(
      "Die Rezeptur wurde hinsichtlich Therapiekonzept, Art und Dauer der Anwendung sowie "
      "Dosierung patientenindividuell unter Berücksichtigung des Alters überprüft und für "
      "geeignet befunden.",
      kRightX, 684, 9, 240);
}

// Where part four's title stands: under the longer of the two paragraphs,
// so that a long wording never runs into part four and a short one leaves
// the page room for the notices and the release.
double PartThree(Document& d, double end_of_one) {
  // Part three must also clear part two, whose end is not returned: 636 is 48 below its first
  // line, four lines at 12 points. Part one ending at 559 puts the title at 545; had it ended at
  // 640, the title would stand at 622.
  const double y3 = std::min(end_of_one, 636.0) - 14;
  Title(d, "TEIL 3: HERSTELLUNGSANWEISUNG — NR.: " + OrDash(d.instruction_number), kLabelX, y3);
  const double left = d.sheet.Para(d.wording.production_instruction, kLabelX, y3 - 16, 8.5, 239);
  const double right = d.sheet.Para(d.wording.workplace, kRightX, y3 - 16, 8.5, 240);
  // The smaller y is the lower one, hence the longer paragraph. Four lines from 529 end at 483,
  // which puts part four's title at 469.
  return std::min(left, right) - 14;
}

double FlowerBlock(Document& d, std::size_t i, const Item& item, double y) {
  const auto names = page::WrapProtocolColumn(OrDash(item.name), kValueWidth, 9);
  std::string detail =
      format::Sprintf("Charge %s · Soll %s g / Ist %s", OrDash(item.batch_number),
                      Format(item.expected_grams), d.ActualText(item.weighed_grams));
  // A position outside its band says by how much; one within it reads as
  // it always did, so that a filling of many positions keeps to its page.
  if (item.check && item.check->exceeded) {
    detail += " · Abweichung " + Document::DeviationText(*item.check) + ", außerhalb der Toleranz";
  }
  // Wrapped only once the deviation is appended, so that its extra lines count in the height
  // below. The sizes 9 and 8.5 must match those used for drawing.
  const auto details = page::WrapProtocolColumn(detail, kValueWidth, 8.5);
  // Asks for the whole block at once, so it never splits across pages. One name line and two
  // detail lines need 11 * 2 + 8 = 30: the last baseline is 22 below y and the rule 28 below. From
  // y = 451 the lines stand at 451, 440 and 429, and the next block starts at 412.
  y = Room(d, y, 11 * static_cast<double>(names.size() + details.size() - 1) + 8);
  auto& s = d.sheet;
  s.Txt(format::Sprintf("%d. Ausgangsstoff", i + 1), "F1", kLabelX, y, 8.5);
  double last = y;
  for (std::size_t n = 0; n < names.size(); ++n) {
    last = y - 11 * static_cast<double>(n);
    s.Txt(names[n], "F2", kValueX, last, 9);
  }
  const double first = last - 11;
  for (std::size_t n = 0; n < details.size(); ++n) {
    last = first - 11 * static_cast<double>(n);
    s.Txt(details[n], "F1", kValueX, last, 8.5);
  }
  s.Line(kLabelX, last - 6, kRightX, last - 6, 0.8);
  return last - 17;
}

double PartFourLeft(Document& d, double y) {
  const Record& r = d.record;
  // A row takes 19 points and draws its rule 6 below its baseline.
  const auto row = [&](std::string_view label, std::string_view value, bool bold) {
    // Room is asked for the rule under the row, not for the full step of 19, so a last row at y =
    // 58 still fits while one at 57 moves on. y is captured by reference, so rows after a break
    // continue on the new page.
    y = Room(d, y, 8);
    y = d.sheet.Kv(label, value, bold, kLabelX, kValueX, y);
  };
  const auto checked = [&](std::string_view label, const ToleranceCheck& check) {
    y = Room(d, y, 19);
    y = d.sheet.KvWrapped(label, Document::CheckText(check), kLabelX, kValueX, y, kValueWidth);
  };
  if (d.items.size() == 1) {
    auto& s = d.sheet;
    const Item& item = d.items.front();
    y = s.KvWrapped("Ausgangsstoff", OrDash(item.name), kLabelX, kValueX, y, kValueWidth);
    row("Charge / interne Prüf-Nr.", OrDash(item.batch_number), false);
    row("Soll-Einwaage", Format(r.expected_grams) + " g", false);
    row("Ist-Einwaage", d.ActualText(r.weighed_grams), true);
    // The item's own check takes precedence; with a single item the check of the total describes
    // the same filling and stands in when the item has none.
    const std::optional<ToleranceCheck>& check = item.check ? item.check : r.check;
    if (check) checked("Abweichung", *check);
  } else {
    for (std::size_t i = 0; i < d.items.size(); ++i) y = FlowerBlock(d, i, d.items[i], y);
    row("Ist-Einwaage (gesamt)", d.ActualText(r.weighed_grams), true);
    // The total's row states the deviation without a verdict and turns bold when it is exceeded.
    if (r.check) row("Abweichung (gesamt)", Document::DeviationText(*r.check), r.check->exceeded);
  }
  row("Packmittel (PM)", d.packaging, false);
  row("interne Prüf-Nr. PM", OrDash(r.packaging_inspection_number), false);
  row("Stückzahl PM", internal::UnitCountText(r.packaging_unit_count), false);
  if (!r.boveda.empty()) row("Boveda", r.boveda, false);
  return y;
}

// Never asks for room: all of it lands on the sheet that is current when it is called. The
// returned y is where the directions for use end.
double PartFourRight(Document& d, double y) {
  auto& s = d.sheet;
  s.Txt("Herstellungsschritte", "F1", kRightX, y, 8.5);
  const double p = s.Para(d.wording.production_steps, kRightX, y - 11, 8.5, 240);
  s.Line(kRightX, p - 7, kRightEdge, p - 7, 0.8);
  double r = p - 22;
  r = s.Kv("hergestellt am", d.BlankOr(d.Date(d.record.recorded_at)), false, kRightX, kRightValueX,
           r);
  r = s.Kv("verwendbar bis", d.BlankOr(d.UseByText()), false, kRightX, kRightValueX, r);
  s.Txt("Gebrauchsanweisung", "F1", kRightX, r, 8.5);
  return s.Para(d.wording.directions_for_use, kRightX, r - 11, 8.5, 240);
}

// The right column first: the left one may go on over further pages, and
// the part ends where the later of the two does.
double PartFour(Document& d, double title) {
  Title(d, "TEIL 4: ABFÜLLPROTOKOLL — NR.: " + d.CompoundingNumber(), kLabelX, title);
  // Remembers the page count, because a y is comparable only within one page. If the left column
  // broke and ended at 700 on the new page while the right one ended at 200 on the old, the
  // minimum would wrongly continue at 200.
  const std::size_t page = d.full_pages.size();
  // Must precede the left column: after a break there, this column would be drawn on the
  // continuation page at the old page's height.
  const double right = PartFourRight(d, title - 18);
  const double left = PartFourLeft(d, title - 18);
  return d.full_pages.size() == page ? std::min(left, right) : left;
}

// How far below y the notices and part five reach: the notices' paragraphs,
// the filling line, part five's paragraph, the release line and the
// signature line with its grey text under it.
double NoticesAndReleaseHeight(const Document& d) {
  const auto lines = [](std::string_view text, double width, double size) {
    return static_cast<double>(page::WrapProtocolColumn(text, width, size).size());
  };
  const bool out = d.out_of_tolerance;
  // Mirrors the offsets in Notices, PartFive and SignatureBlock and must change with them. The 50
  // is 42 down to the first paragraph plus 8 before the filling line; the 97.5 is 42 to part
  // five's paragraph, 12 to the release line, 30 to the signature, 12 to its grey text and 1.5 to
  // spare. With paragraphs of one, two and two lines the sum is 50 + 34.5 + 97.5 + 24 = 206, so
  // any y below 256 starts a new page.
  return 50 +
         11.5 * (lines(out ? kOrganolepticRefused : kOrganoleptic, 285, 8.5) +
                 lines(out ? kAnalyticRefused : kAnalytic, 495, 8.5)) +
         97.5 + 12 * lines(out ? kReleaseBlockedText : kReleaseText, 495, 9);
}

double Notices(Document& d, double y) {
  // Reserves room for part five as well, which does not ask itself; the release thus stays on the
  // page of the notices. Warning and storage hint are counted as one line each.
  y = Room(d, y, NoticesAndReleaseHeight(d));
  auto& s = d.sheet;
  s.Txt("Warnhinweis:", "F1", 50, y - 18, 8.5);
  s.Txt(d.wording.warning, "F2", 116, y - 18, 8.5);
  s.Txt("Aufbewahrungshinweis:", "F1", 50, y - 30, 8.5);
  s.Txt(d.wording.storage, "F2", 158, y - 30, 8.5);
  s.Txt("Organoleptische Prüfung des Endprodukts:", "F1", 50, y - 42, 8.5);
  const bool out = d.out_of_tolerance;
  double e = s.Para(out ? kOrganolepticRefused : kOrganoleptic, 260, y - 42, 8.5, 285);
  e = s.Para(out ? kAnalyticRefused : kAnalytic, 50, e, 8.5, 495);
  const double yn = e - 8;
  s.Txt("Abfülldatum:", "F1", 90, yn, 9);
  s.Txt(d.BlankOr(d.Date(d.record.recorded_at)), "F2", 160, yn, 9);
  s.Txt("abfüllende Person:", "F1", kRightX, yn, 9);
  // The dash for a missing name is applied first, so a blank form still gets its handwriting
  // field. A second line at yn - 10 stays clear of part five's title at yn - 26.
  FittedValue(d, d.BlankOr(OrDash(d.record.operator_name)), 405, yn);
  // Returns the baseline of the filling line itself; PartFive counts its offsets from there.
  return yn;
}

void SignatureBlock(Document& d, double ys) {
  auto& s = d.sheet;
  // Unsigned, the block is just the rule and a grey hint, and the hint asks for no signature when
  // the release is blocked.
  if (!d.signature) {
    s.Line(225, ys - 3, kRightEdge, ys - 3, 0.5);
    s.GrayTxt(d.out_of_tolerance ? "Freigabe gesperrt – keine Unterschrift" : "Datum, Unterschrift",
              "F2", 225, ys - 12, 7);
    return;
  }
  bool drawn = false;
  if (!d.signature->image_png.empty()) {
    // The picture is drawn into a separate builder, and its operators are moved to the sheet only
    // on success. An image that cannot be decoded leaves nothing behind, and the name is printed
    // in its place below, as it is when there is no image.
    page::Builder image = page::Builder::New(false);
    drawn = image.PNG(d.signature->image_png, 225, ys - 1, 200, 23);
    if (drawn) {
      for (std::string& op : image.Ops()) s.Op(std::move(op));
    }
  }
  if (!drawn) s.Txt(d.ReleasedBy(), "F2", 225, ys, 10);
  s.GrayTxt(format::Sprintf("%s · %s · %s", d.SignatureLabel(), d.signature->algorithm,
                            d.Date(d.signature->signed_at)),
            "F2", 225, ys - 10, 7);
  s.Line(225, ys - 3, kRightEdge, ys - 3, 0.5);
}

void PartFive(Document& d, double yn) {
  auto& s = d.sheet;
  Title(d, d.out_of_tolerance ? "TEIL 5: FREIGABE — GESPERRT" : "TEIL 5: FREIGABE", 50, yn - 26);
  const double e =
      s.Para(d.out_of_tolerance ? kReleaseBlockedText : kReleaseText, 50, yn - 42, 9, 495);
  const double yr = e - 12;
  s.Txt("Freigabedatum:", "F1", 90, yr, 9);
  s.Txt(d.ReleaseDate(), "F2", 170, yr, 9);
  s.Txt("verantwortliche:r Apotheker:in:", "F1", kRightX, yr, 9);
  // A name too long for its place goes on under the label's end.
  const std::string by = d.ReleasedBy();
  // Beside the label there are 72 points (545 - 473). A wider name starts at 445 instead, where it
  // has 100, and FittedValue may then shrink or wrap it.
  const bool fits = pdfwriter::ShownWidth(by, pdfwriter::Font::kHelvetica, 9) <= kRightEdge - 473;
  FittedValue(d, by, fits ? 473 : 445, yr);
  s.Txt("Unterschrift Apotheker:in:", "F1", 90, yr - 30, 9);
  SignatureBlock(d, yr - 30);
}

void Draw(Document& d) {
  Head(d);
  Title(d, "TEIL 1: REZEPTURDATEN", kLabelX, 702);
  Title(d, "TEIL 2: PLAUSIBILITÄTSPRÜFUNG", kRightX, 702);
  // From here the order matters: each part starts from the y the one before returned, and part
  // four may change the page in between.
  const double one = PartOne(d);
  PartTwo(d);
  const double three = PartThree(d, one);
  const double four = PartFour(d, three);
  const double yn = Notices(d, four);
  PartFive(d, yn);
  Footnotes(d);
  // The last page is stored here, since NewPage stores only those it closes. Afterwards full_pages
  // holds the whole document in order and d.sheet is moved from.
  d.full_pages.push_back(std::move(d.sheet));
}

}  // namespace

bool OutOfTolerance(const Record& record) {
  const auto exceeded = [](const std::optional<ToleranceCheck>& c) { return c && c->exceeded; };
  // Total and positions are both looked at, because deviations can cancel out: one flower 0,30 g
  // over and another 0,30 g under leave the total on target. A missing check counts as not
  // exceeded.
  return exceeded(record.check) ||
         std::any_of(record.items.begin(), record.items.end(),
                     [&](const Item& item) { return exceeded(item.check); });
}

std::string Generate(const Record& record, const Options& options) {
  Document d = internal::NewDocument(record, options);
  Draw(d);
  pdfwriter::SinglePage page;
  page.media_box = pdfwriter::MediaBoxOf(595, 842);
  page.resources = std::string(pdfwriter::kFontResources);
  std::vector<std::string> streams;
  // Runs after Draw, which fills full_pages. The pages share one media box and one set of font
  // resources, so only their streams differ.
  for (const internal::Sheet& sheet : d.full_pages) streams.push_back(sheet.Build());
  return pdfwriter::AssemblePageStreams(streams, page);
}

}  // namespace kalvento::documents::protocol
