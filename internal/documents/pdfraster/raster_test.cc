#include "internal/documents/pdfraster/raster.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/documents/pdf/pdf_test_support.h"
#include "internal/documents/pdfraster/raster_protocol.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::documents::pdfraster::rastertest {
namespace {

using pdf::testing::PdfFile;
using pdf::testing::Scratch;
using pdf::testing::SimpleDocument;
using pdf::testing::StreamBody;
using ::testing::HasSubstr;

std::string Detail(const errs::Result<std::vector<PaintPage>>& result) {
  if (result) return "<success>";
  const std::string prefix = kErrCannotPaint.Message() + ": PDF raster: ";
  const std::string text = result.error().Message();
  return text.starts_with(prefix) ? text.substr(prefix.size()) : "<other: " + text + ">";
}

// The processes this test process has started and not reaped.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A page with black text, coloured boxes, a grey stroke and a curve.
std::string DrawingDocument() {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2,
        "<< /Type /Pages /Kids [10 0 R 12 0 R] /Count 2 /Resources << /Font << /F1 3 0 R >> >> >>");
  f.Add(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string content =
      "BT /F1 28 Tf 60 760 Td (Rezept 4711 - Muster) Tj ET\n"
      "1 0 0 rg 60 600 200 100 re f\n"
      "0 0.5 1 rg 300 560 120 180 re f\n"
      "0.4 G 6 w 60 500 m 540 420 l S\n"
      "0 g 100 200 m 200 400 400 0 500 300 c f\n";
  f.Add(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 11 0 R >>");
  f.Add(11, StreamBody("", content));
  // A turned page whose crop box is smaller than its media box.
  f.Add(12,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /CropBox [10 10 390 260] "
        "/Rotate 90 /Contents 13 0 R >>");
  f.Add(13, StreamBody("", "BT /F1 20 Tf 40 100 Td (Quer) Tj ET 0 0 1 rg 200 40 80 80 re f"));
  return f.Finish(f.Xref("/Size 14 /Root 1 0 R"));
}

// A one-page document with a form: a text field whose widget draws a black
// box, and with `xfa` an /XFA entry in the form dictionary.
std::string FormDocument(bool xfa) {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  f.Add(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
  f.Add(4, xfa ? "<< /Fields [5 0 R] /XFA 7 0 R >>" : "<< /Fields [5 0 R] >>");
  f.Add(5,
        "<< /FT /Tx /T (name) /Type /Annot /Subtype /Widget /Rect [100 600 300 700] /P 10 0 R "
        "/AP << /N 6 0 R >> >>");
  f.Add(6, StreamBody("/Type /XObject /Subtype /Form /BBox [0 0 200 100]", "0 g 0 0 200 100 re f"));
  f.Add(7, StreamBody("", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"></xdp:xdp>"));
  f.Add(10,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [5 0 R] /Contents 11 0 R >>");
  f.Add(11, StreamBody("", ""));
  return f.Finish(f.Xref("/Size 12 /Root 1 0 R"));
}

// The pixel of an image at (x, y) from the top left.
const unsigned char* Pixel(const PaintImage& image, int x, int y) {
  return reinterpret_cast<const unsigned char*>(image.rgb.data()) +
         3 * (static_cast<std::size_t>(y) * image.width_px + x);
}

// The gate held by one call (through its hook) until Release.
class GateHolder {
 public:
  GateHolder() {
    RasterHooks hooks;
    hooks.after_gate = [this] {
      sync::MutexLock lock(mu_);
      held_ = true;
      cv_.NotifyAll();
      cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return released_; });
    };
    thread_ = std::jthread([this, hooks] {
      result_ = RasterizePDFWith(ctx::Background(), SimpleDocument(1, {"0 0 72 72"}), hooks);
    });
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return held_; });
  }
  ~GateHolder() { Release(); }

