/*
 * Checks the mail template list and the change feed with two fake sources that record what they
 * were asked, so a test sees both the answer and whether the request got as far as the source. The
 * fixture installs the fakes before its first request and signs the administrator in, so each case
 * starts with a live session. The last case contrasts the two routes: the feed leaves the idle
 * time running, and the template list then finds the session timed out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/console/console_test_support.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class ListedTemplates final : public ServerMailTemplates {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, std::string_view kind) override {
    // Recorded before the failure check, so a call that fails still counts as asked. The kind is
    // copied into a string because a view may not outlive the request.
    asked.emplace_back(kind);
    if (failure) return errs::Fail(failure);
    return templates;
  }
  std::vector<domain::customermail::Template> templates;
  errs::Error failure;
  std::vector<std::string> asked;
};

class CountedChanges final : public ServerDataChanges {
 public:
  errs::Result<store::changefeed::Snapshot> Read(const ctx::Context&,
                                                 std::string_view cursor) override {
    // Copied for the same reason as the kind above; the answer is the same whatever the cursor is.
    cursors.emplace_back(cursor);
    return store::changefeed::Snapshot{.cursor = "next", .reset = false, .changed = {"orders"}};
  }
  std::vector<std::string> cursors;
};

class ConsolePagesFeedTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // As in the base class, a skipped or failed base SetUp does not stop this function by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    // The sources go in before CompleteDemo, because its request builds the console.
    sources_.mail_templates = templates_;
    sources_.changes = changes_;
    CompleteDemo();
    SignIn();
  }
  std::shared_ptr<ListedTemplates> templates_ = std::make_shared<ListedTemplates>();
  std::shared_ptr<CountedChanges> changes_ = std::make_shared<CountedChanges>();
};

TEST_F(ConsolePagesFeedTest, TheTemplatesOfAKind) {
  templates_->templates = {{.id = "t-1",
                            .key = "reservation_ready",
                            .name = "Abholbereit",
                            .subject = "Ihre Bestellung",
                            .text = "Hallo"}};
  const fixtures::Served s =
      Call("GET", "/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, R"({"items":[{"id":"t-1","key":"reservation_ready","name":"Abholbereit",)"
                    R"("subject":"Ihre Bestellung","text":"Hallo"}]})"
                    "\n");
  EXPECT_EQ(s.header.Get("Cache-Control"), "no-store");
  // The console holds the same fake object, so this takes effect without a Rebuild.
  templates_->templates.clear();
  // No templates gives an empty array, never null or a missing member.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/mail-templates?type=partnerprescription").body,
            "{\"items\":[]}\n");
  // Both kinds arrive at the source as written in the query, one call for each request.
  EXPECT_EQ(templates_->asked, (std::vector<std::string>{"reservation", "partnerprescription"}));
}

TEST_F(ConsolePagesFeedTest, RefusalsOfTheTemplateList) {
  struct Case {
    std::string name;
    std::string query;
  };
  // Exactly one type parameter in lower case is accepted; each case breaks that in one way.
  const Case cases[] = {
      {"no kind", ""},
      {"a kind in capitals", "?type=Reservation"},
      {"the kind twice", "?type=reservation&type=reservation"},
      {"a second parameter", "?type=reservation&x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("GET", "/api/v1/server-management/mail-templates" + c.query);
    EXPECT_EQ(s.status, 400) << s.body;
    EXPECT_EQ(CodeOf(s), "request.invalid_parameter");
  }
  // All four refusals were made before the source was called.
  EXPECT_TRUE(templates_->asked.empty());
  // The source's own answer passes unchanged.
  templates_->failure = apperr::New("setup.incomplete");
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/mail-templates?type=reservation")),
            "setup.incomplete");
  sources_.mail_templates = nullptr;
  // The console was built in SetUp with the source in place, so it has to be built anew to see the
  // null.
  Rebuild();
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/mail-templates?type=reservation")),
            "internal.unavailable");
}

// The feed is polled: it checks the session but never keeps it alive.
TEST_F(ConsolePagesFeedTest, TheChangeFeedKeepsTheSessionWithoutRenewingIt) {
  const fixtures::Served first = Call("GET", "/api/v1/server-management/data-changes?cursor=abc");
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "{\"cursor\":\"next\",\"reset\":false,\"changed\":[\"orders\"]}\n");
  EXPECT_EQ(first.header.Get("Cache-Control"), "private, no-store");
  // The cursor reaches the source unchanged.
  EXPECT_EQ(changes_->cursors, std::vector<std::string>{"abc"});
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/data-changes?after=1")),
            "request.invalid_parameter");
  // Polls at minutes 1 to 14 after the sign-in; the request without a cursor is valid too.
  for (int minute = 1; minute < 15; ++minute) {
    f_.clock.Advance(std::chrono::minutes(1));
    EXPECT_EQ(Call("GET", "/api/v1/server-management/data-changes").status, 200) << minute;
  }
  // Minute 15 since the sign-in, but only one minute since the last poll. The 401 below therefore
  // shows that none of the 14 polls moved the idle mark.
  f_.clock.Advance(std::chrono::minutes(1));
  const fixtures::Served renewed =
      Call("GET", "/api/v1/server-management/mail-templates?type=reservation");
  EXPECT_EQ(renewed.status, 401) << renewed.body;
  EXPECT_EQ(CodeOf(renewed), "auth.session_idle_timeout");
}

}  // namespace
}  // namespace kalvento::httpapi::console
