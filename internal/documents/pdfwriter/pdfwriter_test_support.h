#pragma once

// Reading the toolkit's PDF files back with the standard tools in tests:
// qpdf --check, pdfinfo, pdftotext, and pdftoppm rasters read by zbarimg.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kalvento::documents::pdfwriter::fixtures {

// A file in a private temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kv-documents-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    path_ = dir != nullptr ? dir : "/tmp";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = path_ + "/" + std::string(name);
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Run {
  int status = -1;  // exit status
  std::string out;  // standard output (standard error is dropped)
};

inline Run Shell(const std::string& command) {
  Run r;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// qpdf --check of the bytes: exit status 0 when the file is sound.
inline Run QpdfCheck(std::string_view pdf) {
  TempDir dir;
  return Shell("qpdf --check '" + dir.Write("check.pdf", pdf) + "'");
}

// The value of one pdfinfo line ("Pages", "Page size").
inline std::string PdfInfo(std::string_view pdf, std::string_view key) {
  TempDir dir;
  const Run r = Shell("pdfinfo '" + dir.Write("info.pdf", pdf) + "'");
  const std::string prefix = std::string(key) + ":";
  std::size_t at = r.out.find(prefix);
  if (at == std::string::npos) return "";
  at += prefix.size();
  while (at < r.out.size() && r.out[at] == ' ') ++at;
  return r.out.substr(at, r.out.find('\n', at) - at);
}

inline std::string PdfText(std::string_view pdf) {
  TempDir dir;
  return Shell("pdftotext -layout '" + dir.Write("text.pdf", pdf) + "' -").out;
}

// The symbols zbarimg reads from the page rendered at `dpi` in grey, one
// "TYPE:data" line each.
inline std::string ScanSymbols(std::string_view pdf, int dpi = 300) {
  TempDir dir;
  const std::string file = dir.Write("scan.pdf", pdf);
  Shell("pdftoppm -r " + std::to_string(dpi) + " -gray -singlefile '" + file + "' '" + dir.path() +
        "/page'");
  return Shell("zbarimg --quiet '" + dir.path() + "/page.pgm'").out;
}

// A page rendered in grey: one byte per pixel, rows top to bottom.
struct Raster {
  int width = 0;
  int height = 0;
  std::string pixels;
  unsigned char At(int x, int y) const {
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]);
  }
};

// Reads a binary PGM ("P5 w h 255" and the pixels).
inline Raster ReadPGM(std::string_view data) {
  Raster r;
  int maxval = 0;
  int consumed = 0;
  const std::string head(data.substr(0, 64));
  if (std::sscanf(head.c_str(), "P5 %d %d %d%n", &r.width, &r.height, &maxval, &consumed) != 3) {
    return {};
  }
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;  // one white-space byte
  const std::size_t n = static_cast<std::size_t>(r.width) * r.height;
  if (data.size() < start + n) return {};
  r.pixels = std::string(data.substr(start, n));
  return r;
}

// The first page at `dpi`, through pdftoppm -gray.
inline Raster RenderGray(std::string_view pdf, int dpi) {
  TempDir dir;
  const std::string file = dir.Write("render.pdf", pdf);
  return ReadPGM(
      Shell("pdftoppm -r " + std::to_string(dpi) + " -gray -singlefile '" + file + "'").out);
}

}  // namespace kalvento::documents::pdfwriter::fixtures
