/*
 * Checks the batch documents from stored data to finished PDF bytes. Settings and runs are written
 * to the layered test store and read through their repositories, and the output is searched for
 * encoded text. SetUp builds the repositories and one signer; Released signs with that signer and
 * Source verifies with it, so an untouched release holds and a changed one does not. The cases
 * cover names, refusals, the correction factor, the note on missing weights and the fallback zone.
 */
#include "internal/documents/renderers/batchdocuments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/integrations/release/signer.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::documents::renderers::batchdocuments_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace bp = domain::batchproduction;
namespace bfx = bp::fixtures;
namespace pfx = documents::pdfwriter::fixtures;

// The pharmacy's name is the one entry here that a document is refused for lacking. No pharmacist
// is named, which the test of the handwriting lines relies on.
constexpr std::string_view kSettings = R"({"pharmacy":{"name":"Linden-Apotheke",
  "street":"Hauptstraße 1","zip":"10115","city":"Berlin"}})";

// Builds the text as a PDF string literal. The parentheses make the search match a whole string:
// "(1,05)" is not found inside "(11,05)", as the bare digits would be.
std::string Shown(std::string_view text) {
  return "(" + documents::pdfwriter::EncodeLatin1(documents::pdfwriter::Escape(text)) + ")";
}

class BatchDocumentsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself before it uses the store.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<repository::settings::Repository>(*st_);
    runs_ = std::make_shared<repository::batches::Repository>(*st_);
    signer_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    PutSettings(kSettings);
  }

  // Writes the settings collection directly. A test may call it again after SetUp to replace the
  // default settings.
  void PutSettings(std::string_view json) {
    PutRaw(bfx::Nord(), store::ParseCollection("settings").value(), "settings", json);
  }

  // Stores the run through the runs repository and reads it back.
  bp::Batch Stored(const bp::Batch& run) {
    // The outer check is for a failed read, the inner one for a run that was not found. Either
    // marks the test as failed and yields an empty run, so nothing empty is dereferenced.
    EXPECT_TRUE(runs_->Save(ctx_, bfx::Nord(), run));
    auto back = runs_->Get(ctx_, bfx::Nord(), run.nr);
    EXPECT_TRUE(back && *back);
    return back && *back ? **back : bp::Batch{};
  }

  // Works on its own copy and returns it signed, one hour after production. Nothing is saved;
  // callers that want the stored form pass the result to Stored.
  bp::Batch Released(bp::Batch run) {
    bp::Releaser releaser(std::make_unique<bfx::TestClock>(run.produced_at + std::chrono::hours(1)),
                          signer_, nullptr);
    auto r = releaser.Release(bfx::Nord(), &run, bp::ReleaseRequest{.pharmacist = "Apothekerin A"});
    EXPECT_TRUE(r) << r.error().Message();
    return run;
  }

  // The lambdas hold their own share of the settings repository, and the fixed clock makes two
  // renderings of one run comparable. A null zone is passed on as it is, which the last test
  // needs.
  std::shared_ptr<BatchDocuments> Source(const date::time_zone* zone = bfx::Berlin()) {
    auto s = settings_;
    return NewBatchDocuments(
        [s](const ctx::Context& c, const tenant::ID& t) { return s->Letterhead(c, t); },
        [s](const ctx::Context& c, const tenant::ID& t) { return s->ProtocolTemplates(c, t); },
        bp::Verifiers{signer_, nullptr}, [] { return bfx::At("2025-03-08T10:00:00Z"); }, zone);
  }

  errs::Result<domain::batchproduction::BatchDocument> Doc(const bp::Batch& run,
                                                           const std::string& name) {
    return Source()->Document(ctx_, bfx::Nord(), run, name);
  }

  std::shared_ptr<repository::settings::Repository> settings_;
  std::shared_ptr<repository::batches::Repository> runs_;
  std::shared_ptr<const integrations::release::Signer> signer_;
};

