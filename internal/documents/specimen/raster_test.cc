// Batch documents as a printer sees them: the flower test protocol and the
// ticked table page of the extract test document, rendered at 150 dpi in
// grey and compared with the reference rasters in testdata/ (rewritten when
// KV_UPDATE_BATCH_REFERENCE is set, after a deliberate layout change).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/extract/extract.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pdfwriter/raster_test_support.h"
#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::specimen {
namespace {

namespace pfx = pdfwriter::fixtures;

constexpr int kDpi = 150;
constexpr int kTolerance = 16;  // grey levels per pixel

void MatchReference(const std::string& pdf, int page, const std::string& name) {
  const std::string path = std::string(KV_BATCH_TESTDATA) + "/" + name + ".png";
  pfx::TempDir dir;
  const std::string file = dir.Write("page.pdf", pdf);
  const std::string pages = " -f " + std::to_string(page) + " -l " + std::to_string(page);
  if (std::getenv("KV_UPDATE_BATCH_REFERENCE") != nullptr) {
    pfx::Shell("pdftoppm -r " + std::to_string(kDpi) + pages + " -gray -png -singlefile '" + file +
               "' '" + path.substr(0, path.size() - 4) + "'");
    GTEST_SKIP() << "reference rewritten: " << path;
  }
  pfx::ExpectMatchesReference(pfx::ReadPGM(pfx::Shell("pdftoppm -r " + std::to_string(kDpi) +
                                                      pages + " -gray -singlefile '" + file + "'")
                                               .out),
                              path, kTolerance);
}

const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

Clock March8() { return At(clock::ParseRFC3339("2025-03-08T10:00:00Z").value(), Berlin()); }

TEST(BatchRasterTest, FlowerTestProtocolMatches) {
  batchportrait::Batch b;
  b.nr = "STRA-51B-D07";
  b.charge = "STRA-51B";
  b.name = "Blüte Alpha";
  b.fill_weight = domain::weighing::Mass(10'000);
  b.package_count = 20;
  b.produced_at = "2025-03-07T09:30:00+01:00";
  b.usable_until = "2025-09-07";
  b.operator_name = "Paula PTA";
  b.signature = batchportrait::Signature{"Dr. Anna Apo", "2025-03-08T11:00:00+01:00",
                                         batchportrait::SignatureKind::kInternalSignature, ""};
  batchportrait::Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  o.templ.dosage_form = "Getrocknete Blüten";
  o.templ.organoleptic = "Grün bis bräunlich.\nAromatischer Geruch.";
  o.templ.inspection_conditions = "Sichtprüfung bei Tageslicht.";
  o.templ.target_limits = "Keine Fremdkörper.";
  o.templ.inspection_method = "Organoleptisch";
  o.clock = March8();
  MatchReference(batchportrait::FlowerTestProtocol(b, o), 1, "flower_test_protocol");
}

TEST(BatchRasterTest, ExtractTestTablePageMatches) {
  extract::Run r;
  r.nr = "EXTR-77A-D03";
  r.charge = "EXTR-77A";
  r.name = "Cannabisextrakt THC 25";
  r.produced_at = "2025-03-07T09:30:00+01:00";
  r.operator_name = "Paula PTA";
  r.product_type = extract::ProductTypeReference{"FA-1", "2025-01-02"};
  extract::Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  o.pharmacist = "Dr. Anna Apo";
  o.clock = March8();
  MatchReference(extract::TestDocument(r, o), 2, "extract_test_page2");
}

}  // namespace
}  // namespace kalvento::documents::specimen