  const errs::Result<std::vector<PaintPage>>& Release() {
    {
      sync::MutexLock lock(mu_);
      released_ = true;
      cv_.NotifyAll();
    }
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool held_ KV_GUARDED_BY(mu_) = false;
  bool released_ KV_GUARDED_BY(mu_) = false;
  errs::Result<std::vector<PaintPage>> result_ = std::vector<PaintPage>{};
  std::jthread thread_;
};

TEST(RasterPixels, PointsToPixelsAndLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double w, h;
    std::int64_t px, py;
    const char* error;
  } cases[] = {
      {"A4", 595, 842, 2480, 3509, nullptr},
      {"exact fraction rounds up", 72, 0.24, 300, 1, nullptr},
      // The factor is the double 4.166666666666667: 240 points are
      // 1000.0000000000001 pixels, so 1001.
      {"the factor as a double", 240, 72, 1001, 300, nullptr},
      {"zero width", 0, 842, 0, 0, "invalid or excessive page pixel dimensions"},
      {"negative", -1, 842, 0, 0, "invalid or excessive page pixel dimensions"},
      {"not a number", nan, 842, 0, 0, "invalid or excessive page pixel dimensions"},
      {"infinite", 595, inf, 0, 0, "invalid or excessive page pixel dimensions"},
      {"side past the limit", 9'600'001, 1, 0, 0, "invalid or excessive page pixel dimensions"},
      {"page past the budget", 9'600'000, 1.2, 0, 0, "page pixel budget exceeds 40000000"},
      {"page at the budget", 9'600'000, 0.24, 40'000'000, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RasterPixelDimensions(c.w, c.h);
    if (c.error != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->width, c.px);
    EXPECT_EQ(got->height, c.py);
  }
}

TEST(RasterRGB, ComposesOverWhiteAndChecksTheBitmap) {
  // One row of four pixels: opaque red, transparent, alpha 128 over black,
  // alpha 200 over (100, 50, 0); stride with two bytes of padding.
  RasterBitmap bitmap{4, 2, 18, std::string(36, '\0')};
  const unsigned char row[] = {255, 0, 0, 255, 9, 9, 9, 0, 0, 0, 0, 128, 100, 50, 0, 200};
  for (int y = 0; y < 2; ++y) std::memcpy(bitmap.rgba.data() + 18 * y, row, sizeof row);
  auto image = RasterRGB(ctx::Background(), &bitmap, 4, 2);
  ASSERT_TRUE(image) << image.error().Message();
  EXPECT_EQ((*image)->width_px, 4);
  EXPECT_EQ((*image)->height_px, 2);
  const std::string want_row("\xff\x00\x00\xff\xff\xff\x7f\x7f\x7f\x82\x5d\x37", 12);
  // (200 × 100 + 255 × 55 + 127) ÷ 255 = 133 … rounded to nearest.
  std::string want = want_row + want_row;
  want[9] = want[21] = static_cast<char>((200 * 100 + 255 * 55 + 127) / 255);
  want[10] = want[22] = static_cast<char>((200 * 50 + 255 * 55 + 127) / 255);
  want[11] = want[23] = static_cast<char>((200 * 0 + 255 * 55 + 127) / 255);
  EXPECT_EQ((*image)->rgb, want);

  struct Case {
    const char* name;
    RasterBitmap bitmap;
    bool null = false;
  } bad[] = {
      {"missing", {}, true},
      {"narrower", {3, 2, 18, std::string(36, '\0')}},
      {"lower", {4, 1, 18, std::string(36, '\0')}},
      {"short stride", {4, 2, 15, std::string(36, '\0')}},
      {"short data", {4, 2, 18, std::string(33, '\0')}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    auto got = RasterRGB(ctx::Background(), c.null ? nullptr : &c.bitmap, 4, 2);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "engine returned an incomplete page bitmap");
  }
  // The last row may stop after its pixels.
  RasterBitmap tight{4, 2, 18, std::string(34, '\0')};
  EXPECT_TRUE(RasterRGB(ctx::Background(), &tight, 4, 2));

  auto [cancelled, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto stopped = RasterRGB(cancelled, &bitmap, 4, 2);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(errs::Is(stopped.error(), ctx::kCanceled));
}

TEST(RasterPaintKind, Names) {
  EXPECT_EQ(PaintKindName(PaintKind::kUnset), "unset");
  EXPECT_EQ(PaintKindName(PaintKind::kText), "text");
  EXPECT_EQ(PaintKindName(PaintKind::kRect), "rect");
  EXPECT_EQ(PaintKindName(PaintKind::kPath), "path");
  EXPECT_EQ(PaintKindName(PaintKind::kBitmap), "bitmap");
  EXPECT_EQ(PaintKindName(static_cast<PaintKind>(9)), "unset");
}

TEST(RasterizePDF, DrawsAnA4PageAsOneBitmap) {
  auto pages = RasterizePDF(ctx::Background(), SimpleDocument(1));
  ASSERT_TRUE(pages) << pages.error().Message();
  ASSERT_EQ(pages->size(), 1u);
  const PaintPage& page = pages->front();
  EXPECT_EQ(page.width_pt, 595);
  EXPECT_EQ(page.height_pt, 842);
  ASSERT_EQ(page.ops.size(), 1u);
  const PaintOp& op = page.ops.front();
  EXPECT_EQ(op.kind, PaintKind::kBitmap);
  EXPECT_EQ(op.x_pt, 0);
  EXPECT_EQ(op.y_pt, 0);
  EXPECT_EQ(op.width_pt, 595);
  EXPECT_EQ(op.height_pt, 842);
  EXPECT_TRUE(op.text.empty());
  EXPECT_TRUE(op.points.empty());
  ASSERT_NE(op.image, nullptr);
  EXPECT_EQ(op.image->width_px, 2480);
  EXPECT_EQ(op.image->height_px, 3509);
  EXPECT_EQ(op.image->rgb.size(), 2480u * 3509 * 3);
  // White paper, and the page's line of text near its bottom left corner.
  EXPECT_EQ(Pixel(*op.image, 1200, 100)[0], 255);
  int dark = 0;
  for (int y = 3350; y < 3440; ++y) {
    for (int x = 80; x < 300; ++x) dark += Pixel(*op.image, x, y)[0] < 128;
  }
  EXPECT_GT(dark, 100);
}

TEST(RasterizePDF, ChecksEveryLimitBeforeDrawing) {
  struct Case {
    const char* name;
    std::string document;
    const char* error;  // nullptr: drawn
    std::size_t pages = 0;
  } cases[] = {
      {"five A4 pages", SimpleDocument(5), nullptr, 5},
      {"six A4 pages", SimpleDocument(6), "document pixel budget exceeds 48000000"},
      {"101 pages", SimpleDocument(101, {"0 0 72 72"}),
       "page count 101 exceeds the allowed range 1..100"},
      {"100 small pages", SimpleDocument(100, {"0 0 72 72"}), nullptr, 100},
      {"an empty page", SimpleDocument(1, {"0 0 0 842"}),
       "page 1: invalid or excessive page pixel dimensions"},
      {"a page past the budget", SimpleDocument(2, {"0 0 72 72", "0 0 14400 14400"}),
       "page 2: page pixel budget exceeds 40000000"},
      {"not a PDF", std::string(200, 'x'), "the document cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool sized = false;
    RasterHooks hooks;
    hooks.after_sizes = [&](pid_t) { sized = true; };
    auto got = RasterizePDFWith(ctx::Background(), c.document, hooks);
    if (c.error != nullptr) {
      EXPECT_EQ(Detail(got), c.error);
      ASSERT_FALSE(got);
      EXPECT_TRUE(errs::Is(got.error(), kErrCannotPaint));
      // Refused on the sizes: nothing was asked to be drawn.
      EXPECT_FALSE(sized);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size(), c.pages);
    for (const PaintPage& page : *got) ASSERT_NE(page.ops.at(0).image, nullptr);
  }
  EXPECT_THAT(Children(), ::testing::IsEmpty());
}

TEST(RasterizePDF, RefusesXfaAndDrawsAcroFormFields) {
  auto xfa = RasterizePDF(ctx::Background(), FormDocument(true));
  EXPECT_EQ(Detail(xfa), "XFA forms are unsupported by the PDF raster engine");

  auto form = RasterizePDF(ctx::Background(), FormDocument(false));
  ASSERT_TRUE(form) << form.error().Message();
  const PaintImage& image = *form->at(0).ops.at(0).image;
  // The widget's box, 100..300 × 600..700 points from the bottom left.
  EXPECT_EQ(Pixel(image, 200 * 300 / 72, (842 - 650) * 300 / 72)[0], 0);
  EXPECT_EQ(Pixel(image, 50 * 300 / 72, (842 - 650) * 300 / 72)[0], 255);
}

TEST(RasterizePDF, RefusesTheDocumentSizeBeforeTheGate) {
  GateHolder holder;
  auto empty = RasterizePDF(ctx::Background(), "");
  EXPECT_EQ(Detail(empty), "document bytes 0 exceed the allowed range 1..52428800");
  auto large = RasterizePDF(ctx::Background(), std::string(52'428'801, ' '));
  EXPECT_EQ(Detail(large), "document bytes 52428801 exceed the allowed range 1..52428800");

  // The largest document passes this check and waits for the gate.
  std::string largest = SimpleDocument(1);
  largest.resize(52'428'800, '\n');
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(100));
  auto waited = RasterizePDF(c, largest);
  EXPECT_EQ(Detail(waited), "context deadline exceeded");
  cancel();

  const auto& first = holder.Release();
  EXPECT_TRUE(first) << first.error().Message();
}

TEST(RasterizePDF, CancelledWhileAnotherCallHoldsTheGate) {
  GateHolder holder;
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  bool entered = false;
  RasterHooks hooks;
  hooks.after_gate = [&] { entered = true; };
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto got = RasterizePDFWith(c, SimpleDocument(1), hooks);
  EXPECT_EQ(Detail(got), "context canceled");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), ctx::kCanceled));
  EXPECT_TRUE(errs::Is(got.error(), kErrCannotPaint));
  EXPECT_FALSE(entered);
  const auto& first = holder.Release();
  EXPECT_TRUE(first) << first.error().Message();
}

