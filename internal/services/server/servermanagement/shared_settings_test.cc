// The shared settings: which patches pass, how a patch merges into the
// stored JSON, and where an accepted patch lands before and after the first
// binding, over the store as the application layers it.

#include "internal/services/server/servermanagement/shared_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/services/server/servermanagement/shared_test_support.h"

namespace kalvento::servermanagement {
namespace {

using shared_fixtures::FaultText;
using shared_fixtures::ResultText;
using shared_fixtures::SharedTest;

TEST(SharedPatchTest, PatchRules) {
  const std::string kInvalid = "request.invalid_parameter";
  const std::string kInterval =
      "validation.failed dataRefresh.intervalMinutes validation.out_of_range max=60 min=5";
  struct Case {
    std::string patch;
    std::string want;
  };
  const Case cases[] = {
      // Not an object with members.
      {"", kInvalid},
      {"null", kInvalid},
      {"{}", kInvalid},
      {"[]", kInvalid},
      {R"({"watermark":{"enabled":true})", kInvalid},
      // Nulls only for the four optional acceptance-mail values.
      {R"({"cannabis":{"autoRezeptannahmeMailText":null,"autoRezeptannahmeSendBcc":null}})", "ok"},
      {R"({"cannabis":{"haNumber":null}})", kInvalid},
      {R"({"barcodeOnPrescription":null})", kInvalid},
      {R"({"cannabis":{"packmittelOptions":["Dose",null]}})", kInvalid},
      // The refresh interval.
      {R"({"dataRefresh":{"intervalMinutes":4}})", kInterval},
      {R"({"dataRefresh":{"intervalMinutes":61}})", kInterval},
      {R"({"dataRefresh":{"intervalMinutes":7.5}})", kInterval},
      {R"({"dataRefresh":{"intervalMinutes":-10}})", kInterval},
      {R"({"dataRefresh":{"intervalMinutes":5}})", "ok"},
      {R"({"dataRefresh":{"intervalMinutes":60}})", "ok"},
      {R"({"dataRefresh":{"intervalMinutes":"15"}})", kInvalid},
      // The page size.
      {R"({"tables":{"defaultPageSize":25}})", kInvalid},
      {R"({"tables":{"defaultPageSize":50.0}})", kInvalid},
      {R"({"tables":{"defaultPageSize":"50"}})", kInvalid},
      {R"({"tables":{"defaultPageSize":50}})", "ok"},
      // Members that are not shared.
      {R"({"pharmacy":{"name":"Apotheke Süd"}})", kInvalid},
      {R"({"cannabis":{"protokollMode":"separate"}})", kInvalid},
      {R"({"cannabis":{"dailyPharmacistName":"Frau Weber"}})", kInvalid},
      {R"({"vododedi":{"partnerApiKey":"key-2"}})", kInvalid},
      {R"({"watermark":{"enabled":true,"colour":"rot"}})", kInvalid},
      {R"({"watermark":true})", kInvalid},
      // Types and the workflow policy.
      {R"({"watermark":{"enabled":"ja"}})", kInvalid},
      {R"({"cannabis":{"staffPinTimeoutHours":"8"}})", kInvalid},
      {R"({"workflow":{"pickup":{"statuses":["manufactured"],"unknownPart":[]}}})", kInvalid},
      {R"({"workflow":{"pickup":{"statuses":["abgeholt"]}}})", kInvalid},
      {R"({"workflow":{"pickup":{"statuses":["manufactured"]}}})", "ok"},
      {R"({"watermark":{"enabled":true,"text":"Entwertet"},"privacy":{"labelMarkerRetentionDays":90}})",
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patch);
    EXPECT_EQ(ResultText(ValidateSharedPatch(c.patch)), c.want);
  }
  // What the console shows, sent back whole, passes: every shared member
  // in its own type, the optional values as null.
  const std::string shown = SharedProjection(domain::settings::Defaults()).value();
  EXPECT_EQ(ResultText(ValidateSharedPatch(shown)), "ok") << shown;
}

TEST(SharedPatchTest, MergeIsDeepOverObjectsAndSorted) {
  struct Case {
    std::string base;
    std::string patch;
    std::string want;
  };
  const Case cases[] = {
      {R"({"b":1,"a":{"y":2,"x":[1]}})", R"({"a":{"y":3,"z":{"q":null}},"c":[{"k":1}]})",
       R"({"a":{"x":[1],"y":3,"z":{"q":null}},"b":1,"c":[{"k":1}]})"},
      // A base member that is no object is replaced by the merged one.
      {R"({"a":"text"})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":{"x":1}})", R"({"a":"text"})", R"({"a":"text"})"},
      {"{}", "{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.patch);
    auto merged = MergeSharedJSON(c.base, c.patch);
    ASSERT_TRUE(merged) << merged.error().Message();
    EXPECT_EQ(*merged, c.want);
  }
  EXPECT_EQ(ResultText(MergeSharedJSON("null", "{}")), "internal.unavailable");
  EXPECT_EQ(ResultText(MergeSharedJSON("{}", "[]")), "internal.unavailable");
  EXPECT_EQ(ResultText(MergeSharedJSON("{", "{}")), "internal.unavailable");
}

TEST_F(SharedTest, BeforeTheBindingPatchesGoIntoTheDraft) {
  const auto read = shared_->Read(ctx_);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->revision, "unbound:1:0");
  EXPECT_TRUE(read->delivery_options.empty());
  EXPECT_EQ(jsonx::Encode(*read).value().find(R"("deliveryOptions":[])") != std::string::npos,
            true);
  // Only the shared members, sorted.
  EXPECT_EQ(read->settings.text.rfind(R"({"barcodeOnPrescription":false,"cannabis":{)", 0), 0u)
      << read->settings.text;
  EXPECT_EQ(read->settings.text.find("pharmacy"), std::string::npos);

