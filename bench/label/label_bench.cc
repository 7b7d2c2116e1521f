// Speed of the labels against cairo's PDF surface drawing the same text,
// boxes, bars and logo into memory. Goal: at most 1 ms per patient label,
// and faster than cairo. The two run as interleaved pairs
// (bench/common/compare.h), ours on the client's cores and cairo on the
// peer's; printed: the median time per label of each and the median ratio
// with its spread. The optional argument is the seconds per repetition.

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "internal/documents/code128/code128.h"
#include "internal/documents/label/label.h"
#include "internal/documents/label/label_test_support.h"
#include "internal/documents/qr/qr.h"

namespace {

using namespace kalvento::documents;

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void Text(cairo_t* cr, const char* text, bool bold, double size, double x, double y) {
  cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, label::kHeight - y);
  cairo_show_text(cr, text);
}

// The logo as a cairo surface (premultiplied ARGB), made once like the
// decoded image our labels receive.
cairo_surface_t* LogoSurface(const pngdecode::Image& logo) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, logo.width, logo.height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < logo.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < logo.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * logo.width + x;
      const unsigned a = logo.alpha.empty() ? 255 : static_cast<unsigned char>(logo.alpha[i]);
      auto c = [&](int k) { return static_cast<unsigned char>(logo.rgb[3 * i + k]) * a / 255; };
      row[x] = (a << 24) | (c(0) << 16) | (c(1) << 8) | c(2);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void CairoPatientPage(cairo_t* cr, cairo_surface_t* logo, const std::vector<std::string>& bars) {
  Text(cr, "Erika Mustermann", true, 14, 12, 134);
  Text(cr, "Cannabisblüten", true, 10, 12, 120);
  Text(cr, "10,00 g Delta9-THC Sorte 22/1", false, 8, 12, 108);
  Text(cr, "Hergestellt am: 13.01.2026", false, 8, 12, 94);
  Text(cr, "Verwendbar bis: 10.03.2026", false, 8, 12, 82);
  Text(cr, "Gehalt: 22,0%/1,0% THC/CBD", false, 8, 12, 70);
  Text(cr, "Charge: CH-4711", true, 8, 12, 58);
  Text(cr, "Dosierung gemäß ärztlicher Anweisung", true, 8, 12, 46);
  Text(cr, "verdampfen und inhalieren.", false, 8, 12, 34);
  Text(cr, "Dicht verschlossen, lichtgeschützt und nicht", true, 7, 230, 134);
  Text(cr, "über 25 °C lagern. Vor Kindern unzugänglich", false, 7, 230, 124);
  Text(cr, "aufbewahren. Verschreibungspflichtig.", false, 7, 230, 114);
  Text(cr, "Linden-Apotheke (Filiale)", false, 8, 230, 76);
  Text(cr, "Hauptstraße 1, 12345 Musterstadt", false, 7, 230, 65);
  Text(cr, "Telefon: 030 123456", false, 7, 230, 55);
  if (logo != nullptr) {
    cairo_save(cr);
    cairo_translate(cr, 240, label::kHeight - 106);
    cairo_scale(cr, 0.25, 0.25);
    cairo_set_source_surface(cr, logo, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  for (const std::string& op : bars) {
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(op.c_str(), "%lf %lf %lf %lf re f", &x, &y, &w, &h) == 4) {
      cairo_rectangle(cr, x, label::kHeight - y - h, w, h);
    }
  }
  cairo_fill(cr);
}

std::string CairoPatients(int pages, cairo_surface_t* logo, const std::vector<std::string>& bars) {
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(Append, &out, label::kWidth, label::kHeight);
  cairo_t* cr = cairo_create(surface);
  for (int p = 0; p < pages; ++p) {
    CairoPatientPage(cr, logo, bars);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

std::string CairoBatch(const qr::Code& code) {
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(Append, &out, label::kWidth, label::kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
  cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 44);
  cairo_move_to(cr, 90, label::kHeight - 40);
  cairo_rotate(cr, 0.35);
  cairo_show_text(cr, "MUSTER");
  cairo_restore(cr);
  Text(cr, "Defektur (Vorratsherstellung)", true, 11, 12, 134);
  Text(cr, "5,00 g Cannabisextrakt", true, 10, 12, 121);
  Text(cr, "Cannabisextrakt Delta-9 25/1", false, 8, 12, 109);
  Text(cr, "Wirkstoff: Cannabisextrakt  THC 25% / CBD 1%", false, 8, 12, 97);
  Text(cr, "Herstellungsdatum: 13.01.2026", false, 8, 12, 85);
  Text(cr, "Verwendbar bis: 13.07.2026", true, 8, 12, 73);
  Text(cr, "Ch.-B. (Defektur-Nr.): L2401-D03", true, 8, 12, 61);
  Text(cr, "Dosierung gemäß ärztlicher Anweisung.", false, 7, 12, 49);
  Text(cr, "Peroral einnehmen. Verschreibungspflichtig.", false, 7, 12, 39);
  Text(cr, "Dicht verschlossen, lichtgeschützt und nicht", true, 7, 232, 134);
  Text(cr, "über 25 °C lagern. Vor Kindern unzugänglich", false, 7, 232, 124);
  Text(cr, "aufbewahren.", false, 7, 232, 114);
  Text(cr, "Linden-Apotheke", true, 12, 248, 94);
  Text(cr, "Linden-Apotheke (Filiale)", false, 8, 232, 76);
  Text(cr, "Hauptstraße 1, 12345 Musterstadt", false, 7, 232, 65);
  Text(cr, "Telefon: 030 123456", false, 7, 232, 55);
  const int s = code.size;
  for (int i = 0; i < s; ++i) {
    for (int j = 0; j < s; ++j) {
      if (code.Dark(i, j)) {
        cairo_rectangle(cr, label::kWidth - 2 * s - 8 + 2 * j,
                        label::kHeight - (2 * (s - 1 - i) + 8), 2, 2);
      }
    }
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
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

  cairo_surface_t* logo = LogoSurface(label::fixtures::LogoPicture());
  const std::vector<std::string> bars = code128::Rects("A-10023", 103.6, 6, 1.9, 22)->ops;
  const qr::Code code = *qr::Encode(qr::BatchProductionPayload(batch.number));

  struct Case {
    const char* name;
    int labels;
    std::function<std::size_t()> ours;
    std::function<std::size_t()> cairo;
  };
  const Case cases[] = {
      {"Patient (logo + barcode)", 1, [&] { return label::Patient(now, patient)->size(); },
       [&] { return CairoPatients(1, logo, bars).size(); }},
      {"Patient (barcode, no logo)", 1, [&] { return label::Patient(now, plain)->size(); },
       [&] { return CairoPatients(1, nullptr, bars).size(); }},
      {"Patients of 50", 50, [&] { return label::Patients(fifty, now)->size(); },
       [&] { return CairoPatients(50, logo, bars).size(); }},
      {"BatchProduction", 1, [&] { return label::BatchProduction(batch)->size(); },
       [&] { return CairoBatch(code).size(); }},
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
    rows.push_back({&c, kalvento::bench::Compare(o, side("ours", c.ours), side("cairo", c.cairo))});
    if (!rows.back().f.ok) return 1;
  }
  std::printf("\n%-26s %14s %14s %22s %12s %12s\n", "case", "ours/label", "cairo/label",
              "ours/cairo (range)", "ours bytes", "cairo bytes");
  for (const Row& r : rows) {
    std::printf("%-26s %11.1f µs %11.1f µs %8.3f (%.3f-%.3f) %12zu %12zu\n", r.c->name,
                r.f.ours_median / r.c->labels * 1e6, r.f.peer_median / r.c->labels * 1e6,
                r.f.ratio_median, r.f.ratio_min, r.f.ratio_max, r.c->ours(), r.c->cairo());
  }
  cairo_surface_destroy(logo);
  return 0;
}
