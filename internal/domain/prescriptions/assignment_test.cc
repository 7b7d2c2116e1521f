/*
 * Exercises previewing and assigning against an in-memory source and a scripted lease. The fixture
 * shares both with the service, so a test changes the records, the capabilities or the lease
 * between calls and then checks the returned error, the number of writes and the lease names. The
 * version from a first preview stands for what the user saw; later steps alter one thing at a time
 * to show which check refuses it.
 */
#include "internal/domain/prescriptions/assignment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/domain/prescriptions/request_error.h"

namespace kalvento::domain::prescriptions {
namespace {

using fixtures::Pharmacy;

const AssignmentSelection kSelection{
    .prescription_id = "rx-1", .prescription_number = "R-100", .order_number = "B-7"};

// The eligible baseline: it matches kSelection in all three values, has no link on either side and
// is not prepaid. Tests change one field of it to provoke one outcome.
AssignmentState Unlinked() {
  return AssignmentState{.prescription_id = "rx-1",
                         .prescription_number = "R-100",
                         .order_number = "B-7",
                         .linked_order_number = "",
                         .order_prescription_id = "",
                         .prescription_customer = "Erika Muster",
                         .order_customer = "Erika Muster",
                         .status = kStatusNew,
                         .prepaid = false};
}

// The platform's two records; a write links them unless told otherwise.
class FakeAssignmentSource : public AssignmentSource {
 public:
  prescriptions::Capabilities caps{.mode = "interim", .test_mode = false};
  AssignmentState state = Unlinked();
  // Returned by reads only once a write has been counted, so the preview inside Assign still
  // succeeds and the read-back fails.
  errs::Error read_error;
  // Applied to the state by a write instead of the link.
  std::function<void(AssignmentState&)> on_write;
  int reads = 0;
  int writes = 0;

  prescriptions::Capabilities Capabilities() override { return caps; }
  errs::Result<AssignmentState> ReadAssignment(const ctx::Context&, const tenant::ID&,
                                               std::string_view, std::string_view,
                                               std::string_view) override {
    ++reads;
    if (read_error && writes > 0) return errs::Fail(read_error);
    return state;
  }
  errs::Result<void> WriteAssignment(const ctx::Context&, const tenant::ID&,
                                     const AssignmentState& s) override {
    ++writes;
    if (on_write) {
      // Success is reported whatever the hook did to the state, so only the read-back can reveal a
      // wrong link.
      on_write(state);
      return {};
    }
    state.linked_order_number = s.order_number;
    state.order_prescription_id = s.prescription_id;
    return {};
  }
};

class AssignmentTest : public ::testing::Test {
 protected:
  // A failed preview is recorded without ending the test; the empty fallback keeps the caller from
  // reading a value that is not there.
  AssignmentPreview MustPreview() {
    auto p = service_.Preview(ctx_, Pharmacy(), kSelection);
    EXPECT_TRUE(p) << p.error().Message();
    return p.value_or(AssignmentPreview{});
  }