  // A null acceptance-mail text and a timeout the merge brings into range.
  const auto updated = shared_->Update(
      ctx_, "unbound:1:0",
      R"({"cannabis":{"autoRezeptannahmeMailText":null,"staffPinTimeoutHours":99},"watermark":{"text":"Entwertet"}})");
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->revision, "unbound:2:0");
  const auto resolved = shared_->Resolved(ctx_);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->watermark.text, "Entwertet");
  EXPECT_EQ(resolved->pharmacy.name, "Apotheke Nord");
  EXPECT_EQ(resolved->pharmacy.street, "Hafenweg 1");
  const std::int64_t hours = resolved->cannabis.staff_pin_timeout_hours;
  EXPECT_NE(hours, 99);

  // Stored only in the draft, in the merged form; no settings document
  // exists for any pharmacy.
  const Configuration config = Management();
  ASSERT_TRUE(config.shared_draft);
  EXPECT_EQ(config.shared_draft->settings.text,
            R"({"cannabis":{"autoRezeptannahmeMailText":null,"staffPinTimeoutHours":)" +
                std::to_string(hours) + R"(},"watermark":{"text":"Entwertet"}})");
  EXPECT_TRUE(config.shared_draft->rooms.empty());
  EXPECT_EQ(Stored(tenant::Platform(), "settings"), "<missing>");
  EXPECT_EQ(Stored(Nord(), "settings"), "<missing>");

  // A second patch merges into the draft.
  ASSERT_TRUE(shared_->Update(ctx_, "unbound:2:0", R"({"watermark":{"enabled":true}})"));
  EXPECT_EQ(Management().shared_draft->settings.text,
            R"({"cannabis":{"autoRezeptannahmeMailText":null,"staffPinTimeoutHours":)" +
                std::to_string(hours) + R"(},"watermark":{"enabled":true,"text":"Entwertet"}})");
}

