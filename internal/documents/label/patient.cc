#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/documents/code128/code128.h"
#include "internal/documents/grams/grams.h"
#include "internal/documents/label/label.h"
#include "internal/documents/label/shared.h"
#include "internal/documents/label/stream.h"
#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/domain/weighing/use_by.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::label {
namespace {

using domain::inventory::Kind;

constexpr double kLeft = 12;
constexpr double kRight = 230;
constexpr double kLeftWidth = kRight - kGutter - kLeft;
constexpr double kRightWidth = kWidth - kMargin - kRight;
// The logo's box: 150 points wide, its top at 106, and clear of the
// pharmacy's name below it (whose capitals reach 81.8).
constexpr double kLogoWidth = 150;
constexpr double kLogoHeight = 23;
constexpr double kLogoTop = 106;
// The bars start as far above the bottom edge as the left column from the
// left one, and end below the lowest line of text (34, descending to 32).
constexpr double kBarsBottom = 12;
constexpr double kBarsHeight = 18;

bool IsExtract(const PatientLabel& l) {
  Kind kind = l.kind;
  if (kind != Kind::kFlower && kind != Kind::kExtract) {
    kind = domain::inventory::KindOf("", "", "", l.product_name);
  }
  return kind == Kind::kExtract;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first "(\d+)[/,](\d+)" in the product name: digits, a slash or comma,
// digits.
bool ContentRatio(std::string_view name, std::string_view& thc, std::string_view& cbd) {
  std::size_t i = 0;
  while (i < name.size()) {
    if (!IsDigit(name[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < name.size() && IsDigit(name[j])) ++j;
    if (j + 1 < name.size() && (name[j] == '/' || name[j] == ',') && IsDigit(name[j + 1])) {
      std::size_t k = j + 1;
      while (k < name.size() && IsDigit(name[k])) ++k;
      thc = name.substr(i, j - i);
      cbd = name.substr(j + 1, k - j - 1);
      return true;
    }
    i = j;
  }
  return false;
}

std::pair<std::string, std::string> Content(const PatientLabel& l) {
  std::string_view thc_match;
  std::string_view cbd_match;
  const bool matched = ContentRatio(l.product_name, thc_match, cbd_match);
  auto pick = [&](const std::string& field, std::string_view match) {
    if (!field.empty()) return field;
    return matched ? std::string(match) + ",0" : std::string("?");
  };
  return {pick(l.thc, thc_match), pick(l.cbd, cbd_match)};
}

std::string LogoPlacement(int width, int height) {
  const double s = std::min(kLogoWidth / width, kLogoHeight / height);
  return format::Sprintf("q %s 0 0 %s %s %s cm /Im0 Do Q", pdfwriter::Fixed(2, width * s),
                         pdfwriter::Fixed(2, height * s), pdfwriter::Fixed(2, 240),
                         pdfwriter::Fixed(2, kLogoTop - height * s));
}

std::vector<pdfwriter::Object> LogoObjects(const Logo& logo) {
  const bool alpha = !logo.alpha_stream.empty();
  auto dict = [&](std::string_view space) {
    return format::Sprintf(
        "/Type/XObject/Subtype/Image/Width %d/Height %d/ColorSpace/%s/BitsPerComponent "
        "8/Filter/FlateDecode",
        logo.width, logo.height, space);
  };
  std::vector<pdfwriter::Object> out;
  out.push_back(pdfwriter::StreamObject(5, dict("DeviceRGB") + (alpha ? "/SMask 6 0 R" : ""),
                                        logo.rgb_stream));
  if (alpha) out.push_back(pdfwriter::StreamObject(6, dict("DeviceGray"), logo.alpha_stream));
  return out;
}

errs::Result<std::vector<std::string>> BarcodeOps(std::string_view number) {
  KV_ASSIGN_OR_RETURN(const int n, code128::WidthModules(number));
  const double a = n + 20;
  const double m = std::min(1.9, 396 / a);
  const double x = std::max(12.0, (kWidth - a * m) / 2);
  KV_ASSIGN_OR_RETURN(code128::Bars bars, code128::Rects(number, x, kBarsBottom, m, kBarsHeight));
  std::vector<std::string> ops;
  ops.reserve(bars.ops.size() + 2);
  ops.push_back("ET");
  for (std::string& op : bars.ops) ops.push_back(std::move(op));
  ops.push_back("BT");
  return ops;
}

// The filling's use-by day, counted in the pharmacy's zone.
errs::Result<pdfwriter::ZonedTime> UsableUntil(const pdfwriter::ZonedTime& produced,
                                               const date::time_zone* zone) {
  if (zone == nullptr) return errs::Fail(kErrNoZone);
  KV_ASSIGN_OR_RETURN(const clock::Instant at, domain::weighing::UseBy(produced.instant, zone));
  return pdfwriter::ZonedTime{at, pdfwriter::Zone::Named(zone)};
}

// The page's content stream; `logo` is the usable logo the page draws, or
// null.
errs::Result<std::string> PageContent(const PatientLabel& l, pdfwriter::ZonedTime now,
                                      const Logo* logo) {
  Stream s(&pdfwriter::EscapeWithoutDelta);
  const pdfwriter::ZonedTime produced = l.produced_at.IsZero() ? now : l.produced_at;
  KV_ASSIGN_OR_RETURN(const pdfwriter::ZonedTime usable, UsableUntil(produced, l.zone));
  const bool extract = IsExtract(l);
  const auto [thc, cbd] = Content(l);
  const std::string batch(textfold::TrimSpace(l.batch));

  s.TxtFit(l.customer_name.empty() ? "\u2014" : l.customer_name, "F1", 14, kLeft, 134, kLeftWidth,
           1, 9, 0);
  s.Txt(extract ? "Cannabisextrakt" : "Cannabisbl\u00fcten", "F1", 10, kLeft, 120);
  s.Txt(grams::Format(l.amount_grams) + " g " + Truncate(l.product_name, 35), "F2", 8, kLeft, 108);
  s.Txt("Hergestellt am: " + pdfwriter::FormatDateOf(produced), "F2", 8, kLeft, 94);
  s.Txt("Verwendbar bis: " + pdfwriter::FormatDateOf(usable), "F2", 8, kLeft, 82);
  s.Txt("Gehalt: " + thc + "%/" + cbd + "% THC/CBD", "F2", 8, kLeft, 70);
  double y = 58;
  if (!batch.empty()) {
    s.TxtFit("Charge: " + batch, "F1", 8, kLeft, y, kLeftWidth, 1, kSmallestType, 0);
    y -= 12;
  }
  s.Txt("Dosierung gem\u00e4\u00df \u00e4rztlicher Anweisung", "F1", 8, kLeft, y);
  // A peroral extract is taken by mouth, never inhaled.
  s.Txt(extract && l.peroral ? "peroral einnehmen." : "verdampfen und inhalieren.", "F2", 8, kLeft,
        y - 12);
  s.Txt("Dicht verschlossen, lichtgesch\u00fctzt und nicht", "F1", 7, kRight, 134);
  s.Txt("\u00fcber 25 \u00b0C lagern. Vor Kindern unzug\u00e4nglich", "F2", 7, kRight, 124);
  s.Txt("aufbewahren. Verschreibungspflichtig.", "F2", 7, kRight, 114);
  if (logo == nullptr) {
    const std::string line = l.pharmacy.LogoLine();
    if (!line.empty()) s.TxtFit(line, "F1", 12, 250, 94, kWidth - kMargin - 250, 1, 8, 0);
  }
  SenderLines(s, l.pharmacy, kRight, kRightWidth, kRightWidth);

  if (!l.no_barcode && !l.order_number.empty()) {
    KV_ASSIGN_OR_RETURN(std::vector<std::string> bars, BarcodeOps(l.order_number));
    s.Graphics(std::move(bars));
  }

  return s.Build(logo != nullptr ? LogoPlacement(logo->width, logo->height) : "");
}

}  // namespace

errs::Result<std::shared_ptr<const Logo>> PrepareLogo(const pngdecode::Image& picture) {
  if (picture.width == 0 || picture.rgb.empty()) return std::shared_ptr<const Logo>();
  auto logo = std::make_shared<Logo>();
  logo->width = picture.width;
  logo->height = picture.height;
  KV_ASSIGN_OR_RETURN(logo->rgb_stream, page::Deflate(picture.rgb));
  if (!picture.alpha.empty()) {
    KV_ASSIGN_OR_RETURN(logo->alpha_stream, page::Deflate(picture.alpha));
  }
  return std::shared_ptr<const Logo>(std::move(logo));
}

errs::Result<pdfwriter::SinglePage> PatientPage(const PatientLabel& l, pdfwriter::ZonedTime now) {
  const Logo* logo = l.logo.get();
  pdfwriter::SinglePage page;
  page.media_box = pdfwriter::MediaBoxOf(kWidth, kHeight);
  page.resources = std::string(pdfwriter::kFontResources);
  if (logo != nullptr) {
    page.resources += "/XObject<</Im0 5 0 R>>";
    page.objects = LogoObjects(*logo);
  }
  KV_ASSIGN_OR_RETURN(page.content, PageContent(l, now, logo));
  return page;
}

errs::Result<std::string> Patient(pdfwriter::ZonedTime now, const PatientLabel& label) {
  KV_ASSIGN_OR_RETURN(const pdfwriter::SinglePage page, PatientPage(label, now));
  return pdfwriter::AssembleSinglePage(page);
}

errs::Result<std::string> Patients(std::span<const PatientLabel> labels, pdfwriter::ZonedTime now) {
  if (labels.empty()) return errs::Fail(kErrNoPatientLabels);
  // Every page draws the first label's logo: the pages share its image
  // objects, so a page drawn with a logo of its own would show the wrong
  // picture or refer to an image that is not there.
  const Logo* logo = labels.front().logo.get();
  KV_ASSIGN_OR_RETURN(const pdfwriter::SinglePage first, PatientPage(labels.front(), now));
  std::vector<std::string> streams;
  streams.reserve(labels.size());
  streams.push_back(first.content);
  for (std::size_t i = 1; i < labels.size(); ++i) {
    KV_ASSIGN_OR_RETURN(std::string content, PageContent(labels[i], now, logo));
    streams.push_back(std::move(content));
  }
  return pdfwriter::AssemblePageStreams(streams, first);
}

}  // namespace kalvento::documents::label
