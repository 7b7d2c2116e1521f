// Speed of the labels against libharu (libhpdf) drawing the same text,
// boxes, bars and logo into a PDF in memory. Both reference the base-14
// fonts Helvetica and Helvetica-Bold (WinAnsi encoding) without embedding
// them, both compress their page content and both put the logo in with its
// alpha as a soft mask, so the two do the same work for the same page.
// One difference stays: our labels take the pharmacy's logo prepared once
// (its streams compressed when the logo is set), while libharu can only
// compress it into each document anew; the case without the logo compares
// the drawing alone.
// Goal: at most 1 ms per patient label, and faster than libharu. The two
// run as interleaved pairs (bench/common/compare.h), ours on the client's
// cores and libharu on the peer's; printed: the median time per label of
// each and the median ratio with its spread, and both files' sizes. The
// optional argument is the seconds per repetition.

#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/compare.h"
#include "internal/documents/code128/code128.h"
#include "internal/documents/label/label.h"
#include "internal/documents/label/label_test_support.h"
#include "internal/documents/qr/qr.h"

namespace {

using namespace kalvento::documents;

void Refuse(HPDF_STATUS error, HPDF_STATUS detail, void* failed) {
  std::fprintf(stderr, "label_bench: libharu error %04X (%u)\n", static_cast<unsigned>(error),
               static_cast<unsigned>(detail));
  *static_cast<bool*>(failed) = true;
}

// The WinAnsi bytes of a text in UTF-8 (every character here is Latin-1).
std::string WinAnsi(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80 || i + 1 == utf8.size()) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(((c & 0x1f) << 6) | (utf8[++i] & 0x3f)));
    }
  }
  return out;
}

// One document being drawn, its fonts looked up once.
struct Doc {
  bool failed = false;
  HPDF_Doc pdf = HPDF_New(Refuse, &failed);
  HPDF_Font regular = nullptr;
  HPDF_Font bold = nullptr;
  HPDF_Page page = nullptr;
  HPDF_Image logo = nullptr;  // loaded on its first page

  Doc() {
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    regular = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
    bold = HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding");
  }
  ~Doc() { HPDF_Free(pdf); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  void NewPage() {
    page = HPDF_AddPage(pdf);
    HPDF_Page_SetWidth(page, label::kWidth);
    HPDF_Page_SetHeight(page, label::kHeight);
  }
  void Text(std::string_view text, bool is_bold, double size, double x, double y) {
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, is_bold ? bold : regular, static_cast<HPDF_REAL>(size));
    HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                      WinAnsi(text).c_str());
    HPDF_Page_EndText(page);
  }
  void Rect(double x, double y, double w, double h) {
    HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                        static_cast<HPDF_REAL>(w), static_cast<HPDF_REAL>(h));
  }
  // The PDF's bytes; empty after an error.
  std::string Bytes() {
    if (failed || HPDF_SaveToStream(pdf) != HPDF_OK) return "";
    std::string out(HPDF_GetStreamSize(pdf), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
    if (HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(out.data()), &size) != HPDF_OK &&
        size != out.size()) {
      return "";
    }
    out.resize(size);
    return failed ? "" : out;
  }
};

