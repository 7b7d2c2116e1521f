/*
 * Checks that the prescription assignment is made only from sources the record names. One test
 * fills a record with a source that also implements the assignment interface, then asks the wiring
 * before naming the assignments, after naming them and again as a demonstration. A preview through
 * the built assignment shows which object the read reaches.
 */
#include "app/connections/prescription_assignment_wiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/integrations/dashboardshop/history_test_support.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sourceid/sourceid.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace rx = domain::prescriptions;
namespace shoppool = integrations::shoppool;

namespace {

// A prescription source that could also link prescriptions to orders; it
// remembers every assignment read.
class AssigningSource final : public rx::fixtures::ScriptedSource, public rx::AssignmentSource {
 public:
  rx::Capabilities Capabilities() override { return caps; }
  errs::Result<rx::AssignmentState> ReadAssignment(const ctx::Context&, const tenant::ID&,
                                                   std::string_view prescription_id,
                                                   std::string_view prescription_number,
                                                   std::string_view order_number) override {
    reads.emplace_back(prescription_id);
    // Echoes the request, so the prescription reads as already linked to the asked order.
    return rx::AssignmentState{.prescription_id = std::string(prescription_id),
                               .prescription_number = std::string(prescription_number),
                               .order_number = std::string(order_number)};
  }
  errs::Result<void> WriteAssignment(const ctx::Context&, const tenant::ID&,
                                     const rx::AssignmentState&) override {
    // Accepts the write without noting it; the test only previews.
    return {};
  }
  std::vector<std::string> reads;
};

TEST(PrescriptionAssignmentOfTest, OnlyTheAssignmentsNamedBesideTheSourceAreUsed) {
  auto source = std::make_shared<AssigningSource>();
  Integrations record;
  record.rx_source = source;
  // A preview reaches neither the dashboard nor the office cache.
  record.interim = std::make_shared<dashboardshop::historytest::DashboardCopies>();
  // Set, like the interim and the pool, before the first check, so the unnamed assignments alone
  // account for the null answer there.
  record.office_cache =
      std::make_shared<PersistentOfficeCache>(integrations::office::OfficeCacheOptions{});
  record.shop_pool =
      shoppool::ShopPool::New(
          {.now = clock::Now,
           .zone = clock::UTC(),
           .scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'k')).value()})
          .value();

  // The source could assign, but nobody named its assignments.
  EXPECT_EQ(PrescriptionAssignmentOf(record), nullptr);

  // A raw pointer into the object rx_source owns; the source stays set so that the wiring can
  // share its ownership.
  record.rx_assignments = source.get();
  const std::shared_ptr<dashboardshop::PrescriptionAssignment> named =
      PrescriptionAssignmentOf(record);
  // Fatal, since the preview dereferences the pointer.
  ASSERT_NE(named, nullptr);
  auto preview = named->Preview(
      ctx::Background(), tenant::MustParse("nord"),
      {.prescription_id = "rx-1", .prescription_number = "R-1", .order_number = "100"});
  ASSERT_TRUE(preview) << preview.error().Message();
  // One entry: the preview read the named source once, by the prescription's id.
  EXPECT_EQ(source->reads, std::vector<std::string>{"rx-1"});

  // A demonstration assigns nothing, named or not.
  record.demo = true;
  // Everything the successful call used is still set; demo alone turns the answer to null.
  EXPECT_EQ(PrescriptionAssignmentOf(record), nullptr);
}

}  // namespace
}  // namespace kalvento::app::connections
