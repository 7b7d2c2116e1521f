/*
 * Holds the parameterised tests that a backend passes to count as a store: versioned writes,
 * paging, index lookup, tenant separation, refusals and the hash-chained journal. SetUp opens an
 * environment through the backend's open function, and the test bodies then work on it through
 * Docs() and Journal() with the fixture's ctx_. MustPut and MustAppend prepare data and report a
 * failure without ending the test. Versions and seqs are compared with literal numbers, so the
 * tests need the nord and sued tenants to start without rows.
 */
#include "internal/store/storetest/contract/contract.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/store/errors.h"

namespace kalvento::store::storetest::contract {
namespace {

// Runs while the constants below are initialised, so a name ParseCollection refuses throws outside
// any test and ends the program instead of failing one case.
Collection MustCollection(std::string_view name) {
  auto c = ParseCollection(name);
  if (!c) throw errs::Panic("contract collection: " + c.error().Message());
  return *c;
}

const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kSued = tenant::MustParse("sued");
const Collection kProducts = MustCollection("products");  // plain
const Collection kStaff = MustCollection("staff");        // encrypted
const Collection kProtocol = MustCollection("protocol");  // journal

// Keeps the order of the records, so comparing the result checks sorting as well as membership.
std::vector<std::string> Ids(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& r : records) ids.push_back(r.id);
  return ids;
}

// Keeps the order of the entries, so a comparison also catches gaps and wrong order.
std::vector<std::int64_t> Seqs(const std::vector<JournalEntry>& entries) {
  std::vector<std::int64_t> seqs;
  for (const JournalEntry& e : entries) seqs.push_back(e.seq);
  return seqs;
}

}  // namespace

// As a GoogleTest name generator its result becomes part of the test name, so backend names must
// be non-empty, unique and free of spaces and hyphens.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; otherwise it
// would fall back to a generic form such as a byte dump.
void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

void ContractTest::SetUp() {
  env_ = GetParam().open();
  // A skip in SetUp keeps the test body from running, so the bodies can use the environment
  // without checking it again.
  if (!env_) GTEST_SKIP() << GetParam().name << " is not available here";
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns a Record. After a failure the caller gets an empty Record with the test already marked
// as failed, and carries on.
Record ContractTest::MustPut(const tenant::ID& t, const Collection& c, const PutRequest& req) {
  auto put = Docs().Put(ctx_, t, c, req);
  EXPECT_TRUE(put) << put.error().Message();
  return put ? *put : Record{};
}

// Follows MustPut: a failed append is reported here and yields an empty entry, so later
// comparisons may fail as well.
JournalEntry ContractTest::MustAppend(const tenant::ID& t, std::string_view ref,
                                      std::string_view payload) {
  auto e = Journal().Append(ctx_, t, ref, payload);
  EXPECT_TRUE(e) << e.error().Message();
  return e ? *e : JournalEntry{};
}

// The cases share one document and run in order. The refusals come first and must leave "a" at
// version 3; the matching write then makes it 4 and the any-version write 5. Moving a row changes
// the versions expected of those after it.
TEST_P(ContractTest, PutFollowsTheExpectedVersionRule) {
  MustPut(kNord, kProducts, {.id = "a", .expected_version = kCreateOnly});
  MustPut(kNord, kProducts, {.id = "a", .expected_version = 1});
  MustPut(kNord, kProducts, {.id = "a", .expected_version = 2});  // now at version 3
  struct Case {
    const char* name;
    std::string id;
    std::int64_t expected;
    // A positive version on a missing id gives kErrNotFound, but -2 gives kErrVersionConflict
    // whether or not the document exists. An empty id is refused even with kAnyVersion, which
    // would otherwise create.
    errs::Error want;      // absent: succeeds
    // Checked against a successful Put and against the Get that follows in both outcomes; 0 means
    // no document may be there.
    std::int64_t version;  // of the stored result
  } cases[] = {
      {"create-only over existing", "a", kCreateOnly, kErrAlreadyExists, 3},
      {"stale version", "a", 2, kErrVersionConflict, 3},
      {"version of a missing document", "missing", 3, kErrNotFound, 0},
      {"negative other than any", "a", -2, kErrVersionConflict, 3},
      {"negative other than any on missing", "gone", -2, kErrVersionConflict, 0},
      {"empty id", "", kAnyVersion, kErrNotFound, 0},
      {"matching version", "a", 3, {}, 4},
      {"any version over existing", "a", kAnyVersion, {}, 5},
      {"any version creates", "new", kAnyVersion, {}, 1},
      {"create-only creates", "newer", kCreateOnly, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto put = Docs().Put(ctx_, kNord, kProducts,
                          {.id = c.id, .payload = c.name, .expected_version = c.expected});
    if (c.want) {
      ASSERT_FALSE(put);
      // Compared through errs::Is because backends wrap the sentinels.
      EXPECT_TRUE(errs::Is(put.error(), c.want)) << put.error().Message();
    } else {
      ASSERT_TRUE(put) << put.error().Message();
      EXPECT_EQ(put->version, c.version);
    }
    // The empty id stops here, since the read below is meant for ids that could have been stored.
    if (c.id.empty()) continue;
    // A refused write leaves the stored document as it was.
    auto got = Docs().Get(ctx_, kNord, kProducts, c.id);
    if (c.version == 0) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(errs::Is(got.error(), kErrNotFound)) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->version, c.version);
    }
  }
}