TEST_F(BatchDocumentsTest, UnsignedRunGivesAllThreeDocuments) {
  // Prefix "K1" and sequence 7 give the number K1-D07, which the document names below end in.
  const bp::Batch run = Stored(bfx::OpenRun("K1", 7));
  struct Case {
    std::string document;
    std::string name;
    std::string shows;
  };
  const Case cases[] = {
      {"label", "defektur-etikett-K1-D07", "Defektur (Vorratsherstellung)"},
      {"protocol", "defektur-abfuellprotokoll-K1-D07", "Abfüllprotokoll für Defekturarzneimittel"},
      {"inspection", "defektur-pruefdokument-K1-D07", "Prüfprotokoll für Defekturarzneimittel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto doc = Doc(run, c.document);
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->name, c.name);
    EXPECT_EQ(pfx::QpdfCheck(doc->bytes).status, 0);
    EXPECT_THAT(doc->bytes, HasSubstr(Shown(c.shows)));
  }
  // The letterhead names no pharmacist: the release lines stay for handwriting.
  EXPECT_THAT(Doc(run, "protocol")->bytes, HasSubstr(Shown(std::string(26, '_'))));
  // The run number must also be readable from the label's printed symbol, not just present as
  // text.
  EXPECT_THAT(pfx::ScanSymbols(Doc(run, "label")->bytes), HasSubstr("K1-D07"));
  // A different case, a trailing blank, an unrelated word and an empty name are all refused, which
  // pins the exact comparison.
  for (const std::string name : {"Label", "label ", "pdf", ""}) {
    SCOPED_TRACE(name);
    auto refused = Doc(run, name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), domain::batchproduction::kErrUnknownBatchDocument);
    EXPECT_EQ(refused.error().Message(), "httpapi: unknown batch document");
  }
}

TEST_F(BatchDocumentsTest, AlteredReleaseBlocksEveryDocument) {
  const bp::Batch released = Stored(Released(bfx::OpenRun("K2", 3)));
  auto ok = Doc(released, "protocol");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_THAT(ok->bytes, HasSubstr(Shown("Apothekerin A")));
  bp::Batch altered = released;
  // Replaces the first character with one that is sure to differ: 'a' becomes 'b', anything else
  // becomes 'a'. Writing a fixed letter could leave the value unchanged.
  altered.signature->value[0] = altered.signature->value[0] == 'a' ? 'b' : 'a';
  // The store takes the altered run without complaint, so it is the check at rendering that has to
  // catch it.
  altered = Stored(altered);
  for (const std::string name : {"label", "protocol", "inspection"}) {
    SCOPED_TRACE(name);
    auto refused = Doc(altered, name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), domain::batchproduction::kErrBatchReleaseInvalid);
  }
  // Without the internal verifier the release cannot be checked.
  auto s = settings_;
  // Uses the unaltered release, so the missing verifier is the only reason for refusal. Templates
  // and clock may stay empty because the refusal comes before either is used.
  BatchDocuments unverifiable(
      [s](const ctx::Context& c, const tenant::ID& t) { return s->Letterhead(c, t); }, {},
      [](const tenant::ID& t, const bp::Batch& b) {
        return bp::VerifyRelease(t, bp::Verifiers{}, b);
      },
      {}, bfx::Berlin());
  auto unchecked = unverifiable.Document(ctx_, bfx::Nord(), released, "label");
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error(), domain::batchproduction::kErrBatchReleaseUnverifiable);
}

TEST_F(BatchDocumentsTest, LetterheadWithoutNameIsRefused) {
  PutSettings(R"({"pharmacy":{"street":"Hauptstraße 1","zip":"10115","city":"Berlin"}})");
  // An open run passes the release check, which leaves the missing name as the only cause of the
  // refusal.
  auto refused = Doc(Stored(bfx::OpenRun("K3", 1)), "inspection");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), domain::batchproduction::kErrNoLetterhead);
}

