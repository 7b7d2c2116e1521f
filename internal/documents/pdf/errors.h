#pragma once

// The PDF toolkit's failure kinds. Callers test the kind through any amount
// of wrapping, never the text.

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdf {

// Every failure of reading a document wraps this one: a print job whose
// document cannot be fitted for this reason goes out unchanged.
inline const errs::Error kErrNotRewritable =
    errs::New("printer: not a PDF this driver can rewrite");

// Fitting would scale a page below the job's floor; the job is refused.
inline const errs::Error kErrIllegible =
    errs::New("printer: fitting this document to the media would shrink it past legibility");

// One Flate stream inflates to more than a print job may carry.
inline const errs::Error kErrInflateCeiling =
    errs::New("the stream inflates past the document ceiling");

}  // namespace kalvento::documents::pdf