TEST_P(ContractTest, PutGetDeleteRoundTrip) {
  // The same steps run on a plain and an encrypted collection, so sealing must not show in
  // anything the caller gets back.
  for (const Collection& c : {kProducts, kStaff}) {
    SCOPED_TRACE(c.String());
    // The explicit length carries the payload past its embedded zero byte: 10 bytes of JSON, the
    // zero, 4 of "tail" and the literal's own terminator make 16. A payload treated as a C string
    // would come back cut to 10.
    const std::string payload("{\"x\":\"\xc3\xa4\"}\0tail", 16);
    const Record created = MustPut(kNord, c, {.id = "d", .payload = payload});
    EXPECT_EQ(created.collection, c);
    EXPECT_EQ(created.id, "d");
    EXPECT_EQ(created.payload, payload);
    EXPECT_EQ(created.version, 1);
    EXPECT_EQ(created.created_at, created.updated_at);
    // Times must already be cut to microseconds when Put returns, or a backend storing that
    // precision would read back a different record and fail the equality below.
    EXPECT_EQ(created.created_at, clock::TruncateMicros(created.created_at));
    auto got = Docs().Get(ctx_, kNord, c, "d");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, created);

    const Record replaced =
        MustPut(kNord, c, {.id = "d", .payload = "second", .expected_version = 1});
    EXPECT_EQ(replaced.version, 2);
    EXPECT_EQ(replaced.created_at, created.created_at);
    // Strictly greater, so two writes in quick succession must still get different times.
    EXPECT_GT(replaced.updated_at, created.updated_at);
    got = Docs().Get(ctx_, kNord, c, "d");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, replaced);

    ASSERT_TRUE(Docs().Delete(ctx_, kNord, c, "d"));
    // The second pass repeats the read and the delete to show that refusing to delete a missing
    // document changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
      auto gone = Docs().Get(ctx_, kNord, c, "d");
      ASSERT_FALSE(gone);
      EXPECT_TRUE(errs::Is(gone.error(), kErrNotFound)) << gone.error().Message();
      auto again = Docs().Delete(ctx_, kNord, c, "d");
      ASSERT_FALSE(again);
      EXPECT_TRUE(errs::Is(again.error(), kErrNotFound)) << again.error().Message();
    }
    // Once deleted, the id may be created afresh.
    EXPECT_EQ(MustPut(kNord, c, {.id = "d", .payload = "third"}).version, 1);
  }
}

