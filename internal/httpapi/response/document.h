#pragma once

// Headers of PDF and image answers. Unlike JSON answers they may be shown in
// a frame of the program's own pages.

#include <string>
#include <string_view>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::response {

// The headers of an inline PDF named after name (SafeAttachmentName plus
// ".pdf"). Only headers: the caller writes status and body.
void PDF(httpx::ResponseWriter& w, std::string_view name);

// The headers of an image of that content type.
void Image(httpx::ResponseWriter& w, std::string_view content_type);

// A file name safe in Content-Disposition: without a final ".pdf" (".PDF",
// ".Pdf"), every byte other than ASCII letters, digits, ".", "_" and "-" as
// "_", runs of "_" as one, no ".", "_" or "-" at either end, at most 120
// bytes; "dokument" when nothing remains.
std::string SafeAttachmentName(std::string_view name);

}  // namespace kalvento::httpapi::response
