// Speed of RasterizePDF on one A4 page (text, filled boxes, strokes and a
// curve) against pdftoppm -r 300 drawing the same bytes: both start a
// process, parse the document and draw 2480 × 3509 pixels with poppler;
// ours hands the page back as RGB in memory, pdftoppm writes it as a PPM
// file into a folder in memory (/dev/shm where there is one). The two run
// as interleaved pairs (bench/common/compare.h); each side's process is
// started from its own block, so it runs on that side's cores. Goal: at
// most the cost of pdftoppm (a ratio of 1 or less). The optional argument
// is the seconds per repetition.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/compare.h"
#include "internal/documents/pdfraster/raster.h"
#include "internal/platform/format/format.h"

extern char** environ;

namespace {

using namespace kalvento;

std::string Document() {
  const std::string content =
      "BT /F1 28 Tf 60 760 Td (Rezept 4711 - Muster) Tj ET\n"
      "BT /F1 11 Tf 60 720 Td 14 TL (Patient: Erika Mustermann) Tj T* (Wirkstoff: Ibuprofen 400 "
      "mg) Tj T* (Dosierung: 1-0-1) Tj ET\n"
      "1 0 0 rg 60 500 200 100 re f\n"
      "0 0.5 1 rg 300 460 120 180 re f\n"
      "0.4 G 6 w 60 400 m 540 320 l S\n"
      "0 g 100 100 m 200 300 400 0 500 200 c f\n";
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto add = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += format::Sprintf("%d 0 obj\n", offsets.size()) + body + "\nendobj\n";
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>");
  add(format::Sprintf("<< /Length %d >>\nstream\n", content.size()) + content + "\nendstream");
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::size_t xref = out.size();
  out += format::Sprintf("xref\n0 %d\n0000000000 65535 f \n", offsets.size() + 1);
  for (std::size_t at : offsets) out += format::Sprintf("%010d 00000 n \n", at);
  out += format::Sprintf("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n",
                         offsets.size() + 1, xref);
  return out;
}

std::string Pdftoppm(const std::string& input, const std::string& root) {
  std::string a0 = "/usr/bin/pdftoppm", a1 = "-r", a2 = "300", a3 = "-singlefile", a4 = input,
              a5 = root;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
    return "cannot start pdftoppm";
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "pdftoppm failed";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pdf = Document();
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  std::string dir = (base / "kvrasterbench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  const std::string input = dir + "/in.pdf";
  std::ofstream(input, std::ios::binary) << pdf;

  auto check = documents::pdfraster::RasterizePDF(ctx::Background(), pdf);
  if (!check) {
    std::fprintf(stderr, "RasterizePDF failed: %s\n", check.error().Message().c_str());
    return 1;
  }
  const std::string first = Pdftoppm(input, dir + "/out");
  if (!first.empty()) {
    std::fprintf(stderr, "%s\n", first.c_str());
    return 1;
  }

  bench::Options o;
  o.program = "raster_bench";
  o.name = "RasterizePDF/A4";
  o.peer_in_process = true;
  o.seconds = argc > 1 ? std::atof(argv[1]) : 0;
  const bench::Side ours{.name = "RasterizePDF", .op = [&]() -> std::string {
                           auto pages = documents::pdfraster::RasterizePDF(ctx::Background(), pdf);
                           return pages ? "" : pages.error().Message();
                         }};
  const bench::Side peer{.name = "pdftoppm -r 300",
                         .op = [&]() -> std::string { return Pdftoppm(input, dir + "/out"); }};
  const bench::Figures f = bench::Compare(o, ours, peer);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!f.ok) return 1;
  std::printf(
      "\nRasterizePDF %.1f ms per A4 page, pdftoppm -r 300 %.1f ms: ratio %.3f (%.3f-%.3f)\n",
      f.ours_median * 1e3, f.peer_median * 1e3, f.ratio_median, f.ratio_min, f.ratio_max);
  return 0;
}