TEST_P(ContractTest, ListPagesBothWaysWithCursors) {
  // Creation order and id order agree, so ties in time do not matter.
  for (const char* id : {"a", "b", "c", "d", "e"}) MustPut(kNord, kProducts, {.id = id});
  // Rewriting "b" gives it a newer updated_at; it must keep its place because the order follows
  // created_at.
  MustPut(kNord, kProducts, {.id = "b", .payload = "later", .expected_version = 1});
  // This row and the next lie in another tenant and another collection; if either scope leaked,
  // "0" would turn up in the pages.
  MustPut(kSued, kProducts, {.id = "0"});
  MustPut(kNord, kStaff, {.id = "0"});

  // Five records by two give pages of 2, 2 and 1. In the exact fit the single page must come
  // without a cursor, otherwise the loop would fetch and add an empty second page and the
  // comparison would fail.
  struct Case {
    const char* name;
    bool descending;
    int limit;
    std::vector<std::vector<std::string>> pages;
  } cases[] = {
      {"ascending by two", false, 2, {{"a", "b"}, {"c", "d"}, {"e"}}},
      {"descending by two", true, 2, {{"e", "d"}, {"c", "b"}, {"a"}}},
      {"exact fit", false, 5, {{"a", "b", "c", "d", "e"}}},
      {"default size", true, 0, {{"e", "d", "c", "b", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> pages;
    ListQuery query{.limit = c.limit, .descending = c.descending};
    // Bounds the walk, so a cursor that never runs out ends in a failed comparison instead of an
    // endless loop.
    for (int guard = 0; guard < 10; ++guard) {
      auto page = Docs().List(ctx_, kNord, kProducts, query);
      ASSERT_TRUE(page) << page.error().Message();
      pages.push_back(Ids(page->records));
      if (page->next_cursor.empty()) break;
      // Only the cursor changes between pages; limit and direction stay those of the first query.
      query.after = page->next_cursor;
    }
    EXPECT_EQ(pages, c.pages);
  }

  auto empty = Docs().List(ctx_, kSued, kStaff, {});
  ASSERT_TRUE(empty) << empty.error().Message();
  // Equality with a default Page also requires next_cursor to be empty.
  EXPECT_EQ(*empty, Page{});

  auto bad = Docs().List(ctx_, kNord, kProducts, {.after = "not a cursor"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errs::Is(bad.error(), kErrNotFound)) << bad.error().Message();
}

TEST_P(ContractTest, FindByIndexFollowsTheLookupEntries) {
  // Created before m1 on purpose for the check: creation order and id order differ, so sorting by
  // id alone would give m1 first.
  MustPut(kNord, kStaff,
          {.id = "m2", .payload = "zwei", .indexes = {{"customer-name", "mueller"}}});
  MustPut(kNord, kStaff,
          {.id = "m1",
           .payload = "eins",
           .indexes = {{"customer-name", "mueller"}, {"username", "m1"}}});
  MustPut(kNord, kStaff, {.id = "x", .payload = "drei", .indexes = {{"customer-name", "meier"}}});
  // Has the same field and value under another tenant and must not show up in the lookups for
  // nord.
  MustPut(kSued, kStaff, {.id = "s", .indexes = {{"customer-name", "mueller"}}});

  auto found = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "mueller");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(Ids(*found), (std::vector<std::string>{"m2", "m1"}));  // by creation
  EXPECT_EQ((*found)[0].payload, "zwei");
  auto got = Docs().Get(ctx_, kNord, kStaff, "m2");
  ASSERT_TRUE(got);
  EXPECT_EQ((*found)[0], *got);

  // "muellers" rules out prefix matching, and "mueller" under username shows that the field is
  // part of the match.
  struct Miss {
    const char* name;
    const char* field;
    const char* value;
  } misses[] = {
      {"other value", "customer-name", "muellers"},
      {"other field", "username", "mueller"},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.name);
    auto none = Docs().FindByIndex(ctx_, kNord, kStaff, m.field, m.value);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->empty());
  }
  auto other_collection = Docs().FindByIndex(ctx_, kNord, kProducts, "customer-name", "mueller");
  ASSERT_TRUE(other_collection);
  EXPECT_TRUE(other_collection->empty());

  // A write replaces the whole set; a delete drops it.
  MustPut(kNord, kStaff, {.id = "m2", .payload = "zwei", .expected_version = 1});
  // The rewrite above gave m2 no indexes and this removes m1, so neither way of losing an entry
  // may leave a hit.
  ASSERT_TRUE(Docs().Delete(ctx_, kNord, kStaff, "m1"));
  found = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "mueller");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty()) << ::testing::PrintToString(Ids(*found));
  // A refused write keeps the set it would have replaced.
  ASSERT_FALSE(
      Docs().Put(ctx_, kNord, kStaff,
                 {.id = "x", .indexes = {{"customer-name", "neu"}}, .expected_version = 7}));
  // x is at version 1, so the write expecting 7 was refused; the old value must still lead to it.
  found = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "meier");
  ASSERT_TRUE(found);
  EXPECT_EQ(Ids(*found), std::vector<std::string>{"x"});
}

