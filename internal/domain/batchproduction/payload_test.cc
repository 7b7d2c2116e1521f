// Release payloads compared byte for byte with the golden files in
// testdata/ (rewritten when KV_UPDATE_BATCH_GOLDEN is set).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/signatures/signatures_test_support.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::At;
using fixtures::Nord;

void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = std::string(KV_BATCH_TESTDATA) + "/" + name;
  if (std::getenv("KV_UPDATE_BATCH_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << got;
    GTEST_SKIP() << "golden file rewritten: " << path;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

// A run whose texts need every escape: umlauts, the HTML characters, a line
// separator and a byte that is not UTF-8; instants below the millisecond and
// given in another zone.
Batch Tricky() {
  Batch b = fixtures::OpenRun();
  b.product.name = "Grüne <Blüte> & Co";
  b.product.key = "grüne-blüte";
  b.product.id = "p-1";
  b.product.category = "Blüten";
  b.product.genetics = "Sativa\u2028dominant";
  b.product.producer = "Hersteller \xff GmbH";
  b.product.thc = "22 %";
  b.product.cbd = "<1 %";
  b.product.irradiated = true;
  b.correction_factor = "1,05";
  b.target_content = "22\t%";
  b.operator_name = "Anna \"A\" Müller";
  b.inspection = "ok\\";
  b.storage_location = "Regal 3";
  b.notes = "  Notiz\n";
  b.produced_at = At("2025-03-07T10:15:00.1239+01:00");
  b.usable_until = At("2025-06-07T10:15:00.9999999+02:00");
  b.created_at = At("2025-03-07T09:15:00.000999Z");
  b.product_type_ref = ProductTypeRef{.key = "grüne blüte",
                                      .doc_nr_plausibility = "PF250301-01",
                                      .doc_nr_manufacture = "FH250301-01",
                                      .doc_nr_inspection = "FA250301-01",
                                      .released_by = "Dr. Ö",
                                      .released_at = At("2025-03-01T12:00:00.5+05:30")};
  return b;
}

Signature Internal() {
  return Signature{.kind = SignatureKind::kInternalRelease,
                   .signed_by = "  Apothekerin <B>  ",
                   .signed_at = At("2025-03-07T11:00:00.0015Z"),
                   .payload_version = 2,
                   .account = fixtures::PharmacistAccount()};
}

TEST(ReleasePayloadTest, MatchesTheGoldenFiles) {
  auto v2 = ReleasePayload(Nord(), Tricky(), Internal());
  ASSERT_TRUE(v2) << v2.error().Message();
  ExpectGolden("release_payload_v2.json", *v2);

  Signature drawn = Internal();
  drawn.kind = SignatureKind::kDrawn;
  drawn.payload_version = 3;
  drawn.drawing = signatures::fixtures::Canonical();
  auto v3 = ReleasePayload(Nord(), Tricky(), drawn);
  ASSERT_TRUE(v3) << v3.error().Message();
  ExpectGolden("release_payload_v3.json", *v3);
}

TEST(ReleasePayloadTest, AbsentValuesAndRefusals) {
  Batch b = fixtures::OpenRun();
  b.product.kind = Kind::kUnknown;
  auto got = ReleasePayload(Nord(), b, Internal());
  ASSERT_TRUE(got);
  EXPECT_NE(got->find(R"("kind":null,)"), std::string::npos);
  EXPECT_NE(got->find(R"("applikationsart":null,)"), std::string::npos);
  EXPECT_NE(got->find(R"("produkttypRef":null,)"), std::string::npos);
  // Sales and weights after the release leave the payload as it was.
  b.sold_count = 3;
  b.actual_weights = std::vector<Milligrams>(10, 5001);
  b.scale = "W1";
  EXPECT_EQ(ReleasePayload(Nord(), b, Internal()).value(), *got);

  Signature s = Internal();
  s.signed_by = " ";
  EXPECT_EQ(fixtures::CodeOf(ReleasePayload(Nord(), b, s).error()), "batch.pharmacist_required");
  s = Internal();
  s.drawing = signatures::fixtures::Canonical();  // a drawing on an internal signature
  EXPECT_EQ(fixtures::CodeOf(ReleasePayload(Nord(), b, s).error()),
            "batch.release_integrity_invalid");
  EXPECT_EQ(fixtures::CodeOf(ReleasePayload(tenant::ID(), b, Internal()).error()),
            "tenant.unknown");
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
