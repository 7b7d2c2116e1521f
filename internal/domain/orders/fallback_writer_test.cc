/*
 * Checks which of two fake writers receives a status write and which result or error comes back. A
 * table test exercises InterimFallback::Allows alone; the fixture tests then drive FallbackWriter
 * through retries, joined errors, mail and absent writers. The fakes are shared with the writer
 * under test, so setting their error steers its next call, and their call counts accumulate
 * through a test.
 */
#include "internal/domain/orders/fallback_writer.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using fixtures::CodeOf;
using fixtures::FakeWriter;
using fixtures::Number;
using fixtures::Pharmacy;

// Positional initialisation: active_source_is_interim is false and has_interim_credentials is
// true.
const InterimFallback kWithDashboard{false, true};

TEST(InterimFallbackTest, AllowsOnlyDashboardStatusesAfterARefusalOrNotFound) {
  // The %w wrapping matters: Allows must find the sentinel inside a longer message, not only when
  // it is returned bare.
  const errs::Error refused = errs::Errorf("shop: cannot write (%w)", kErrWriteRefused);
  const errs::Error unknown = errs::Errorf("shop: %w", kErrNotFound);
  // Wraps neither sentinel, so it stands for a failure whose outcome is unknown.
  const errs::Error network = errs::New("dial tcp: connection reset");
  struct Case {
    const char* name;
    InterimFallback fallback;
    Status target;
    errs::Error err;
    bool allowed;
  } cases[] = {
      {"delivered refused", kWithDashboard, kStatusDelivered, refused, true},
      {"complete not found", kWithDashboard, kStatusComplete, unknown, true},
      {"canceled refused", kWithDashboard, kStatusCanceled, refused, true},
      {"inprocess refused", kWithDashboard, kStatusInProcess, refused, false},
      {"complete network", kWithDashboard, kStatusComplete, network, false},
      {"no credentials", {false, false}, kStatusDelivered, refused, false},
      {"source is the dashboard", {true, true}, kStatusDelivered, refused, false},
  };
  // The rows that expect false each differ from an allowed row in one condition, so a failing row
  // points at the condition that broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fallback.Allows(c.target, c.err), c.allowed);
  }
}

class FallbackWriterTest : public ::testing::Test {
 protected:
  errs::Result<StatusResult> Write(FallbackWriter& w, Status target, WriteOptions opts = {}) {
    return w.SetStatus(ctx::Background(), Pharmacy(), Number("A-1"), target, opts);
  }

  // GoogleTest builds a new fixture for each test, so errors and counts do not carry over from one
  // test to the next.
  std::shared_ptr<FakeWriter> primary = std::make_shared<FakeWriter>();
  std::shared_ptr<FakeWriter> interim = std::make_shared<FakeWriter>();
};

TEST_F(FallbackWriterTest, PrimaryFirstAndTheDashboardOnlyWhereAllowed) {
  FallbackWriter w(primary, interim, kWithDashboard);
  const auto ok = Write(w, kStatusDelivered);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->via_dashboard);
  EXPECT_EQ(interim->calls, 0);

  // The writer holds this same object through its shared_ptr, so the error takes effect without
  // building a new one.
  primary->error =
      errs::Errorf("shop: this transport cannot write that status (%w)", kErrWriteRefused);
  const auto retried = Write(w, kStatusDelivered);
  ASSERT_TRUE(retried);
  EXPECT_TRUE(retried->via_dashboard);
  EXPECT_EQ(retried->status, kStatusDelivered);
  EXPECT_EQ(interim->calls, 1);

  // Inprocess never goes to the dashboard.
  EXPECT_EQ(Write(w, kStatusInProcess).error(), primary->error);
  // A plain network failure may have reached the platform: not retried.
  primary->error = errs::New("read tcp: connection reset");
  EXPECT_EQ(Write(w, kStatusComplete).error(), primary->error);
  // Still 1 from the retried delivered write: neither the refused inprocess write nor the failed
  // complete write added a call.
  EXPECT_EQ(interim->calls, 1);
}

TEST_F(FallbackWriterTest, BothFailuresAreJoinedPrimaryFirst) {
  FallbackWriter w(primary, interim, kWithDashboard);
  // Not found is one of the two retryable causes, so the write reaches the second fake and both
  // errors come into play.
  primary->error = errs::Errorf("shop: order %q: %w", "A-1", kErrNotFound);
  const errs::Error session = errs::New("dashboard: session expired");
  interim->error = session;
  const auto r = Write(w, kStatusComplete);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), kErrNotFound));
  EXPECT_TRUE(errs::Is(r.error(), session));
  // Pins the text as well as the order: the primary's message, a newline, then the dashboard's.
  EXPECT_EQ(r.error().Message(),
            "shop: order \"A-1\": orders: not found\ndashboard: session expired");
}

TEST_F(FallbackWriterTest, MailsTakeTheDashboardPath) {
  WriteOptions mail;
  mail.send_mail = true;
  FallbackWriter w(primary, interim, kWithDashboard);
  const auto sent = Write(w, kStatusInProcess, mail);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->via_dashboard);
  EXPECT_EQ(primary->calls, 0);
  // The options must arrive unchanged, or the status would be written without the mail that was
  // asked for.
  EXPECT_TRUE(interim->last_options.send_mail);

  // The dashboard's own failure is not sent on to the partner API.
  interim->error = errs::New("dashboard: template missing");
  EXPECT_EQ(Write(w, kStatusInProcess, mail).error(), interim->error);
  EXPECT_EQ(primary->calls, 0);

  // When the source is itself the dashboard, its writer sends the mail.
  FallbackWriter self(primary, nullptr, {true, false});
  const auto direct = Write(self, kStatusInProcess, mail);
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->via_dashboard);
  // The count moves from 0 to 1 here, the first write in this test that the primary receives.
  EXPECT_EQ(primary->calls, 1);

  // Without a dashboard writer a mail cannot go out, even though the partner
  // API could write the status; a blind copy alone counts as a mail.
  WriteOptions bcc;
  bcc.send_bcc = true;
  FallbackWriter partner_only(primary, nullptr, {false, false});
  EXPECT_EQ(CodeOf(Write(partner_only, kStatusDelivered, bcc)), "order.mail_unsupported");
  // Still 1, so the refusal came before any write: the status was not set with its copy silently
  // dropped.
  EXPECT_EQ(primary->calls, 1);
}

TEST_F(FallbackWriterTest, WithoutPrimaryOrDashboardWriter) {
  // The working second writer does not help: a missing primary is refused first, even for a status
  // that allows the fallback.
  FallbackWriter none(nullptr, interim, kWithDashboard);
  EXPECT_EQ(CodeOf(Write(none, kStatusDelivered)), "internal.error");
  // Credentials claimed without a writer: the primary's refusal stands.
  FallbackWriter misbuilt(primary, nullptr, kWithDashboard);
  // This error would allow a retry, so only the null check on the second writer stops the call.
  primary->error = errs::Errorf("shop: %w", kErrWriteRefused);
  EXPECT_EQ(Write(misbuilt, kStatusDelivered).error(), primary->error);
}

}  // namespace
}  // namespace kalvento::domain::orders
