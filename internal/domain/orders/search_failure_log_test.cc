/*
 * Sends a coded fault, a plain error and an empty error through a capturing log handler and
 * compares the resulting lines in full, so field order and quoting are fixed as well.
 */
#include "internal/domain/orders/search_failure_log.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::domain::orders {
namespace {

TEST(SearchFailureLogTest, TheLineNamesTheCodeTheTenantTheJobAndTheCause) {
  const auto capture = std::make_shared<logx::CaptureHandler>();
  const logx::Logger log(capture);
  const tenant::ID nord = tenant::MustParse("nord");
  LogSearchFailure(log, nord, "job-1", apperr::New("data.snapshot_cold"));
  LogSearchFailure(log, nord, "job-2", errs::New("shop: the line dropped"));
  LogSearchFailure(log, nord, "job-3", errs::Error());
  const std::vector<std::string> lines = capture->Lines();
  // Three calls leave two lines: the empty error of job-3 returns before anything is logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "level=WARN msg=\"order search failed\" code=data.snapshot_cold tenant=nord "
            "jobId=job-1 cause=\"apperr: data.snapshot_cold\"");
  // No fault is found in a plain error, so the code falls back while the cause keeps its text.
  EXPECT_EQ(lines[1],
            "level=WARN msg=\"order search failed\" code=unclassified tenant=nord jobId=job-2 "
            "cause=\"shop: the line dropped\"");
}

}  // namespace
}  // namespace kalvento::domain::orders
