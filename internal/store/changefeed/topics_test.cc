/*
 * Three tables pin the rules for turning stored writes into changes: the topics a collection and
 * id announce, the payload pairs that count as the same content, and the deadlines a record
 * carries. Each test walks its table, resolves the collection name through C and compares the
 * result with the wanted one. The rows share no state, so their order within a table does not
 * matter.
 */
#include "internal/store/changefeed/topics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::store::changefeed {
namespace {

using TopicList = std::vector<std::string_view>;

// The name must be one that ParseCollection accepts, because its result is dereferenced without a
// check.
store::Collection C(std::string_view name) { return *store::ParseCollection(name); }

// Rows that share a collection and differ in the id show that the id takes part in the choice: in
// "settings", the id "settings" announces three topics, "pharmacy-sync" one and "other" none. An
// empty list is a wanted result, meaning the write is announced to nobody.
TEST(TopicsTest, WritesMapToTheirTopics) {
  struct Case {
    const char* collection;
    const char* id;
    TopicList want;
  };
  const Case cases[] = {
      {"order-cache", "orders:2026", {"orders"}},
      {"order-cache", "foreign-snapshot:order-details:1", {"orders"}},
      {"order-cache", "shop-catalogue", {"inventory"}},
      {"order-cache", "foreign-snapshot:prescriptions", {"prescriptions"}},
      {"order-cache", "mail-templates:x", {"settings"}},
      {"order-cache", "analytics-history", {"analytics"}},
      {"order-cache", "partners:1", {}},
      {"office-cache", "x", {"orders"}},
      {"batches", "b", {"batch-production", "inventory"}},
      {"shipping-operator-log", "x", {"shipping", "analytics"}},
      {"staff", "x", {"staff", "accounts"}},
      {"products", "p", {"inventory", "product-types"}},
      {"stations", "station:a", {"stations", "settings"}},
      {"order-locks", "order-lock:A1", {"locks"}},
      {"order-locks", "print-lease:A1", {}},
      {"network-pairing", "device:1", {"clients"}},
      {"network-pairing", "other:1", {}},
      {"settings", "settings", {"settings", "accounts", "staff"}},
      {"settings", "pharmacy-sync", {"data-freshness"}},
      {"settings", "server-management", {"settings"}},
      {"settings", "server-pairing-candidates", {"clients"}},
      {"settings", "other", {}},
      {"feature-leases", "x", {}},
  };
  for (const Case& c : cases) {
    // The rows share one expectation line, so the trace is what tells which collection and id
    // failed.
    SCOPED_TRACE(std::string(c.collection) + " " + c.id);
    // Vectors compare element by element, so the order of the topics counts too: "batches" has to
    // give "batch-production" before "inventory".
    EXPECT_EQ(TopicsFor(C(c.collection), c.id), c.want);
    // Catches a misspelt topic that the mapping and the table might have in common, which the
    // comparison above would let pass.
    for (std::string_view t : c.want) EXPECT_TRUE(IsTopic(t)) << t;
  }
  EXPECT_EQ(Topics().size(), 18u);
}

// Two kinds of ignored member are told apart. For "order-locks" only a top-level claimedAt is
// dropped, so a renewed lock is no change but a claimedAt nested under "x" is one. For the order
// and office caches the fetch times are dropped inside rows as well, even where one side lacks the
// member or holds another type, such as 1 against [2].
TEST(TopicsTest, SameContentIgnoresOnlyTheCollectionsOwnMembers) {
  struct Case {
    const char* name;
    const char* collection;
    const char* id;
    const char* before;
    const char* after;
    bool same;
  };
  const Case cases[] = {
      {"member order and spacing", "stations", "s", R"({"a":1,"b":[1,2]})",
       R"({ "b":[1,2.0], "a":1e0 })", true},
      {"a changed value", "stations", "s", R"({"a":1})", R"({"a":2})", false},
      {"an added member", "stations", "s", R"({"a":1})", R"({"a":1,"b":null})", false},
      {"undecodable", "stations", "s", R"({"a":1})", R"({"a":)", false},
      {"lock renewal", "order-locks", "order-lock:A", R"({"station":"a","claimedAt":"1"})",
       R"({"station":"a","claimedAt":"2"})", true},
      {"nested claimedAt counts", "order-locks", "order-lock:A", R"({"x":{"claimedAt":"1"}})",
       R"({"x":{"claimedAt":"2"}})", false},
      {"fetch times at any depth", "order-cache", "orders",
       R"({"fetchedAt":1,"o":[{"FetchedAt":1,"LinesReadAt":1,"n":1}]})",
       R"({"fetchedAt":2,"o":[{"FetchedAt":2,"LinesReadAt":2,"n":1}]})", true},
      {"fetch times are not ignored elsewhere", "stations", "s", R"({"fetchedAt":1})",
       R"({"fetchedAt":2})", false},
      {"candidates high water", "settings", "server-pairing-candidates",
       R"({"HighWater":1,"Candidates":[]})", R"({"HighWater":2,"Candidates":[]})", true},
      // Documents rewritten row by row: read in step, parsed only where
      // they differ.
      {"a changed row", "office-cache", "d",
       R"({"fetchedAt":1,"rows":[{"n":"1","s":"a"},{"n":"2","s":"a"}]})",
       R"({"fetchedAt":2,"rows":[{"n":"1","s":"a"},{"n":"2","s":"b"}]})", false},
      {"a mark added to a row", "office-cache", "d", R"({"rows":[{"n":"1"},{"n":"2"}]})",
       R"({"rows":[{"n":"1","p":true},{"n":"2"}]})", false},
      {"a row left", "office-cache", "d", R"({"rows":[{"n":"1"},{"n":"2"}],"o":[]})",
       R"({"rows":[{"n":"1"}],"o":[]})", false},
      {"a row's members reordered and respelled", "office-cache", "d",
       R"({"rows":[{"n":"A","v":1,"FetchedAt":1},{"n":"2"}],"o":[1]})",
       R"({"rows":[{"v":1.0,"n":"\u0041"},{"n":"2"}],"o":[1e0]})", true},
      {"a fetch time moved within a row", "office-cache", "d",
       R"({"rows":[{"FetchedAt":1,"n":"1"}]})", R"({"rows":[{"n":"1","FetchedAt":[2]}]})", true},
      {"a later repeated name decides", "office-cache", "d", R"({"rows":[{"n":"1"}],"rows":[]})",
       R"({"rows":[{"n":"2"}],"rows":[]})", true},
      {"a later repeated name in a row decides", "office-cache", "d",
       R"({"rows":[{"n":"1","s":"a","s":"c"}]})", R"({"rows":[{"n":"1","s":"b","s":"c"}]})", true},
      {"a repeated name after a difference", "office-cache", "d",
       R"({"rows":[{"n":"1"}],"x":1,"rows":[]})", R"({"rows":[{"n":"2"}],"x":2,"rows":[]})", false},
      {"a difference with a name repeated after it", "office-cache", "d",
       R"({"rows":[{"n":"1"}],"x":1,"x":2})", R"({"rows":[{"n":"2"}],"x":1,"x":2})", false},
      {"a broken text after a difference", "office-cache", "d", R"({"rows":[{"n":"1"}],"x":1})",
       R"({"rows":[{"n":"2"}],"x":)", false},
      {"top-level claimedAt ignored in step", "order-locks", "order-lock:A",
       R"({"station":"a","claimedAt":{"x":1},"y":[1]})",
       R"({"station":"a","claimedAt":"2","y":[1.0]})", true},
      {"trailing text", "stations", "s", R"({"a":[1]})", R"({"a":[1.0]} x)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameContent(C(c.collection), c.id, c.before, c.after), c.same);
  }
}

// A lock carries a deadline only while its station is not empty, and the "process" flag shortens
// the time from five minutes to two. The same lock payload under a "print-lease:" id or in
// "stations" gives nothing, so the document decides and not the shape of the payload.
TEST(TopicsTest, HeldLocksAndPendingCandidatesCarryDeadlines) {
  // The half second shows that fractions survive: a claim at 10:00:00.5 must end at 10:05:00.5, or
  // at 10:02:00.5 for a process lock.
  const clock::Instant t = *clock::ParseRFC3339("2026-03-02T10:00:00.5Z");
  struct Case {
    const char* name;
    const char* collection;
    const char* id;
    const char* payload;
    std::vector<Deadline> want;
  };
  // In the candidates row only the first of three entries yields a deadline, at its own expiry
  // with nothing added: the second is consumed and the third has a null expiry. Its lower-case
  // "candidates" and "expiresat" also require member names to match whatever their case.
  const Case cases[] = {
      {"order lock",
       "order-locks",
       "order-lock:A",
       R"({"station":"a","claimedAt":"2026-03-02T10:00:00.5Z"})",
       {{"locks", t + std::chrono::minutes(5)}}},
      {"process lock",
       "order-locks",
       "order-lock:A",
       R"({"station":"a","claimedAt":"2026-03-02T10:00:00.5Z","process":true})",
       {{"locks", t + std::chrono::minutes(2)}}},
      {"released",
       "order-locks",
       "order-lock:A",
       R"({"station":"","claimedAt":"0001-01-01T00:00:00Z"})",
       {}},
      {"print lease",
       "order-locks",
       "print-lease:A",
       R"({"station":"a","claimedAt":"2026-03-02T10:00:00.5Z"})",
       {}},
      {"undecodable lock", "order-locks", "order-lock:A", R"({"station":1})", {}},
      {"candidates",
       "settings",
       "server-pairing-candidates",
       R"({"candidates":[{"expiresat":"2026-03-02T10:00:00.5Z"},)"
       R"({"ExpiresAt":"2026-03-02T11:00:00Z","Consumed":true},{"ExpiresAt":null}]})",
       {{"clients", t}}},
      {"another document",
       "stations",
       "station:a",
       R"({"station":"a","claimedAt":"2026-03-02T10:00:00.5Z"})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeadlinesOf(C(c.collection), c.id, c.payload), c.want);
  }
}

}  // namespace
}  // namespace kalvento::store::changefeed
