#include "internal/domain/weighing/record.h"

#include <gtest/gtest.h>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/domain/weighing/error.h"

namespace kalvento::domain::weighing {
namespace {

using namespace std::chrono_literals;

const clock::Instant kNow = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();

Operator Anna() { return ParseOperator("Anna Apo").value(); }

TEST(RecordTest, ConfirmationFreshness) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds age;
    std::string code;
  };
  const Case cases[] = {
      {"exactly five minutes", 5min, ""},
      {"five minutes and a nanosecond", 5min + 1ns, "weighing.confirmation_expired"},
      {"exactly two seconds ahead", -2s, ""},
      {"2.001 seconds ahead", -2001ms, "weighing.clock_mismatch"},
      {"now", 0s, ""},
  };
  const Measurement m = Measurement::Scale(Mass(10'000), Stability::kStable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto confirmation = ConfirmedBy(Anna(), kNow - c.age, m);
    ASSERT_TRUE(confirmation);
    auto fresh = confirmation->CheckFreshness(kNow);
    if (c.code.empty()) {
      EXPECT_TRUE(fresh) << fresh.error().Message();
    } else {
      ASSERT_FALSE(fresh);
      EXPECT_EQ(CodeOf(fresh.error()), c.code);
    }
  }
  // A confirmation time further back than a duration counts is expired, its
  // age saturated rather than wrapped into the future.
  auto ancient = ConfirmedBy(Anna(), clock::ParseRFC3339("1700-01-01T00:00:00Z").value(), m);
  ASSERT_TRUE(ancient);
  EXPECT_EQ(CodeOf(ancient->CheckFreshness(kNow).error()), "weighing.confirmation_expired");
  EXPECT_EQ(CodeOf(Confirmation().CheckFreshness(kNow).error()), "weighing.not_confirmed");
  EXPECT_EQ(CodeOf(ConfirmedBy(Operator(), kNow, m).error()), "weighing.operator_missing");
  EXPECT_EQ(
      CodeOf(ConfirmedBy(Anna(), kNow, Measurement::Scale(Mass(1), Stability::kUnstable)).error()),
      "weighing.not_stable");
  EXPECT_EQ(CodeOf(ConfirmedBy(Anna(), {}, m).error()), "weighing.not_confirmed");
  EXPECT_EQ(ConfirmedAgo(Anna(), kNow, 30s, m)->At(), kNow - 30s);
  EXPECT_EQ(CodeOf(ConfirmedAgo(Anna(), kNow, -1s, m).error()), "weighing.not_confirmed");
  EXPECT_EQ(CodeOf(ConfirmedAgo(Anna(), {}, 1s, m).error()), "weighing.not_confirmed");
}

// A record of an order of two lines (4 g and 6 g) weighed at the given
// masses under 1 %.
Record Weighed(std::int64_t line1, std::int64_t line2, bool lines_measured = true) {
  const Tolerance one = DefaultPercentTolerance();
  Record r;
  r.order = ParseOrderNumber("AB-1").value();
  r.recorded_at = kNow;
  r.source = Source::kScale;
  r.measured = Mass(line1 + line2);
  r.comparison = CompareMass(Target(Mass(10'000), true, 2), r.measured, one);
  r.items = {RecordItem{.name = "A",
                        .target = Mass(4000),
                        .target_stated = true,
                        .measured = Mass(line1),
                        .measured_set = lines_measured},
             RecordItem{.name = "B",
                        .target = Mass(6000),
                        .target_stated = true,
                        .measured = Mass(line2),
                        .measured_set = lines_measured}};
  return r;
}

TEST(RecordTest, ReleaseAndStatusChecks) {
  struct Case {
    const char* name;
    Record record;
    std::string release_code;  // CheckRelease
    std::string status_code;   // CheckStatusChange with allowDeviation
    int line = 0;
  };
  Record unevaluated = Weighed(4000, 6000);
  unevaluated.comparison.status = ToleranceStatus::kNotEvaluated;
  Record unknown = Weighed(4000, 6000, false);
  unknown.comparison = CompareMass(Target(), unknown.measured, DefaultPercentTolerance());
  Record not_weighed = Weighed(0, 0, false);
  not_weighed.comparison =
      Compare(Target(Mass(10'000), true, 2), Measurement::NotWeighed(), DefaultPercentTolerance())
          .value();
  const Case cases[] = {
      {"within", Weighed(4000, 6000), "", ""},
      {"a line outside, the order within", Weighed(4100, 5950), "weighing.item_tolerance_exceeded",
       "", 1},
      {"the order outside", Weighed(4000, 6200), "weighing.item_tolerance_exceeded", "", 2},
      {"the order outside, lines unmeasured", Weighed(4000, 6200, false),
       "weighing.tolerance_exceeded", ""},
      {"not evaluated", unevaluated, "weighing.target_unknown", "weighing.target_unknown"},
      {"target unknown", unknown, "weighing.target_unknown", "weighing.target_unknown"},
      {"not weighed", not_weighed, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto release = CheckRelease(c.record);
    EXPECT_EQ(release ? "" : CodeOf(release.error()), c.release_code);
    if (!release) {
      EXPECT_EQ(FaultOf(release.error())->fault().line, c.line);
      EXPECT_EQ(FaultOf(release.error())->fault().order, "AB-1");
    }
    auto status = CheckStatusChange(true, c.record);
    EXPECT_EQ(status ? "" : CodeOf(status.error()), c.status_code);
    auto strict = CheckStatusChange(false, c.record);
    EXPECT_EQ(strict ? "" : CodeOf(strict.error()), c.release_code);
  }
  auto line = CheckRelease(Weighed(4100, 5950)).error();
  EXPECT_EQ(line.Message(),
            "weighing: order \"AB-1\" position 1 deviates by +0.100 g from a target of 4.000 g, "
            "tolerance 0.040 g");
  auto whole = CheckRelease(Weighed(4000, 6200, false)).error();
  EXPECT_EQ(whole.Message(),
            "weighing: order \"AB-1\" deviates by +0.200 g from a target of 10.000 g, tolerance "
            "0.100 g");
}

Release Drawn() {
  return Release{.account = batchproduction::fixtures::PharmacistAccount(),
                 .drawing = signatures::fixtures::Canonical(),
                 .payload_version = 2,
                 .kind = ReleaseKind::kDrawn,
                 .algorithm = "HMAC-SHA256",
                 .value = "ab",
                 .signed_by = "Anna",
                 .signed_at = kNow};
}

TEST(RecordTest, ValidateRelease) {
  const Release internal{.kind = ReleaseKind::kInternalRelease,
                         .algorithm = "HMAC-SHA256",
                         .value = "ab",
                         .signed_by = "Anna",
                         .signed_at = kNow};
  Release qes = internal;
  qes.kind = ReleaseKind::kQESHBA;
  qes.container = ReleaseContainer::kCAdES;
  struct Case {
    const char* name;
    Release release;
    void (*change)(Release&);
    bool valid;
  };
  const Case cases[] = {
      {"internal", internal, [](Release&) {}, true},
      {"drawn", Drawn(), [](Release&) {}, true},
      {"qualified", qes, [](Release&) {}, true},
      {"qualified without container", qes,
       [](Release& r) { r.container = ReleaseContainer::kNone; }, false},
      {"drawn with a certificate", Drawn(),
       [](Release& r) { r.certificate = ReleaseCertificate{}; }, false},
      {"drawn account of no known role", Drawn(),
       [](Release& r) { r.account->role = batchproduction::AccountRole::kUnknown; }, false},
      {"drawn account tenant not an identifier", Drawn(),
       [](Release& r) { r.account->tenant = "No Tenant"; }, false},
      {"drawn with another algorithm", Drawn(), [](Release& r) { r.algorithm = "RSA-SHA256"; },
       false},
      {"drawn of payload version 0", Drawn(), [](Release& r) { r.payload_version = 0; }, false},
      {"internal with an account", internal,
       [](Release& r) { r.account = batchproduction::fixtures::PharmacistAccount(); }, false},
      {"qualified with a drawing", qes,
       [](Release& r) { r.drawing = signatures::fixtures::Canonical(); }, false},
      {"internal of payload version 2", internal, [](Release& r) { r.payload_version = 2; }, false},
      {"blank value", internal, [](Release& r) { r.value = "  "; }, false},
      {"no signing time", internal, [](Release& r) { r.signed_at = {}; }, false},
      {"unknown kind", internal, [](Release& r) { r.kind = ReleaseKind::kUnknown; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release r = c.release;
    c.change(r);
    auto valid = r.Validate();
    EXPECT_EQ(valid.has_value(), c.valid);
    if (!valid) {
      EXPECT_EQ(CodeOf(valid.error()), "weighing.release_unusable");
    }
  }
  EXPECT_TRUE(Release{}.IsZero());
  EXPECT_FALSE(internal.IsZero());
  EXPECT_EQ(ParseReleaseContainer("pkcs7"), ReleaseContainer::kNone);
  EXPECT_EQ(String(ReleaseContainer::kNone), "unknown");
  EXPECT_EQ(CodeOf(ParseReleaseKind("drawn ").error()), "validation.malformed");
  EXPECT_TRUE(Qualified(ReleaseContainer::kCAdES));
  EXPECT_FALSE(Qualified(ReleaseContainer::kSimulated));
}

TEST(RecordTest, CaptureKeys) {
  const std::string id(32, 'a');
  struct Case {
    const char* name;
    CaptureKey key;
    bool valid;
  };
  const Case cases[] = {
      {"valid", {id, "station-1", "user-1"}, true},
      {"characters above U+00FF", {id, "ステーション", "user-1"}, true},
      {"upper-case id", {std::string(32, 'A'), "station-1", "user-1"}, false},
      {"31 digits", {std::string(31, 'a'), "station-1", "user-1"}, false},
      {"device with a trailing blank", {id, "station-1 ", "user-1"}, false},
      {"user of 129 bytes", {id, "station-1", std::string(129, 'u')}, false},
      {"user of 128 bytes", {id, "station-1", std::string(128, 'u')}, true},
      {"empty device", {id, "", "user-1"}, false},
      {"control character", {id, "st\x01", "user-1"}, false},
      {"C1 control", {id, "st\xc2\x9f", "user-1"}, false},
      {"invalid UTF-8", {id, "st\xff", "user-1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = c.key.Validate();
    EXPECT_EQ(valid.has_value(), c.valid);
    if (!valid) {
      EXPECT_EQ(valid.error(), kErrCaptureConflict);
    }
  }
  const CaptureKey key{id, "station-1", "user-1"};
  EXPECT_TRUE((CaptureRequest{key, std::string(64, 'f')}).Validate());
  EXPECT_FALSE((CaptureRequest{key, std::string(63, 'f')}).Validate());
  EXPECT_FALSE((CaptureRequest{key, std::string(64, 'F')}).Validate());
}

TEST(RecordTest, FaultTexts) {
  EXPECT_EQ(NewError(Fault{.code = "weighing.already_recorded",
                           .order = "AB-1",
                           .measured = Mass(10'050),
                           .recorded_at = kNow + 123ms})
                .Message(),
            "weighing: order \"AB-1\" already carries 10.050 g recorded at 2025-03-07T09:00:00Z");
  EXPECT_EQ(CodeError("weighing.confirmation_expired", "AB-1").Message(),
            "weighing: the operator confirmation for order \"AB-1\" is older than 5m0s");
  EXPECT_EQ(CodeError("weighing.release_unusable", "AB-1").Message(),
            "weighing: weighing.release_unusable (order \"AB-1\")");
  // A weighing fault stands for its code, and the order is filled in only
  // where none is named.
  const errs::Error filled = WithOrder(CodeError("weighing.not_confirmed"), "AB-2");
  EXPECT_EQ(FaultOf(filled)->fault().order, "AB-2");
  EXPECT_EQ(FaultOf(WithOrder(filled, "AB-3"))->fault().order, "AB-2");
  EXPECT_TRUE(apperr::HasCode(filled, "weighing.not_confirmed"));
  EXPECT_EQ(apperr::StatusOf(CodeError("weighing.below_tare")), 422);
  EXPECT_EQ(CodeOf(errs::New("plain")), "");
}

}  // namespace
}  // namespace kalvento::domain::weighing