TEST(RasterizePDF, CancelKillsTheProgram) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  pid_t program = 0;
  std::string limits;
  RasterHooks hooks;
  hooks.after_sizes = [&](pid_t pid) {
    program = pid;
    std::ifstream in(format::Sprintf("/proc/%d/limits", pid));
    std::stringstream s;
    s << in.rdbuf();
    limits = s.str();
    cancel();
  };
  auto got = RasterizePDFWith(c, SimpleDocument(5), hooks);
  EXPECT_EQ(Detail(got), "context canceled");
  ASSERT_GT(program, 0);
  EXPECT_TRUE(Gone(program));
  EXPECT_THAT(Children(), ::testing::IsEmpty());

  // The program had limited its address space to 512 MiB over its own size.
  const auto at = limits.find("Max address space");
  ASSERT_NE(at, std::string::npos) << limits;
  std::istringstream line(limits.substr(at + std::string("Max address space").size()));
  long long soft = 0;
  line >> soft;
  EXPECT_GT(soft, kRasterEngineMemory);
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the program's own size holds the shadow memory's
  // reservation of terabytes, so only the lower bound says something there.
  EXPECT_LT(soft, kRasterEngineMemory + (1LL << 30));
#endif
}

// Programs that misbehave: each call fails as a document that cannot be
// painted and leaves no process behind. A fake program answers only once it
// has read everything this side sends before that answer, so the answer this
// side sees does not depend on who runs first; where the order is the point,
// the call is held until the program has ended.
TEST(RasterizePDF, AProgramThatMisbehavesLeavesNothing) {
  Scratch scratch;
  auto program = [&](const char* name, const std::string& body) {
    const std::string path = scratch.Write(name, "#!/bin/bash\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  const std::string document = SimpleDocument(1, {"0 0 72 72"});
  // Reads the request (its head and the document), and with `draw` the draw
  // message for one page after it.
  auto reads = [&](bool draw) {
    const std::size_t n = RasterRequestHead(0).size() + document.size() +
                          (draw ? RasterDrawMessage({PixelSize{300, 300}}).size() : 0);
    return format::Sprintf("head -c %d >/dev/null", n);
  };
  // A good opening for one page of 72 × 72 points (f64 72 is 0x4052000000000000).
  const std::string opening =
      "printf 'KVA1L\\x01\\x00\\x00\\x00S\\x00\\x00\\x00\\x00\\x00\\x00"
      "\\x52\\x40\\x00\\x00\\x00\\x00\\x00\\x00\\x52\\x40'";
  struct Case {
    const char* name;
    std::string program;
    const char* error;
    // Whether the call is held, once the program runs, until it has ended;
    // then how it ended: its exit status, or -1 for killed.
    bool held = false;
    int exit_status = -1;
  } cases[] = {
      {"dies before it has read its input", program("dies-early", "kill -9 $$"),
       "the raster program ended before it had read its input", true},
      {"dies after reading its input", program("dies", reads(false) + "; kill -9 $$"),
       "the raster program ended before its answer was complete"},
      {"missing", scratch.Path("missing"), nullptr},
      {"answers nonsense", program("nonsense", "head -c 8 >/dev/null; printf 'HELLO'; sleep 60"),
       "the raster program answered malformed output: it does not begin with \"KVA1\""},
      {"answers a page too large",
       program("large", opening + "; " + reads(true) +
                            "; printf 'P\\xd0\\x07\\x00\\x00\\xd0\\x07"
                            "\\x00\\x00'; cat /dev/zero"),
       "page 1 render: the raster program answered malformed output: a page of 2000 x 2000 "
       "pixels where 300 x 300 were asked"},
      {"stops in the middle of a page",
       program("short", opening + "; " + reads(true) +
                            "; printf 'P\\x2c\\x01\\x00\\x00\\x2c"
                            "\\x01\\x00\\x00'; head -c 1000 /dev/zero"),
       "page 1 render: the raster program ended before its answer was complete"},
      // Its folder is gone before it runs its first line: a file written there
      // ends it with status 9.
      {"writes to its folder", program("writes", "(echo x > file) && exit 9; exit 0"),
       "the raster program ended before it had read its input", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterHooks hooks;
    hooks.program = c.program;
    if (c.held) {
      hooks.after_start = [&c](pid_t pid) {
        // Waits without reaping: the call still owns the program.
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0)
            << std::strerror(errno);
        EXPECT_EQ(info.si_code, c.exit_status < 0 ? CLD_KILLED : CLD_EXITED);
        EXPECT_EQ(info.si_status, c.exit_status < 0 ? SIGKILL : c.exit_status);
      };
    }
    auto got = RasterizePDFWith(ctx::Background(), document, hooks);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), kErrCannotPaint));
    if (c.error != nullptr) {
      EXPECT_EQ(Detail(got), c.error);
    }
    EXPECT_THAT(Detail(got), ::testing::Not(HasSubstr("<other")));
    EXPECT_THAT(Children(), ::testing::IsEmpty());
  }
}