// Writes p000 to p100, one more than the lookup returns. The result must stop after 100 and leave
// out p100, the newest, rather than drop an old one.
TEST_P(ContractTest, FindByIndexReturnsTheHundredOldest) {
  std::vector<std::string> want;
  for (int i = 0; i < 101; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "p%03d", i);
    MustPut(kNord, kStaff, {.id = id, .indexes = {{"username", "same"}}});
    // The 101st id is written but not expected.
    if (i < 100) want.push_back(id);
  }
  auto found = Docs().FindByIndex(ctx_, kNord, kStaff, "username", "same");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(Ids(*found), want);
}

TEST_P(ContractTest, TenantsSeeOnlyTheirOwnRows) {
  MustPut(kNord, kProducts, {.id = "same", .payload = "nord"});
  MustPut(kSued, kProducts, {.id = "same", .payload = "sued"});
  MustPut(kNord, kProducts, {.id = "only-nord"});
  MustAppend(kNord, "ref", "nord");

  auto sued = Docs().Get(ctx_, kSued, kProducts, "same");
  ASSERT_TRUE(sued);
  EXPECT_EQ(sued->payload, "sued");
  // nord wrote the same id first, so version 1 here shows that versions are counted per tenant.
  EXPECT_EQ(sued->version, 1);
  auto hidden = Docs().Get(ctx_, kSued, kProducts, "only-nord");
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(errs::Is(hidden.error(), kErrNotFound));
  // Another tenant's document is answered exactly like a missing one.
  auto del = Docs().Delete(ctx_, kSued, kProducts, "only-nord");
  ASSERT_FALSE(del);
  EXPECT_TRUE(errs::Is(del.error(), kErrNotFound));
  auto page = Docs().List(ctx_, kSued, kProducts, {});
  ASSERT_TRUE(page);
  EXPECT_EQ(Ids(page->records), std::vector<std::string>{"same"});

  auto head = Journal().Head(ctx_, kSued);
  ASSERT_FALSE(head);
  EXPECT_TRUE(errs::Is(head.error(), kErrNotFound));
  EXPECT_FALSE(Journal().LatestByRef(ctx_, kSued, "ref"));
  // nord already has an entry with seq 1, so a numbering shared between tenants would give 2.
  EXPECT_EQ(MustAppend(kSued, "ref", "sued").seq, 1);  // a chain of its own
}