  ctx::Context ctx_ = ctx::Background();
  // Source and lease must stay declared above service_, whose initializer copies both pointers;
  // members are initialized in declaration order.
  std::shared_ptr<FakeAssignmentSource> source_ = std::make_shared<FakeAssignmentSource>();
  std::shared_ptr<fixtures::ScriptedLease> lease_ = std::make_shared<fixtures::ScriptedLease>();
  AssignmentService service_{.source = source_, .lease = lease_};
};

TEST_F(AssignmentTest, VersionIsTheDigestOfTheStatesJSON) {
  AssignmentState s = Unlinked();
  s.order_customer = "Ängström <&>";
  EXPECT_EQ(
      jsonx::Encode(s).value(),
      R"({"prescriptionId":"rx-1","prescriptionNumber":"R-100","orderNumber":"B-7",)"
      R"("linkedOrderNumber":"","orderPrescriptionId":"",)"
      R"("prescriptionCustomer":"Erika Muster","orderCustomer":"Ängström \u003c\u0026\u003e",)"
      R"("status":"new","prepaid":false})");
  // Pins the digest itself, so a change to the keys, their order or the escaping fails here even
  // if Preview and Assign still agree with each other.
  EXPECT_EQ(AssignmentVersion(s),
            "377fac8f84173f8ee1f9703154c4c361f19fbf9738a13e69b1a5acee57194c13");
}

TEST_F(AssignmentTest, PreviewReasons) {
  struct Case {
    const char* name;
    std::function<void(AssignmentState&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"eligible", [](AssignmentState&) {}, ""},
      {"other order number", [](AssignmentState& s) { s.order_number = "B-8"; }, "source_mismatch"},
      {"prescription linked", [](AssignmentState& s) { s.linked_order_number = "B-1"; },
       "prescription_linked"},
      {"order linked", [](AssignmentState& s) { s.order_prescription_id = "rx-0"; },
       "order_linked"},
      {"prepaid", [](AssignmentState& s) { s.prepaid = true; }, "prepaid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from the baseline, so that a change made by the case before cannot decide
    // the reason.
    source_->state = Unlinked();
    c.change(source_->state);
    const AssignmentPreview p = MustPreview();
    EXPECT_EQ(p.reason, c.reason);
    EXPECT_EQ(p.state, source_->state);
    EXPECT_EQ(p.version, AssignmentVersion(source_->state));
    EXPECT_EQ(p.version.size(), 64u);
  }
  source_->state = Unlinked();
  // Prepaid alone would give "prepaid"; with test mode on as well, the source's reason must win,
  // and the state must still be returned.
  source_->state.prepaid = true;
  source_->caps.test_mode = true;
  const AssignmentPreview test_mode = MustPreview();
  EXPECT_EQ(test_mode.reason, "source_unavailable");
  EXPECT_EQ(test_mode.state.prescription_customer, "Erika Muster");
}

TEST_F(AssignmentTest, RequestFaults) {
  // Each fault names the value to correct and, for a long one, the limit.
  const struct {
    AssignmentSelection bad;
    apperr::Code code;
    std::string_view field;
    std::int64_t limit;
  } cases[] = {
      {{"rx-1 ", "R-100", "B-7"}, "validation.malformed", "prescriptionId", 0},
      {{"rx-1", "R\n100", "B-7"}, "validation.malformed", "prescriptionNumber", 0},
      {{"rx-1", "R-100", std::string(201, 'b')}, "validation.too_long", "orderNumber", 200},
      {{"rx-1", "R-100", ""}, "validation.required", "orderNumber", 0},
      {{"rx-1", std::string("R\0", 2), "B-7"}, "validation.malformed", "prescriptionNumber", 0},
  };
  for (const auto& c : cases) {
    // The fake would answer any selection, so these errors can only come from the validation.
    auto got = service_.Preview(ctx_, Pharmacy(), c.bad);
    ASSERT_FALSE(got);
    auto fault = FindRequestError(got.error());
    ASSERT_NE(fault, nullptr) << got.error().Message();
    EXPECT_EQ(fault->code, c.code);
    EXPECT_EQ(fault->field, c.field);
    EXPECT_EQ(fault->limit, c.limit);
  }
  // Exactly 200 bytes pass. The fake still answers with order B-7, so the records do not match the
  // selection, but a mismatch is a reason inside a successful preview and not an error.
  EXPECT_TRUE(service_.Preview(ctx_, Pharmacy(), {"rx-1", "R-100", std::string(200, 'b')}));
  // The version has the right length, so the empty tenant is the only thing wrong. Both the
  // general and the specific error must be found in the result.
  auto tenant = service_.Assign(ctx_, tenant::ID(), kSelection, std::string(64, 'a'));
  ASSERT_FALSE(tenant);
  EXPECT_TRUE(errs::Is(tenant.error(), kErrCycleMisconfigured));
  EXPECT_TRUE(errs::Is(tenant.error(), tenant::kErrInvalidIdentifier));
  // A missing lease stops Assign although the source is present; Preview does not need one.
  EXPECT_TRUE(errs::Is(AssignmentService{.source = source_, .lease = nullptr}
                           .Assign(ctx_, Pharmacy(), kSelection, std::string(64, 'a'))
                           .error(),
                       kErrAssignmentUnavailable));
  // The selection is valid, so the call gets past validation and fails on the absent source.
  EXPECT_TRUE(errs::Is(AssignmentService{}.Preview(ctx_, Pharmacy(), kSelection).error(),
                       kErrAssignmentUnavailable));
}

TEST_F(AssignmentTest, AssignLinksAnUnchangedState) {
  const AssignmentPreview p = MustPreview();
  auto got = service_.Assign(ctx_, Pharmacy(), kSelection, p.version);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->linked_order_number, "B-7");
  EXPECT_EQ(got->order_prescription_id, "rx-1");
  EXPECT_EQ(lease_->names, std::vector<std::string>{std::string(kLeaseName)});
  // Now linked: the same version no longer fits.
  auto again = service_.Assign(ctx_, Pharmacy(), kSelection, p.version);
  // The fresh preview now finds the prescription linked, and the filled link fields also change
  // the version. Either is enough to refuse.
  ASSERT_FALSE(again);
  EXPECT_TRUE(errs::Is(again.error(), kErrAssignmentChanged));
  // The count is still that of the first call, so the refusal came before a second write.
  EXPECT_EQ(source_->writes, 1);
}

TEST_F(AssignmentTest, AssignRefusesChangesAndUnconfirmedLinks) {
  const AssignmentPreview seen = MustPreview();
  // One digit less and one more than the required 64.
  for (const std::size_t length : {63u, 65u}) {
    auto got = service_.Assign(ctx_, Pharmacy(), kSelection, std::string(length, 'a'));
    EXPECT_TRUE(errs::Is(got.error(), kErrAssignmentChanged));
  }
  // No lease name was recorded, so the length check came before the lease.
  EXPECT_TRUE(lease_->names.empty());

  // The state stays eligible after this change; only the differing version can stop the
  // assignment.
  source_->state.order_customer = "Erika Mustermann";
  EXPECT_NE(MustPreview().version, seen.version);
  auto changed = service_.Assign(ctx_, Pharmacy(), kSelection, seen.version);
  EXPECT_TRUE(errs::Is(changed.error(), kErrAssignmentChanged));
  EXPECT_EQ(source_->writes, 0);

  source_->state = Unlinked();
  // The state is back to what the user saw, so the version matches again and only the reason can
  // refuse.
  source_->caps.test_mode = true;
  EXPECT_TRUE(errs::Is(service_.Assign(ctx_, Pharmacy(), kSelection, seen.version).error(),
                       kErrAssignmentChanged));
  source_->caps.test_mode = false;

  // The read-back shows the order linked to another prescription.
  source_->on_write = [](AssignmentState& s) {
    s.linked_order_number = "B-7";
    s.order_prescription_id = "rx-2";
  };
  // The hook links B-7 to rx-2 while rx-1 was selected, so one direction of the link is wrong.
  auto other = service_.Assign(ctx_, Pharmacy(), kSelection, seen.version);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), kErrAssignmentNotConfirmed);

  // A read-back that fails is joined with the fault.
  source_->state = Unlinked();
  // The previous step left the count at 1. Without this reset the read inside Preview would
  // already fail, and the read-back would not be reached.
  source_->writes = 0;
  source_->on_write = nullptr;
  source_->read_error = errs::New("dashboard: 503");
  auto unread = service_.Assign(ctx_, Pharmacy(), kSelection, seen.version);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(errs::Is(unread.error(), kErrAssignmentNotConfirmed));
  EXPECT_TRUE(errs::Is(unread.error(), source_->read_error));

  lease_->held_elsewhere = true;
  // The lease does not run the function, which Assign reports as unavailable and not as a change.
  EXPECT_EQ(service_.Assign(ctx_, Pharmacy(), kSelection, seen.version).error(),
            kErrAssignmentUnavailable);
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
