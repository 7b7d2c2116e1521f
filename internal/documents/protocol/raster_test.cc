// Protocols as a printer sees them: rendered at 150 dpi in grey and compared
// with the reference rasters in testdata/ (rewritten when
// KV_UPDATE_PROTOCOL_REFERENCE is set, after a deliberate layout change).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pdfwriter/raster_test_support.h"
#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/documents/protocol/protocol.h"
#include "internal/documents/protocol/protocol_test_support.h"

namespace kalvento::documents::protocol {
namespace {

namespace pfx = pdfwriter::fixtures;

constexpr int kDpi = 150;
constexpr int kTolerance = 16;  // grey levels per pixel

void MatchReference(const std::string& pdf, const std::string& name) {
  const std::string path = std::string(KV_PROTOCOL_TESTDATA) + "/" + name + ".png";
  if (std::getenv("KV_UPDATE_PROTOCOL_REFERENCE") != nullptr) {
    pfx::TempDir dir;
    const std::string file = dir.Write("page.pdf", pdf);
    pfx::Shell("pdftoppm -r " + std::to_string(kDpi) + " -gray -png -singlefile '" + file + "' '" +
               path.substr(0, path.size() - 4) + "'");
    GTEST_SKIP() << "reference rewritten: " << path;
  }
  pfx::ExpectMatchesReference(pfx::RenderGray(pdf, kDpi), path, kTolerance);
}

TEST(ProtocolRasterTest, SignedProtocolMatches) {
  Record r = fixtures::Weighed();
  r.items = {Item{"Blüte Alpha", Mass(10'000), Mass(10'050), "CH-1"},
             Item{"Blüte Beta", Mass(5'000), Mass(4'980), "CH-2"}};
  r.expected_grams = Mass(15'000);
  r.weighed_grams = Mass(15'030);
  r.boveda = "Boveda 62 %";
  r.packaging_unit_count = std::int64_t{2};
  r.signature = Signature{"Dr. Anna Apo", "2025-03-07T11:00:00+01:00", "HMAC-SHA256", "",
                          fixtures::StrokePNG(120, 30)};
  Options o = fixtures::Pharmacy();
  o.responsible = "Dr. Anna Apo";
  o.instruction_number = "HA-07";
  MatchReference(Generate(r, o), "signed_protocol");
}

TEST(ProtocolRasterTest, BlankFormMatches) {
  Record r;
  r.order_number = "A-1001";
  r.first_name = "Erika";
  r.last_name = "Mustermann";
  r.recorded_at = "2026-01-13T10:30:00+01:00";
  r.no_weighing = true;
  r.items = {Item{"Blüte Alpha", Mass(1'500), {}, ""}, Item{"Blüte Beta", Mass(2'250), {}, ""}};
  r.expected_grams = Mass(3'750);
  Options o = fixtures::Pharmacy();
  o.blank = true;
  MatchReference(Generate(r, o), "blank_form");
}

}  // namespace
}  // namespace kalvento::documents::protocol