TEST_F(BatchDocumentsTest, CommaFactorReachesBothLayouts) {
  bp::Batch flower = bfx::OpenRun("K4", 2);
  // 10,000 mg times 1,05 is 10,500 mg, shown as 10,50 in the flower table and as "10,50 g" in the
  // extract grid.
  flower.fill_weight = 10'000;
  flower.correction_factor = "1,05";
  const std::string table = Doc(Stored(flower), "protocol")->bytes;
  EXPECT_THAT(table, HasSubstr(Shown("1,05")));
  EXPECT_THAT(table, HasSubstr(Shown("10,50")));

  // Only the kind changes, so a difference between the two outputs comes from the layout and not
  // from the data.
  bp::Batch extract = flower;
  extract.product.kind = bp::Kind::kExtract;
  const std::string grid = Doc(Stored(extract), "protocol")->bytes;
  EXPECT_THAT(grid, HasSubstr(Shown("10,50 g")));
  EXPECT_THAT(grid, HasSubstr(Shown("Abfüllprotokoll für Defekturarzneimittel")));
  // Passed without being stored again: Document works on the run it is given and does not load it
  // by number.
  EXPECT_THAT(Doc(extract, "inspection")->bytes, HasSubstr(Shown("Prüfanweisung für Extrakte")));
}

// A run may be released without its package weights; its filling protocol
// then says that none were recorded instead of reading as a weighed run.
TEST_F(BatchDocumentsTest, TheFillingProtocolSaysWhenNoPackageWasWeighed) {
  struct Case {
    const char* name;
    bp::Kind kind;
    bool weighed;
    bool released;
    std::string note;  // the "Packungsgewichte:" row, or "" for none
  };
  const Case cases[] = {
      {"an open flower run", bp::Kind::kFlower, false, false, "nicht erfasst"},
      {"a released flower run", bp::Kind::kFlower, false, true,
       "nicht erfasst – ohne Packungsgewichte freigegeben"},
      {"a weighed, released flower run", bp::Kind::kFlower, true, true, ""},
      {"a released extract run", bp::Kind::kExtract, false, true,
       "nicht erfasst – ohne Packungsgewichte freigegeben"},
      {"a weighed extract run", bp::Kind::kExtract, true, false, ""},
  };
  std::int64_t sequence = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sequence rises before use, giving 11 to 15, so each case is stored under its own number.
    bp::Batch run = bfx::OpenRun("K5", ++sequence);
    run.product.kind = c.kind;
    if (c.weighed) {
      // Ten packages of 5010 mg each, recorded while the run is still open and before any release.
      ASSERT_TRUE(run.RecordWeighing(std::vector<bp::Milligrams>(10, 5010), run.created_at));
    }
    if (c.released) run = Released(run);
    auto doc = Doc(Stored(run), "protocol");
    ASSERT_TRUE(doc) << doc.error().Message();
    if (c.note.empty()) {
      // With no note there is no text to look for, so the test makes sure that the row's caption
      // is absent too.
      EXPECT_THAT(doc->bytes, Not(HasSubstr(Shown("Packungsgewichte:"))));
    } else {
      EXPECT_THAT(doc->bytes, HasSubstr(Shown("Packungsgewichte:")));
      EXPECT_THAT(doc->bytes, HasSubstr(Shown(c.note)));
    }
  }
}

// Built without the pharmacy's zone, the source dates its documents in the
// process's zone instead of stopping the program.
TEST_F(BatchDocumentsTest, WithoutThePharmacysZoneTheProcesssZoneIsUsed) {
  // A released run is used so that the signing instant is covered along with the production and
  // expiry dates.
  const bp::Batch run = Stored(Released(bfx::OpenRun("K5", 2)));
  for (const std::string document : {"label", "protocol", "inspection"}) {
    SCOPED_TRACE(document);
    auto bare = Source(nullptr)->Document(ctx_, bfx::Nord(), run, document);
    ASSERT_TRUE(bare) << bare.error().Message();
    auto local = Source(clock::Local())->Document(ctx_, bfx::Nord(), run, document);
    ASSERT_TRUE(local) << local.error().Message();
    // Equal bytes are a fair demand here because both sources run on the same fixed clock and
    // differ only in how the zone was given.
    EXPECT_EQ(bare->bytes, local->bytes);
  }
}

}  // namespace
}  // namespace kalvento::documents::renderers::batchdocuments_test