void HaruPatientPage(Doc& d, const pngdecode::Image* logo, const std::vector<std::string>& bars) {
  d.NewPage();
  d.Text("Erika Mustermann", true, 14, 12, 134);
  d.Text("Cannabisblüten", true, 10, 12, 120);
  d.Text("10,00 g Delta9-THC Sorte 22/1", false, 8, 12, 108);
  d.Text("Hergestellt am: 13.01.2026", false, 8, 12, 94);
  d.Text("Verwendbar bis: 10.03.2026", false, 8, 12, 82);
  d.Text("Gehalt: 22,0%/1,0% THC/CBD", false, 8, 12, 70);
  d.Text("Charge: CH-4711", true, 8, 12, 58);
  d.Text("Dosierung gemäß ärztlicher Anweisung", true, 8, 12, 46);
  d.Text("verdampfen und inhalieren.", false, 8, 12, 34);
  d.Text("Dicht verschlossen, lichtgeschützt und nicht", true, 7, 230, 134);
  d.Text("über 25 °C lagern. Vor Kindern unzugänglich", false, 7, 230, 124);
  d.Text("aufbewahren. Verschreibungspflichtig.", false, 7, 230, 114);
  d.Text("Linden-Apotheke (Filiale)", false, 8, 230, 76);
  d.Text("Hauptstraße 1, 12345 Musterstadt", false, 7, 230, 65);
  d.Text("Telefon: 030 123456", false, 7, 230, 55);
  if (logo != nullptr) {
    // Once in the document, drawn on every page.
    if (d.logo == nullptr) {
      d.logo = HPDF_LoadRawImageFromMem(d.pdf, reinterpret_cast<const HPDF_BYTE*>(logo->rgb.data()),
                                        logo->width, logo->height, HPDF_CS_DEVICE_RGB, 8);
      if (!logo->alpha.empty()) {
        HPDF_Image mask =
            HPDF_LoadRawImageFromMem(d.pdf, reinterpret_cast<const HPDF_BYTE*>(logo->alpha.data()),
                                     logo->width, logo->height, HPDF_CS_DEVICE_GRAY, 8);
        HPDF_Image_AddSMask(d.logo, mask);
      }
    }
    const double w = logo->width * 0.25, h = logo->height * 0.25;
    HPDF_Page_DrawImage(d.page, d.logo, 240, static_cast<HPDF_REAL>(106 - h),
                        static_cast<HPDF_REAL>(w), static_cast<HPDF_REAL>(h));
  }
  for (const std::string& op : bars) {
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(op.c_str(), "%lf %lf %lf %lf re f", &x, &y, &w, &h) == 4) d.Rect(x, y, w, h);
  }
  HPDF_Page_Fill(d.page);
}

std::string HaruPatients(int pages, const pngdecode::Image* logo,
                         const std::vector<std::string>& bars) {
  Doc d;
  for (int p = 0; p < pages; ++p) HaruPatientPage(d, logo, bars);
  return d.Bytes();
}

