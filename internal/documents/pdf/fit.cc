/*
 * Rewrites a PDF so that its pages fill a given media size. A first pass measures every page and
 * collects those that need work; only then does a second pass build new objects, so one page below
 * the floor refuses the job before anything is built. Each refitted page keeps its object number
 * and its old content streams, set between two new streams that apply and undo the transformation.
 * The result is the input with an update appended.
 */
#include "internal/documents/pdf/fit.h"

#include <cmath>
#include <string>
#include <vector>

#include "internal/documents/pdf/update.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::pdf {
namespace {

// Serves both the scale ratio and the lengths in points.
constexpr double kTolerance = 0.01;

std::string JoinNumbers(const std::vector<double>& numbers) {
  std::string out;
  for (double v : numbers) {
    if (!out.empty()) out.push_back(' ');
    out.append(FormatPDFNumber(v == 0 ? 0.0 : v));  // a negative zero is written 0
  }
  return out;
}

// What the measuring pass hands to the rewriting pass for one page.
struct PageFit {
  std::int64_t page = 0;
  int rotation = 0;
  PDFRect box;
  double scale = 1;
};

}  // namespace

bool AlreadyFits(int rotation, const PDFRect& box, double scale, double media_width,
                 double media_height) {
  return rotation == 0 && std::abs(scale - 1) < kTolerance && std::abs(box.x0) < kTolerance &&
         std::abs(box.y0) < kTolerance && std::abs((box.x1 - box.x0) - media_width) < kTolerance &&
         std::abs((box.y1 - box.y0) - media_height) < kTolerance;
}

// In PDF, cm maps x to ax + cy + e and y to bx + dy + f. For rotation 90 that is x' = s(y - y0)
// and y' = s(x1 - x), so the box corner (x1, y0) lands on the origin. With box 0 0 842 595 and
// scale 1 the operands are 0 -1 1 0 0 842.
std::string FitMatrixOperator(int rotation, const PDFRect& b, double s) {
  std::vector<double> m;
  switch (rotation) {
    case 90:
      m = {0, -s, s, 0, -s * b.y0, s * b.x1};
      break;
    case 180:
      m = {-s, 0, 0, -s, s * b.x1, s * b.y1};
      break;
    case 270:
      m = {0, s, -s, 0, s * b.y1, -s * b.x0};
      break;
    default:
      m = {s, 0, 0, s, -s * b.x0, -s * b.y0};
      break;
  }
  return "q " + JoinNumbers(m) + " cm";
}

errs::Result<std::string> FitPDFToMedia(std::string_view input, double media_width,
                                        double media_height, double min_scale) {
  // Written as negated comparisons so that NaN is refused too. The check precedes reading, and its
  // error does not wrap kErrNotRewritable, so FitForPrinting reports it as a failure.
  if (!(media_width > 0) || !(media_height > 0)) {
    return errs::Fail(
        errs::Errorf("printer: {%v %v} is not a physical page size", media_width, media_height));
  }
  KV_ASSIGN_OR_RETURN(std::unique_ptr<PDFDocument> doc, ReadPDF(input));
  KV_ASSIGN_OR_RETURN(std::vector<std::int64_t> pages, doc->Pages());
  std::vector<PageFit> refits;
  for (std::int64_t page : pages) {
    KV_ASSIGN_OR_RETURN(PDFRect box, doc->MediaBox(page));
    KV_ASSIGN_OR_RETURN(int rotation, doc->Rotation(page));
    double width = box.x1 - box.x0;
    double height = box.y1 - box.y0;
    if (rotation == 90 || rotation == 270) std::swap(width, height);
    // The smaller ratio keeps the whole page on the media. Width and height are already swapped
    // for a quarter turn, so they compare with the media as the page is seen.
    const double scale = std::min(media_width / width, media_height / height);
    if (min_scale > 0 && min_scale > scale) {
      return errs::Fail(errs::Errorf(
          "%w: %v × %v onto %v × %v is a factor of %s, and the floor is %s", kErrIllegible, width,
          height, media_width, media_height, FormatPDFNumber(scale), FormatPDFNumber(min_scale)));
    }
    if (!AlreadyFits(rotation, box, scale, media_width, media_height)) {
      refits.push_back({page, rotation, box, scale});
    }
  }
  // Returning here also spares a document that fits the object number check below.
  if (refits.empty()) return std::string(input);

  std::int64_t n = doc->NextObjectNumber();
  if (n > kMaxFirstNewObject) {
    return errs::Fail(
        errs::Errorf("%w: object numbers leave no room for new objects", kErrNotRewritable));
  }
  // Stream bytes are views, so the texts of the new streams live here until
  // the update is written.
  std::vector<std::string> texts;
  // The reservation matters for more than speed: if push_back reallocated, short strings would
  // move with their characters and the stream views taken earlier would dangle.
  texts.reserve(refits.size() * 2);
  std::vector<PDFIndirect> objects;
  const PDFValue media_box =
      MakeArray({MakeNumber(0), MakeNumber(0), MakeNumber(media_width), MakeNumber(media_height)});
  for (const PageFit& fit : refits) {
    KV_ASSIGN_OR_RETURN(PDFValue old_page, doc->DictAt(fit.page));
    KV_ASSIGN_OR_RETURN(std::vector<PDFValue> contents, doc->ContentRefs(fit.page));
    // The opening stream gets number n and the closing one n + 1. Both references are made before
    // the loop below advances n in the same order.
    std::vector<PDFValue> new_contents{MakeRef(n)};
    new_contents.insert(new_contents.end(), contents.begin(), contents.end());
    new_contents.push_back(MakeRef(n + 1));

    PDFDict page = old_page.As<PDFDict>()->Clone();
    // Resources the page inherits move into it, so that the page keeps them
    // whatever its ancestors say; a failed lookup leaves them as they were.
    if (auto resources = doc->Inherited(fit.page, "Resources");
        resources && !resources->absent() && resources->kind() != PDFValue::Kind::kNull) {
      page.Set("Resources", *resources);
    }
    page.Set("MediaBox", media_box);
    page.Set("Rotate", MakeNumber(0));
    page.Set("Contents", MakeArray(std::move(new_contents)));
    // These entries are given in the old page coordinates, which no longer apply. Only the page's
    // own entries go; values on its ancestors remain.
    for (std::string_view key : {"CropBox", "BleedBox", "TrimBox", "ArtBox", "Annots"}) {
      page.Delete(key);
    }

    for (std::string text :
         {FitMatrixOperator(fit.rotation, fit.box, fit.scale), std::string("Q")}) {
      texts.push_back(std::move(text));
      PDFDict dict;
      dict.Set("Length", MakeNumber(static_cast<double>(texts.back().size())));
      objects.push_back({n++, MakeStream(std::move(dict), texts.back())});
    }
    objects.push_back({fit.page, MakeDict(std::move(page))});
  }
  return AppendPDFUpdate(input, std::move(objects));
}

errs::Result<std::optional<std::string>> FitForPrinting(std::string_view input, double media_width,
                                                        double media_height, double min_scale) {
  errs::Result<std::string> fitted = FitPDFToMedia(input, media_width, media_height, min_scale);
  if (fitted) return std::optional<std::string>(std::move(*fitted));
  // An empty optional is a success here, unlike kErrIllegible, which does not wrap this sentinel
  // and so falls through to the failure.
  if (errs::Is(fitted.error(), kErrNotRewritable)) return std::optional<std::string>();
  return errs::Fail(fitted.error());
}

}  // namespace kalvento::documents::pdf