TEST_P(ContractTest, RefusesMissingTenantsUnknownCollectionsAndTheJournal) {
  // Must live as long as cases, because Case holds the tenant by reference.
  const tenant::ID none;
  // Each row breaks a single rule, so the sentinel that comes back shows which check refused.
  struct Case {
    const char* name;
    const tenant::ID& tenant;
    Collection collection;
    errs::Error want;
  } cases[] = {
      {"missing tenant", none, kProducts, kErrMissingTenant},
      {"unknown collection", kNord, Collection(), kErrUnknownCollection},
      {"journal collection", kNord, kProtocol, kErrAppendOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<errs::Error> errors;
    // Generic because the five operations return different Result types. ASSERT_FALSE leaves only
    // this lambda, so an operation that wrongly succeeds is reported and the remaining ones still
    // run.
    auto keep = [&](const auto& result) {
      ASSERT_FALSE(result);
      errors.push_back(result.error());
    };
    // With kAnyVersion no version rule can refuse the write, which leaves the tenant or collection
    // check as the cause.
    keep(Docs().Put(ctx_, c.tenant, c.collection, {.id = "x", .expected_version = kAnyVersion}));
    keep(Docs().Get(ctx_, c.tenant, c.collection, "x"));
    keep(Docs().Delete(ctx_, c.tenant, c.collection, "x"));
    keep(Docs().List(ctx_, c.tenant, c.collection, {}));
    keep(Docs().FindByIndex(ctx_, c.tenant, c.collection, "username", "x"));
    for (const errs::Error& err : errors) EXPECT_TRUE(errs::Is(err, c.want)) << err.Message();
  }
  std::vector<errs::Error> journal;
  // The journal operations take no collection, so the missing tenant is their only case here.
  auto keep = [&](const auto& result) {
    ASSERT_FALSE(result);
    journal.push_back(result.error());
  };
  keep(Journal().Append(ctx_, none, "ref", "p"));
  keep(Journal().Head(ctx_, none));
  keep(Journal().LatestByRef(ctx_, none, "ref"));
  keep(Journal().Read(ctx_, none, 1, 0));
  keep(Journal().Verify(ctx_, none));
  for (const errs::Error& err : journal) {
    EXPECT_TRUE(errs::Is(err, kErrMissingTenant)) << err.Message();
  }
}

TEST_P(ContractTest, JournalChainsAndReadsBack) {
  auto head = Journal().Head(ctx_, kNord);
  ASSERT_FALSE(head);
  EXPECT_TRUE(errs::Is(head.error(), kErrNotFound)) << head.error().Message();
  // An empty journal is a fault for Head but an ordinary empty result for Read, and Verify counts
  // it as intact with 0 entries.
  auto nothing = Journal().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(nothing) << nothing.error().Message();
  EXPECT_TRUE(nothing->empty());
  auto verified = Journal().Verify(ctx_, kNord);
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_TRUE(verified->OK());
  EXPECT_EQ(verified->entries, 0);

  const JournalEntry first = MustAppend(kNord, "order-1", "{\"a\":1}");
  // An empty payload is accepted, unlike the empty reference tried further down.
  const JournalEntry second = MustAppend(kNord, "order-2", "");
  // Reuses the first reference, so LatestByRef has to choose seq 3 over seq 1.
  const JournalEntry third = MustAppend(kNord, "order-1", "{\"a\":3}");
  EXPECT_EQ(Seqs({first, second, third}), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(first.ref, "order-1");
  EXPECT_EQ(first.payload, "{\"a\":1}");
  // The first entry too needs a prev_hash of 32 bytes, although nothing precedes it.
  for (const JournalEntry* e : {&first, &second, &third}) {
    EXPECT_EQ(e->hash.size(), 32u);
    EXPECT_EQ(e->prev_hash.size(), 32u);
    EXPECT_EQ(e->created_at, clock::TruncateMicros(e->created_at));
  }
  EXPECT_EQ(second.prev_hash, first.hash);
  EXPECT_EQ(third.prev_hash, second.hash);
  // Entry times must rise strictly along the chain, even for appends made back to back.
  EXPECT_LT(first.created_at, second.created_at);
  EXPECT_LT(second.created_at, third.created_at);

  head = Journal().Head(ctx_, kNord);
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(*head, third);
  auto all = Journal().Read(ctx_, kNord, 1, 0);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, (std::vector<JournalEntry>{first, second, third}));

  // A limit of 0 or less reads on to the backend's default. Starting at -4 with limit 1 must give
  // seq 1: the limit counts entries found, not numbers passed over.
  struct ReadCase {
    const char* name;
    std::int64_t from;
    int limit;
    std::vector<std::int64_t> want;
  } reads[] = {
      {"from the middle", 2, 0, {2, 3}},       {"limited", 1, 2, {1, 2}},
      {"from the middle, limited", 2, 1, {2}}, {"negative limit", 1, -5, {1, 2, 3}},
      {"from before the start", -4, 1, {1}},   {"past the end", 4, 10, {}},
  };
  for (const ReadCase& rc : reads) {
    SCOPED_TRACE(rc.name);
    auto got = Journal().Read(ctx_, kNord, rc.from, rc.limit);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Seqs(*got), rc.want);
  }

  auto latest = Journal().LatestByRef(ctx_, kNord, "order-1");
  ASSERT_TRUE(latest) << latest.error().Message();
  EXPECT_EQ(*latest, third);
  // Looking up an empty reference is a plain miss with the same sentinel as an unknown one.
  for (const char* ref : {"", "order-9"}) {
    SCOPED_TRACE(ref);
    auto none = Journal().LatestByRef(ctx_, kNord, ref);
    ASSERT_FALSE(none);
    EXPECT_TRUE(errs::Is(none.error(), kErrNotFound)) << none.error().Message();
  }

  // An entry without a reference is refused and takes no number.
  EXPECT_FALSE(Journal().Append(ctx_, kNord, "", "payload"));
  head = Journal().Head(ctx_, kNord);
  ASSERT_TRUE(head);
  // Still 3, so the refused append used up no seq and the next entry would be 4.
  EXPECT_EQ(head->seq, 3);

  verified = Journal().Verify(ctx_, kNord);
  ASSERT_TRUE(verified) << verified.error().Message();
  // The reported head must equal the last entry's hash, which ties the recomputed chain to what
  // Append returned.
  EXPECT_EQ(*verified, (VerifyResult{.entries = 3, .broken_at = 0, .head = third.hash}));
}