std::string HaruBatch(const qr::Code& code) {
  Doc d;
  d.NewPage();
  HPDF_Page_GSave(d.page);
  HPDF_Page_SetRGBFill(d.page, 0.92f, 0.92f, 0.92f);
  HPDF_Page_BeginText(d.page);
  HPDF_Page_SetFontAndSize(d.page, d.regular, 44);
  const float turn = -0.35f;
  HPDF_Page_SetTextMatrix(d.page, std::cos(turn), std::sin(turn), -std::sin(turn), std::cos(turn),
                          90, 40);
  HPDF_Page_ShowText(d.page, "MUSTER");
  HPDF_Page_EndText(d.page);
  HPDF_Page_GRestore(d.page);
  d.Text("Defektur (Vorratsherstellung)", true, 11, 12, 134);
  d.Text("5,00 g Cannabisextrakt", true, 10, 12, 121);
  d.Text("Cannabisextrakt Delta-9 25/1", false, 8, 12, 109);
  d.Text("Wirkstoff: Cannabisextrakt  THC 25% / CBD 1%", false, 8, 12, 97);
  d.Text("Herstellungsdatum: 13.01.2026", false, 8, 12, 85);
  d.Text("Verwendbar bis: 13.07.2026", true, 8, 12, 73);
  d.Text("Ch.-B. (Defektur-Nr.): L2401-D03", true, 8, 12, 61);
  d.Text("Dosierung gemäß ärztlicher Anweisung.", false, 7, 12, 49);
  d.Text("Peroral einnehmen. Verschreibungspflichtig.", false, 7, 12, 39);
  d.Text("Dicht verschlossen, lichtgeschützt und nicht", true, 7, 232, 134);
  d.Text("über 25 °C lagern. Vor Kindern unzugänglich", false, 7, 232, 124);
  d.Text("aufbewahren.", false, 7, 232, 114);
  d.Text("Linden-Apotheke", true, 12, 248, 94);
  d.Text("Linden-Apotheke (Filiale)", false, 8, 232, 76);
  d.Text("Hauptstraße 1, 12345 Musterstadt", false, 7, 232, 65);
  d.Text("Telefon: 030 123456", false, 7, 232, 55);
  const int s = code.size;
  for (int i = 0; i < s; ++i) {
    for (int j = 0; j < s; ++j) {
      if (code.Dark(i, j)) d.Rect(label::kWidth - 2 * s - 8 + 2 * j, 2 * (s - 1 - i) + 6, 2, 2);
    }
  }
  HPDF_Page_Fill(d.page);
  return d.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  label::PatientLabel patient = label::fixtures::SamplePatient();
  patient.logo = label::fixtures::Logo();
  const auto now = label::fixtures::Now();
  const std::vector<label::PatientLabel> fifty(50, patient);
  label::PatientLabel plain = patient;
  plain.logo = nullptr;
  const label::BatchLabel batch = label::fixtures::SampleBatch();

  const pngdecode::Image picture = label::fixtures::LogoPicture();
  const pngdecode::Image* logo = &picture;
  const std::vector<std::string> bars = code128::Rects("A-10023", 103.6, 6, 1.9, 22)->ops;
  const qr::Code code = *qr::Encode(qr::BatchProductionPayload(batch.number));

  struct Case {
    const char* name;
    int labels;
    std::function<std::size_t()> ours;
    std::function<std::size_t()> haru;
  };
  const Case cases[] = {
      {"Patient (logo + barcode)", 1, [&] { return label::Patient(now, patient)->size(); },
       [&] { return HaruPatients(1, logo, bars).size(); }},
      {"Patient (barcode, no logo)", 1, [&] { return label::Patient(now, plain)->size(); },
       [&] { return HaruPatients(1, nullptr, bars).size(); }},
      {"Patients of 50", 50, [&] { return label::Patients(fifty, now)->size(); },
       [&] { return HaruPatients(50, logo, bars).size(); }},
      {"BatchProduction", 1, [&] { return label::BatchProduction(batch)->size(); },
       [&] { return HaruBatch(code).size(); }},
  };
  const char* budget_text = argc > 1 ? argv[1] : std::getenv("KALVENTO_BENCH_SECONDS");
  const double budget = budget_text != nullptr ? std::atof(budget_text) : 0;
  struct Row {
    const Case* c;
    kalvento::bench::Figures f;
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    kalvento::bench::Options o;
    o.program = "label_bench";
    o.name = c.name;
    o.peer_in_process = true;
    o.seconds = budget;
    auto side = [](const char* name, const std::function<std::size_t()>& fn) {
      return kalvento::bench::Side{.name = name, .op = [fn]() -> std::string {
                                     return fn() > 0 ? "" : "nothing was drawn";
                                   }};
    };
    rows.push_back(
        {&c, kalvento::bench::Compare(o, side("ours", c.ours), side("libharu", c.haru))});
    if (!rows.back().f.ok) return 1;
  }
  std::printf("\n%-26s %14s %14s %22s %12s %12s\n", "case", "ours/label", "haru/label",
              "ours/haru (range)", "ours bytes", "haru bytes");
  for (const Row& r : rows) {
    std::printf("%-26s %11.1f µs %11.1f µs %8.3f (%.3f-%.3f) %12zu %12zu\n", r.c->name,
                r.f.ours_median / r.c->labels * 1e6, r.f.peer_median / r.c->labels * 1e6,
                r.f.ratio_median, r.f.ratio_min, r.f.ratio_max, r.c->ours(), r.c->haru());
  }
  return 0;
}
