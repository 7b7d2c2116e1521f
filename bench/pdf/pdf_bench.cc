// Speed of the PDF toolkit's rewrites on a 100-page document of 20 MiB
// (an image on every page), each against libqpdf opening the same bytes
// from memory and counting the pages: the least a rewrite has to do. Goal:
// a stamp or a fit costs no more than that opening. Rounds alternate
// between the three so that a busy machine slows all of them alike; the
// medians and their ratios are printed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <string>
#include <vector>

#include "internal/documents/pdf/fit.h"
#include "internal/documents/pdf/stamp.h"
#include "internal/platform/format/format.h"

namespace {

using namespace kalvento;
using Clock = std::chrono::steady_clock;

// Document() builds the whole PDF in memory, and main hands those same bytes to three lambdas:
// libqpdf's open, the stamp and the fit. Seconds times one call of a lambda and adds the size it
// returns to a shared sink; Median condenses the times collected for each lambda.
constexpr int kPages = 100;
// 458 × 458 is 209,764 bytes, so 100 uncompressed images come to about 20.0 MiB.
constexpr int kSide = 458;  // an 8-bit grey image of 458 × 458 bytes per page

std::string Document() {
  std::string out = "%PDF-1.7\n";
  std::map<int, std::size_t> offsets;
  // The offset is taken before the object is appended, so it points at its "N 0 obj" line, as the
  // xref table requires.
  auto add = [&](int number, const std::string& body) {
    offsets[number] = out.size();
    out += format::Sprintf("%d 0 obj\n", number) + body + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += format::Sprintf("%d 0 R ", 10 + 3 * i);
  add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  add(2, format::Sprintf("<< /Type /Pages /Kids [%s] /Count %d >>", kids, kPages));
  std::uint32_t seed = 7;
  for (int i = 0; i < kPages; ++i) {
    // Three numbers per page: page, contents, image. The last page (i = 99) takes 307, 308 and
    // 309, which is why /Size below is 10 + 3 * 100 = 310.
    const int page = 10 + 3 * i;
    add(page,
        format::Sprintf("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                        "/Resources << /XObject << /Im %d 0 R >> >> >>",
                        page + 1, page + 2));
    const std::string draw = "q 500 0 0 500 40 160 cm /Im Do Q";
    add(page + 1,
        format::Sprintf("<< /Length %d >>\nstream\n", draw.size()) + draw + "\nendstream");
    std::string pixels(kSide * kSide, '\0');
    for (char& c : pixels) {
      // Unsigned wraparound is intended. The fixed seed gives the same bytes on every run, and it
      // carries on across pages, so the images are not copies of one another; such noise hardly
      // compresses.
      seed = seed * 1664525 + 1013904223;
      c = static_cast<char>(seed >> 24);
    }
    add(page + 2,
        format::Sprintf("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
                        "/DeviceGray /BitsPerComponent 8 /Length %d >>\nstream\n",
                        kSide, kSide, pixels.size()) +
            pixels + "\nendstream");
  }
  const std::size_t xref = out.size();
  out += format::Sprintf("xref\n0 1\n0000000000 65535 f \n");
  // Numbers 3 to 9 are unused, so each object gets an xref subsection of its own; the map yields
  // them in ascending order. Each entry must be exactly 20 bytes, including the space before the
  // newline.
  for (const auto& [number, offset] : offsets)
    out += format::Sprintf("%d 1\n%010d 00000 n \n", number, offset);
  out += format::Sprintf("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n",
                         10 + 3 * kPages, xref);
  return out;
}

// The time includes destroying whatever fn holds locally, such as the parsed QPDF document.
double Seconds(const std::function<std::size_t()>& fn, std::size_t& sink) {
  const auto start = Clock::now();
  sink += fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. With the default 21 rounds this picks index 10,
// the exact middle; an even count gives the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::string pdf = Document();
  std::printf("document: %d pages, %.1f MiB\n", kPages,
              static_cast<double>(pdf.size()) / (1 << 20));
  // Millimetres to points: A6 is about 297.6 × 419.5, roughly half the page's 595 × 842 each way.
  const double a6w = 105 * 72 / 25.4;
  const double a6h = 148 * 72 / 25.4;

  auto qpdf = [&]() -> std::size_t {
    QPDF doc;
    // The name only labels libqpdf's messages; the bytes are not copied, so pdf must outlive doc.
    doc.processMemoryFile("bench.pdf", pdf.data(), pdf.size());
    return QPDFPageDocumentHelper(doc).getAllPages().size();
  };
  auto stamp = [&]() -> std::size_t {
    auto out = documents::pdf::StampPDF(pdf, "Muster");
    if (!out) {
      std::fprintf(stderr, "stamp failed: %s\n", out.error().Message().c_str());
      // Stops the run, so a failed rewrite never enters the medians as a fast one.
      std::exit(1);
    }
    return out->size();
  };
  auto fit = [&]() -> std::size_t {
    auto out = documents::pdf::FitPDFToMedia(pdf, a6w, a6h, 0);
    if (!out) {
      std::fprintf(stderr, "fit failed: %s\n", out.error().Message().c_str());
      std::exit(1);
    }
    return out->size();
  };

  std::size_t sink = 0;
  sink += qpdf() + stamp() + fit();  // warm-up
  std::vector<double> q, s, f;
  for (int r = 0; r < rounds; ++r) {
    q.push_back(Seconds(qpdf, sink));
    s.push_back(Seconds(stamp, sink));
    f.push_back(Seconds(fit, sink));
  }
  const double mq = Median(q), ms = Median(s), mf = Median(f);
  std::printf("libqpdf open + count pages: %8.3f ms\n", mq * 1e3);
  std::printf("stamp (100 pages):          %8.3f ms   ratio %.2f\n", ms * 1e3, ms / mq);
  std::printf("fit to A6 (100 pages):      %8.3f ms   ratio %.2f\n", mf * 1e3, mf / mq);
  // Reading sink keeps the timed results in use; it is never zero here, since each qpdf call adds
  // 100.
  if (sink == 0) std::puts("");
  return 0;
}