TEST_F(SharedTest, AfterTheBindingPatchesGoIntoThePharmacysDocument) {
  Bind(R"({"pharmacy":{"name":"Apotheke Nord am Hafen"},"theme":"sea"})");
  const std::string before = Revision();
  EXPECT_EQ(before, "nord:1:1");
  const auto updated = shared_->Update(ctx_, before, R"({"tables":{"defaultPageSize":50}})");
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->revision, "nord:1:2");
  EXPECT_NE(updated->settings.text.find(R"("tables":{"defaultPageSize":50})"), std::string::npos);
  EXPECT_EQ(
      Stored(Nord(), "settings"),
      R"({"pharmacy":{"name":"Apotheke Nord am Hafen"},"tables":{"defaultPageSize":50},"theme":"sea"})");
  EXPECT_FALSE(Management().shared_draft);
  EXPECT_EQ(shared_->Resolved(ctx_)->pharmacy.name, "Apotheke Nord am Hafen");

  // A draft beside a binding is a state no write may build on.
  Configuration drafted = Management();
  drafted.shared_draft = SharedDraft{.settings = jsonx::Raw{R"({"wawi":{"writeEnabled":true}})"}};
  PutRaw(tenant::Platform(), Settings(), kManagementID,
         jsonx::Encode(StoredConfiguration{.version = 1, .configuration = drafted}).value());
  EXPECT_EQ(ResultText(shared_->Read(ctx_)), "internal.unavailable");
  EXPECT_EQ(ResultText(shared_->Update(ctx_, "nord:2:2", R"({"wawi":{"writeEnabled":true}})")),
            "internal.unavailable");
}

TEST_F(SharedTest, StaleRevisionChangesNothing) {
  ASSERT_TRUE(shared_->Update(ctx_, "unbound:1:0", R"({"wawi":{"writeEnabled":true}})"));
  const std::string stored = Stored(tenant::Platform(), kManagementID);
  EXPECT_EQ(ResultText(shared_->Update(ctx_, "unbound:1:0", R"({"wawi":{"writeEnabled":false}})")),
            "resource.conflict");
  // A refused patch is refused before the revision is looked at.
  EXPECT_EQ(ResultText(shared_->Update(ctx_, "unbound:1:0", R"({"pharmacy":{}})")),
            "request.invalid_parameter");
  EXPECT_EQ(Stored(tenant::Platform(), kManagementID), stored);
}

TEST_F(SharedTest, AnEditBetweenTheChecksIsAConflict) {
  // The catalogue is asked between the first revision check and the write:
  // another administrator's edit lands there.
  auto catalogue = std::make_shared<shared_fixtures::FakeCatalogue>();
  catalogue->options = {{.value = "DHL", .label = "Versand"}};
  std::string other;
  catalogue->hook = [&] {
    if (!other.empty()) return;
    SharedSettings unguarded(*st_, nullptr);
    auto edit = unguarded.Update(ctx_, "unbound:1:0", R"({"wawi":{"writeEnabled":true}})");
    other = edit ? edit->revision : FaultText(edit.error());
  };
  shared_->WithDeliveryCatalogue(catalogue);
  EXPECT_EQ(ResultText(shared_->Update(ctx_, "unbound:1:0", R"({"watermark":{"enabled":true}})")),
            "resource.conflict");
  EXPECT_EQ(other, "unbound:2:0");
  EXPECT_EQ(Management().shared_draft->settings.text, R"({"wawi":{"writeEnabled":true}})");

  // Before the binding the catalogue is asked for the platform scope.
  const auto read = shared_->Read(ctx_);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->delivery_options.size(), 1u);
  EXPECT_EQ(read->delivery_options[0].label, "Versand");
  EXPECT_EQ(catalogue->asked.back(), "__platform__");
}

TEST_F(SharedTest, TheUpdateWaitsForTheGate) {
  // A partner-data retrieval holds the gate; the update waits as a writer
  // until it ends.
  ReleaseFunc retrieval;
  std::vector<bool> waited;
  auto gate = std::make_shared<DataGate>([&](bool writer) {
    waited.push_back(writer);
    if (retrieval) std::exchange(retrieval, nullptr)();
  });
  auto held = gate->Read(ctx_);
  ASSERT_TRUE(held);
  retrieval = *held;
  SharedSettings shared(*st_, gate);
  EXPECT_EQ(ResultText(shared.Update(ctx_, "unbound:1:0", R"({"wawi":{"writeEnabled":true}})")),
            "ok");
  EXPECT_EQ(waited, std::vector<bool>{true});
  // Released afterwards: another writer gets the gate at once.
  auto again = gate->Acquire(ctx_);
  ASSERT_TRUE(again);
  (*again)();
}

}  // namespace
}  // namespace kalvento::servermanagement
