#pragma once

// The rasteriser: turns a PDF into painted pages, one full-page RGB bitmap
// at 300 dots per inch each, for drivers that print pages as pictures (the
// paint model is theirs: devices/printer/paint.h).
//
// The drawing itself happens in a program of our own, kalvento-raster, one
// process per call (see raster_protocol.h for what the two say to each
// other): a hostile document can then cost that process at most its memory
// limit, and a call that is cancelled simply ends it. Only one document is
// drawn at a time in a process (the raster gate), and every limit below is
// checked on the page sizes before the first page is drawn.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/printer/paint.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdfraster {

// Every failure of RasterizePDF wraps this one.
inline const errs::Error kErrCannotPaint = errs::New("printer: this document cannot be painted");

using devices::printer::PaintFont;
using devices::printer::PaintImage;
using devices::printer::PaintKind;
using devices::printer::PaintOp;
using devices::printer::PaintPage;
using devices::printer::PaintPoint;

// Limits, all inclusive.
inline constexpr std::int64_t kRasterMaxDocumentBytes = 52'428'800;
inline constexpr int kRasterMaxPages = 100;
inline constexpr std::int64_t kRasterMaxPagePixels = 40'000'000;
inline constexpr std::int64_t kRasterMaxDocumentPixels = 48'000'000;
// The drawing program's memory on top of what it occupies before it reads
// the document: 8192 pages of 64 KiB.
inline constexpr std::int64_t kRasterEngineMemory = 8192LL * 64 * 1024;
inline constexpr double kRasterDPI = 300;

// The name of the drawing program, which lives in the folder of the running
// executable.
inline constexpr std::string_view kRasterProgramName = "kalvento-raster";

// Draws every page of `document`. On failure the list is empty and the
// failure wraps kErrCannotPaint, the cause following it.
errs::Result<std::vector<PaintPage>> RasterizePDF(const ctx::Context& c, std::string_view document);

// How the rasteriser runs its program.
struct RasterPoolConfig {
  // Absolute path of kalvento-raster.
  std::string program;
  // The program limits its own address space to this much above its size
  // when it starts (it knows the figure too; it is here to be shown).
  std::int64_t engine_memory = kRasterEngineMemory;
};

// The settings every call uses: the program beside the running executable
// (read from /proc/self/exe, never looked up through PATH).
errs::Result<RasterPoolConfig> RasterPoolSettings();

// Points to pixels at 300 dpi, each side rounded up; refused when a side is
// not a positive finite number, a pixel side is outside 1..40,000,000 or the
// page would exceed kRasterMaxPagePixels.
struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
errs::Result<PixelSize> RasterPixelDimensions(double width_pt, double height_pt);

// A page as the drawing program hands it over: red, green, blue, alpha bytes
// per pixel, `stride` bytes from one row's start to the next.
struct RasterBitmap {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t stride = 0;
  std::string rgba;
};

// The bitmap composed over white (rounded to nearest) as RGB; the bitmap
// must exist and be exactly width × height. Checks the context between rows.
errs::Result<std::shared_ptr<const PaintImage>> RasterRGB(const ctx::Context& c,
                                                          const RasterBitmap* bitmap,
                                                          std::int64_t width, std::int64_t height);

// Composes `rows` rows of `width` RGBA pixels (`stride` bytes apart) over
// white into RGB at `rgb`, rounded to nearest; checks the context before
// each row.
errs::Result<void> ComposeOverWhite(const ctx::Context& c, const unsigned char* rgba,
                                    std::int64_t stride, std::int64_t width, std::int64_t rows,
                                    unsigned char* rgb);

// Bytes of the program's RGBA page read at a time.
inline constexpr std::int64_t kRasterBandBytes = 1 << 20;

// Points in a call where a test looks in or holds it. Each may be empty.
struct RasterHooks {
  // Runs this program in place of the one beside the executable.
  std::string program;
  // Once the call holds the raster gate.
  std::function<void()> after_gate;
  // As soon as the program is running, before anything is sent to it.
  std::function<void(pid_t)> after_start;
  // Once the program has answered the page sizes, still running.
  std::function<void(pid_t)> after_sizes;
};

// RasterizePDF with hooks, for tests.
errs::Result<std::vector<PaintPage>> RasterizePDFWith(const ctx::Context& c,
                                                      std::string_view document,
                                                      const RasterHooks& hooks);

}  // namespace kalvento::documents::pdfraster
