// Labels as a printer sees them: rendered at 300 dpi in grey, scanned back,
// and compared with the reference rasters in testdata/ (rewritten when
// KV_UPDATE_LABEL_REFERENCE is set, after a deliberate layout change).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/documents/label/label.h"
#include "internal/documents/label/label_test_support.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pdfwriter/raster_test_support.h"
#include "internal/documents/pngdecode/pngdecode.h"

namespace kalvento::documents::label {
namespace {

namespace fx = pdfwriter::fixtures;

constexpr int kDpi = 300;
constexpr double kPx = kDpi / 72.0;  // pixels per point
constexpr int kTolerance = 16;       // grey levels per pixel

int X(double pt) { return static_cast<int>(pt * kPx); }
int Y(double pt) { return static_cast<int>((kHeight - pt) * kPx); }  // from the top

// Compares the page with its reference raster, or rewrites the reference.
void MatchReference(const std::string& pdf, const std::string& name) {
  const std::string path = std::string(KV_LABEL_TESTDATA) + "/" + name + ".png";
  if (std::getenv("KV_UPDATE_LABEL_REFERENCE") != nullptr) {
    fx::TempDir dir;
    const std::string file = dir.Write("page.pdf", pdf);
    fx::Shell("pdftoppm -r " + std::to_string(kDpi) + " -gray -png -singlefile '" + file + "' '" +
              path.substr(0, path.size() - 4) + "'");
    GTEST_SKIP() << "reference rewritten: " << path;
  }
  fx::ExpectMatchesReference(fx::RenderGray(pdf, kDpi), path, kTolerance);
}

TEST(RasterTest, PatientLabelScansAndMatches) {
  PatientLabel l = fixtures::SamplePatient();
  l.logo = fixtures::Logo();
  auto pdf = Patient(fixtures::Now(), l);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(fx::ScanSymbols(*pdf, kDpi), "CODE-128:A-10023\n");
  const fx::Raster page = fx::RenderGray(*pdf, kDpi);
  ASSERT_EQ(page.width, X(kWidth));
  // The logo fills 150 x 25 points from (240, 81): its opaque left half is
  // dark, its transparent right half and the paper around it are white.
  EXPECT_LT(page.At(X(250), Y(93)), 80);
  EXPECT_LT(page.At(X(305), Y(84)), 80);
  EXPECT_LT(page.At(X(305), Y(105)), 80);
  EXPECT_EQ(page.At(X(350), Y(93)), 255);
  EXPECT_EQ(page.At(X(236), Y(93)), 255);
  EXPECT_EQ(page.At(X(300), Y(109)), 255);
  EXPECT_EQ(page.At(X(380), Y(79)), 255);
  MatchReference(*pdf, "patient_label");
}

TEST(RasterTest, SampleBatchLabelScansAndMatches) {
  BatchLabel b = fixtures::SampleBatch();
  auto pdf = BatchProduction(b);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(fx::ScanSymbols(*pdf, kDpi), "QR-Code:KALVENTO:DEFEKTUR:L2401-D03\n");
  // The watermark is all that tells the sample apart: light grey, turned
  // downwards to the right from (90, 40).
  b.sample = false;
  const fx::Raster sample = fx::RenderGray(*pdf, kDpi);
  const fx::Raster plain = fx::RenderGray(*BatchProduction(b), kDpi);
  ASSERT_EQ(sample.pixels.size(), plain.pixels.size());
  int changed = 0;
  int grey = 0;
  int min_x = sample.width;
  int max_x = 0;
  int min_y = sample.height;
  for (int y = 0; y < sample.height; ++y) {
    for (int x = 0; x < sample.width; ++x) {
      if (sample.At(x, y) == plain.At(x, y)) continue;
      ++changed;
      if (plain.At(x, y) == 255 && sample.At(x, y) >= 225 && sample.At(x, y) <= 245) ++grey;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
    }
  }
  EXPECT_GT(changed, 5000);
  EXPECT_GT(grey, changed / 2);
  EXPECT_GE(min_x, X(88));
  EXPECT_LE(max_x, X(280));
  EXPECT_GE(min_y, Y(80));  // nothing above y = 80 points
  MatchReference(*pdf, "batch_label");
}

}  // namespace
}  // namespace kalvento::documents::label
