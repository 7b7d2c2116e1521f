#include "internal/services/localhardware/print_profile.h"

#include <gtest/gtest.h>

#include "internal/kernel/keyvault/errors.h"

namespace kalvento::services::localhardware {
namespace {

namespace st = domain::stations;

TEST(WorkstationPrintProfile, TheStoredFormReadsBackAndIgnoresCopies) {
  st::PrintProfile profile;
  profile.default_config = {.printer = "Zebra",
                            .paper = st::PaperSize::kLabel36x89,
                            .scale = st::PrintScale::kFit,
                            .orientation = st::PrintOrientation::kLandscape};
  profile.documents[st::Document::kInvoice] = {.device_media = "a4", .printer = "Laser"};
  const LocalPrintProfileRecord stored =
      LocalPrintProfileRecordOf(tenant::Demo(), "desk-1", profile);
  EXPECT_EQ(jsonx::Encode(stored).value(),
            R"({"tenant":"demo","station":"desk-1","default":{"printer":"Zebra",)"
            R"("paper":"label36x89","scale":"fit","orientation":"landscape"},)"
            R"("documents":{"invoice":{"deviceMedia":"a4","printer":"Laser","paper":"",)"
            R"("scale":"printerDefault","orientation":"auto"}}})");
  EXPECT_EQ(stored.Profile().value(), st::AcceptPrintProfile("desk-1", profile).value());

  LocalPrintProfileRecord copies;
  ASSERT_TRUE(jsonx::Decode(R"({"tenant":"demo","station":"desk-1","default":{"printer":"Zebra",)"
                            R"("copies":3,"paper":"","scale":"fit","orientation":"auto"}})",
                            copies, jsonx::DecodeOptions::Strict()));
  const st::PrintProfile read = copies.Profile().value();
  EXPECT_EQ(read.default_config,
            (st::PrintConfig{.printer = "Zebra", .scale = st::PrintScale::kFit}));
  EXPECT_FALSE(SameProfile(copies, LocalPrintProfileRecordOf(tenant::Demo(), "desk-1", read)));
}

TEST(WorkstationPrintProfile, ANameOutsideTheListsMakesTheRecordInvalid) {
  struct Case {
    const char* name;
    std::function<void(LocalPrintProfileRecord&)> change;
  };
  const Case cases[] = {
      {"paper", [](LocalPrintProfileRecord& r) { r.default_config.paper = "A3"; }},
      {"paper in another case", [](LocalPrintProfileRecord& r) { r.default_config.paper = "a4"; }},
      {"scale", [](LocalPrintProfileRecord& r) { r.default_config.scale = "stretch"; }},
      {"orientation", [](LocalPrintProfileRecord& r) { r.default_config.orientation = ""; }},
      {"document kind",
       [](LocalPrintProfileRecord& r) { r.documents["poster"] = r.default_config; }},
      {"a document's paper",
       [](LocalPrintProfileRecord& r) {
         r.documents["label"] = r.default_config;
         r.documents["label"].paper = "A0";
       }},
      {"platform tenant", [](LocalPrintProfileRecord& r) { r.tenant = "__platform__"; }},
      {"station", [](LocalPrintProfileRecord& r) { r.station = "-desk"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalPrintProfileRecord r{.tenant = "demo", .station = "desk-1"};
    r.default_config = {.printer = "Zebra", .scale = "fit", .orientation = "auto"};
    ASSERT_TRUE(r.Profile());
    c.change(r);
    const auto profile = r.Profile();
    ASSERT_FALSE(profile);
    EXPECT_TRUE(errs::Is(profile.error(), keyvault::kErrKeyInvalid));
  }
}

TEST(WorkstationPrintProfile, TheScopeNeedsAPharmacyAndAStation) {
  EXPECT_TRUE(LocalPrintProfileScope("demo", "desk-1"));
  EXPECT_TRUE(LocalPrintProfileScope("apotheke-1", "x"));
  EXPECT_FALSE(LocalPrintProfileScope("__platform__", "desk-1"));
  EXPECT_FALSE(LocalPrintProfileScope("Demo", "desk-1"));
  EXPECT_FALSE(LocalPrintProfileScope("demo", ""));
}

}  // namespace
}  // namespace kalvento::services::localhardware