TEST_P(ContractTest, AppendPlannedSeesTheNewestEntryOfEachReference) {
  const JournalEntry first = MustAppend(kNord, "order-1", "p1");
  const std::string refs[] = {"order-1", "capture-1"};
  // Answers the entries to append when the capture has none, else nothing.
  int runs = 0;
  // latest has one slot per reference in the order of refs, so latest[1] belongs to capture-1 and
  // is absent on the first call.
  const AppendPlan plan = [&](std::span<const std::optional<JournalEntry>> latest)
      -> errs::Result<std::vector<PlannedEntry>> {
    // Counts calls instead of assuming one, because a backend that retries may run the plan again.
    ++runs;
    if (latest.size() != 2) return errs::Fail(errs::New("two references asked about"));
    if (latest[1]) return std::vector<PlannedEntry>{};
    return std::vector<PlannedEntry>{{.ref = "order-1", .payload = "p2"},
                                     {.ref = "capture-1", .payload = "c1"}};
  };
  auto appended = Journal().AppendPlanned(ctx_, kNord, refs, plan);
  ASSERT_TRUE(appended) << appended.error().Message();
  // ASSERT, since the lines below index both entries and would read out of range on a shorter
  // result.
  ASSERT_EQ(Seqs(*appended), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ((*appended)[0].prev_hash, first.hash);
  // Entries of one batch are chained to each other, not all to the head that stood before the
  // call.
  EXPECT_EQ((*appended)[1].prev_hash, (*appended)[0].hash);
  EXPECT_EQ(Journal().LatestByRef(ctx_, kNord, "capture-1").value(), (*appended)[1]);
  EXPECT_EQ(Journal().Head(ctx_, kNord).value(), (*appended)[1]);

  // Seen again, the capture's entry makes the plan append nothing.
  runs = 0;
  auto again = Journal().AppendPlanned(ctx_, kNord, refs, plan);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->empty());
  // At least one run proves that the plan itself chose to append nothing; an exact count would
  // fail on a retry.
  EXPECT_GE(runs, 1);

  // The plan's refusal comes back as it is and writes nothing.
  const errs::Error refusal = errs::New("refused by the plan");
  auto refused = Journal().AppendPlanned(
      ctx_, kNord, refs,
      [&](std::span<const std::optional<JournalEntry>>) -> errs::Result<std::vector<PlannedEntry>> {
        return errs::Fail(refusal);
      });
  ASSERT_FALSE(refused);
  // Compared with == and not errs::Is, so wrapping the plan's fault would fail here.
  EXPECT_EQ(refused.error(), refusal);
  EXPECT_EQ(Journal().Head(ctx_, kNord)->seq, 3);

  auto verified = Journal().Verify(ctx_, kNord);
  ASSERT_TRUE(verified) << verified.error().Message();
  // The three entries are the first append and the two planned ones; the empty and the refused
  // plan left the chain as it was.
  EXPECT_EQ(*verified, (VerifyResult{.entries = 3, .broken_at = 0, .head = (*appended)[1].hash}));
}

}  // namespace kalvento::store::storetest::contract
