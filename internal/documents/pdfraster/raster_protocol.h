#pragma once

// What RasterizePDF and its drawing program, kalvento-raster, say to each
// other over one stream socket, which is the program's standard input and
// standard output. Integers are unsigned and little-endian (u32: four
// bytes); sizes in points are 64-bit IEEE doubles sent as their bits (f64).
//
// 1. Request, to the program:  "KVR1", u32 length (1..kRasterMaxDocumentBytes),
//    the document's bytes.
// 2. Sizes, from the program:  "KVA1", then either
//      'F', u32 n (at most kRasterMaxMessage), n bytes: the document does not open;
//    or 'L', u32 page count, then for each page either
//      'S', f64 width, f64 height: the page's size as drawn (turned pages swapped), or
//      'F', u32 n, n bytes: the page's size cannot be read.
//    The program then waits for the next message.
// 3. Draw, to the program:  'D', u32 page count (the same), then for each page
//    u32 width and u32 height in pixels. Anything else, or the socket
//    closing, ends the program without drawing.
// 4. Pages, from the program, in page order, each either
//      'P', u32 width, u32 height, then width × height × 4 bytes: red, green,
//           blue, alpha per pixel, rows from the top, nothing between rows; or
//      'F', u32 n, n bytes: the page cannot be drawn (nothing follows).
//    After the last page the program ends.
//
// The program is ours, but it reads hostile documents: the side that reads
// its answer trusts nothing in it beyond what was asked (the sizes it gets
// back must be the sizes sent with the draw message).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/pdfraster/raster.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdfraster {

inline constexpr std::string_view kRasterRequestMagic = "KVR1";
inline constexpr std::string_view kRasterAnswerMagic = "KVA1";
inline constexpr std::uint32_t kRasterMaxMessage = 4096;

// Reads exactly n bytes into `into` or fails (the stream ended, the context
// ended, the socket failed).
using RasterReadExact = std::function<errs::Result<void>(char* into, std::size_t n)>;

// The answer was not what the protocol allows.
inline const errs::Error kErrRasterMalformed =
    errs::New("the raster program answered malformed output");

// Step 2's first part: whether the document opened, its page count or the
// program's own reason.
struct RasterOpened {
  bool opened = false;
  std::uint32_t pages = 0;
  std::string failure;  // when not opened
};
errs::Result<RasterOpened> ReadRasterOpened(const RasterReadExact& read);

// One page's record of step 2.
struct RasterPageSize {
  bool ok = false;
  double width_pt = 0;
  double height_pt = 0;
  std::string failure;  // when not ok
};
errs::Result<RasterPageSize> ReadRasterPageSize(const RasterReadExact& read);

// One page of step 4, which must be exactly `size`: read band by band and
// composed over white as it arrives (ComposeOverWhite), so the program's
// RGBA page is never held whole. A refused page gives its reason in
// `failure` and no image.
struct RasterDrawn {
  bool ok = false;
  std::shared_ptr<const PaintImage> image;
  std::string failure;
};
errs::Result<RasterDrawn> ReadRasterPage(const ctx::Context& c, const RasterReadExact& read,
                                         PixelSize size);

// The messages of steps 1 (its head; the document follows) and 3.
std::string RasterRequestHead(std::uint32_t length);
std::string RasterDrawMessage(const std::vector<PixelSize>& sizes);

// The program's side: the request's document, and the draw message's pixel
// sizes for `pages` pages (absent when the message is not a draw message).
errs::Result<std::string> ReadRasterRequest(const RasterReadExact& read);
errs::Result<std::vector<PixelSize>> ReadRasterDraw(const RasterReadExact& read,
                                                    std::uint32_t pages);

// Little-endian pieces the program writes with.
void AppendU32(std::string& out, std::uint32_t value);
void AppendF64(std::string& out, double value);
void AppendFailure(std::string& out, std::string_view message);

}  // namespace kalvento::documents::pdfraster