struct Ppm {
  int width = 0, height = 0;
  std::string rgb;
};

Ppm ReadPpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int max = 0;
  Ppm out;
  in >> magic >> out.width >> out.height >> max;
  in.get();
  out.rgb = bytes.substr(static_cast<std::size_t>(in.tellg()));
  return out;
}

TEST(RasterizePDF, PagesMatchPdftoppm) {
  Scratch scratch;
  const std::string pdf = DrawingDocument();
  auto pages = RasterizePDF(ctx::Background(), pdf);
  ASSERT_TRUE(pages) << pages.error().Message();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ(pages->at(1).width_pt, 250);  // turned: the crop box's height
  EXPECT_EQ(pages->at(1).height_pt, 380);
  const auto run = pdf::testing::Run(format::Sprintf(
      "/usr/bin/pdftoppm -r 300 -cropbox %s %s", scratch.Write("in.pdf", pdf), scratch.Path("p")));
  ASSERT_EQ(run.status, 0) << run.output;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i + 1);
    const Ppm want = ReadPpm(scratch.Read(format::Sprintf("p-%d.ppm", i + 1)));
    const PaintImage& got = *pages->at(i).ops.at(0).image;
    ASSERT_EQ(got.width_px, want.width);
    ASSERT_EQ(got.height_px, want.height);
    ASSERT_EQ(got.rgb.size(), want.rgb.size());
    std::size_t off = 0;
    for (std::size_t k = 0; k < got.rgb.size(); ++k) {
      const int d =
          static_cast<unsigned char>(got.rgb[k]) - static_cast<unsigned char>(want.rgb[k]);
      off += std::abs(d) > 8;
    }
    // Within a small tolerance: at most one channel in a thousand differs
    // by more than 8 of 255.
    EXPECT_LE(off, got.rgb.size() / 1000);
  }
}

}  // namespace
}  // namespace kalvento::documents::pdfraster::rastertest
