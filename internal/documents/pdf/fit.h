#pragma once

// Fitting a PDF drawn for another sheet to the media of a job: every page
// is turned upright and scaled uniformly to fill the media as far as its
// proportions allow, its lower-left corner on the media's. Pages that
// already have the media's shape stay as they are; a document whose pages
// all do comes back byte for byte. The change is an incremental update.

#include <optional>
#include <string>
#include <string_view>

#include "internal/documents/pdf/reader.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdf {

// The fitted document, or the input itself when every page already fits.
// A media size that is not positive fails on its own; a page whose scale
// falls below min_scale (when above 0) fails wrapping kErrIllegible; every
// reading failure wraps kErrNotRewritable (the job then prints unfitted).
errs::Result<std::string> FitPDFToMedia(std::string_view input, double media_width,
                                        double media_height, double min_scale);

// FitPDFToMedia as a print job's fitter: nothing for a document this toolkit
// cannot rewrite (the printer then sends it as it came), the fitted bytes,
// or the failure that refuses the job.
errs::Result<std::optional<std::string>> FitForPrinting(std::string_view input, double media_width,
                                                        double media_height, double min_scale);

bool AlreadyFits(int rotation, const PDFRect& box, double scale, double media_width,
                 double media_height);
// "q a b c d e f cm": maps the page's box, turned as /Rotate asks, onto the
// rectangle from the origin to the scaled upright size.
std::string FitMatrixOperator(int rotation, const PDFRect& box, double scale);

// The largest object number a rewrite starts from; beyond it the new
// numbers could overflow.
inline constexpr std::int64_t kMaxFirstNewObject = std::int64_t{1} << 40;

}  // namespace kalvento::documents::pdf
