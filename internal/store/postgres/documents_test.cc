/*
 * Exercises the store's document operations against a PostgreSQL test database, from versioned
 * writes and paging to blind-index lookups and tenant separation. The tests write through Docs(),
 * usually with MustPut, and read back through Get, List or FindByIndex. Where the stored form
 * matters, they look into the tables with OwnerQuery or change a row behind the store's back with
 * Tamper. Time comes from the pinned clock_, so record order and timestamps are exact. One test
 * talks to the database over its own connection with the runtime login, and the last one checks
 * key derivation without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/pgdocs_test_support.h"

namespace kalvento::store::postgres::testing {
namespace {

using std::chrono::microseconds;

const Collection kProtocol = MustCollection("protocol");  // journal

// 2024-03-05T14:07:09.123456789Z: nanoseconds the store must drop.

class DocumentsTest : public PgDocsTest {
 protected:
  store::Documents& Docs() { return store_->Documents(); }

  // Uses EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a Record. After a failed write the caller gets an empty
  // Record, and the test goes on with the failure already reported.
  Record MustPut(const tenant::ID& t, const Collection& c, PutRequest req) {
    auto put = Docs().Put(ctx_, t, c, req);
    EXPECT_TRUE(put) << put.error().Message();
    return put ? *put : Record{};
  }

  std::vector<std::string> Ids(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    for (const Record& r : records) ids.push_back(r.id);
    return ids;
  }
};

// Runs the cases of the expected-version rule through Put and then Get, so both the answer and the
// stored state are checked. The refusal texts are compared in full, so a change of wording in the
// store has to be made here too.
TEST_F(DocumentsTest, PutFollowsTheExpectedVersionRule) {
  struct Case {
    const char* name;
    // Also the number of writes made to get there, since each accepted write raises the version by
    // one.
    int existing;  // version of the document before the write; 0: absent
    std::int64_t expected;
    std::int64_t want_version;  // 0: the write fails
    errs::Error want_err;
    const char* want_text;
  };
  const Case cases[] = {
      {"any on missing creates", 0, kAnyVersion, 1, {}, ""},
      {"any on existing replaces", 2, kAnyVersion, 3, {}, ""},
      {"create-only on missing", 0, kCreateOnly, 1, {}, ""},
      {"create-only on existing", 1, kCreateOnly, 0, kErrAlreadyExists,
       "store: already exists: version 1"},
      {"matching version replaces", 4, 4, 5, {}, ""},
      {"stale version", 4, 3, 0, kErrVersionConflict,
       "store: version conflict: expected 3, stored 4"},
      {"version on missing", 0, 5, 0, kErrNotFound, "store: not found: expected version 5"},
      {"other negative", 1, -2, 0, kErrVersionConflict,
       "store: version conflict: -2 is not a version"},
      {"other negative on missing", 0, -2, 0, kErrVersionConflict,
       "store: version conflict: -2 is not a version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as the document id, so the cases share one collection without touching
    // each other's documents.
    const std::string id = c.name;
    // With existing = 4 this writes v1 to v4 and leaves version 4 with payload "v4"; with 0
    // nothing is written and the id stays absent.
    for (int v = 1; v <= c.existing; ++v) {
      MustPut(kNord, kProducts,
              {.id = id, .payload = "v" + std::to_string(v), .expected_version = kAnyVersion});
    }
    auto put = Docs().Put(ctx_, kNord, kProducts,
                          {.id = id, .payload = "new", .expected_version = c.expected});
    // Read before the outcome is judged, because both branches below need the stored state.
    auto got = Docs().Get(ctx_, kNord, kProducts, id);
    if (c.want_version != 0) {
      ASSERT_TRUE(put) << put.error().Message();
      EXPECT_EQ(put->version, c.want_version);
      ASSERT_TRUE(got);
      // Compares the whole record, so the timestamps and payload returned by Put must match what a
      // read gives, not just the version.
      EXPECT_EQ(*got, *put);
      continue;
    }
    ASSERT_FALSE(put);
    EXPECT_TRUE(errs::Is(put.error(), c.want_err)) << put.error().Message();
    EXPECT_EQ(put.error().Message(), c.want_text);
    // A refused write leaves the document as it was.
    if (c.existing == 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->version, c.existing);
      EXPECT_EQ(got->payload, "v" + std::to_string(c.existing));
    }
  }

  // kAnyVersion would create a missing document, so the refusal here can come only from the empty
  // id.
  auto empty = Docs().Put(ctx_, kNord, kProducts, {.id = "", .expected_version = kAnyVersion});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errs::Is(empty.error(), kErrNotFound));
  EXPECT_EQ(empty.error().Message(), "store: not found: empty id");
}

// Follows one document through four writes while the clock stands still, goes back and jumps
// ahead. updated_at has to rise with each write, whatever the clock says, and created_at has to
// stay.
TEST_F(DocumentsTest, TimesAreWholeMicrosecondsAndUpdatesMoveForward) {
  clock_->Pin(kT0);
  const Record created = MustPut(kNord, kSettings, {.id = "s", .payload = "a"});
  const clock::Instant t0 = clock::TruncateMicros(kT0);
  EXPECT_EQ(created.created_at, t0);
  EXPECT_EQ(created.updated_at, t0);

  // The same microsecond, then a clock gone back: one microsecond later each.
  const Record same = MustPut(kNord, kSettings, {.id = "s", .payload = "b", .expected_version = 1});
  // The clock now reads an hour before the last update. The store must go on from the stored time
  // instead: t0 + 1 for the second write, t0 + 2 for this one.
  clock_->Pin(kT0 - std::chrono::hours(1));
  const Record back = MustPut(kNord, kSettings, {.id = "s", .payload = "c", .expected_version = 2});
  EXPECT_EQ(same.updated_at, t0 + microseconds(1));
  EXPECT_EQ(back.updated_at, t0 + microseconds(2));
  EXPECT_EQ(back.created_at, t0);
  EXPECT_EQ(back.version, 3);

  // Once the clock is ahead of the stored time again, the clock counts and not the last update
  // plus one microsecond.
  clock_->Pin(kT0 + std::chrono::seconds(5));
  const Record later =
      MustPut(kNord, kSettings, {.id = "s", .payload = "d", .expected_version = 3});
  EXPECT_EQ(later.updated_at, clock::TruncateMicros(kT0 + std::chrono::seconds(5)));

  // What Put returns is exactly what is stored.
  auto got = Docs().Get(ctx_, kNord, kSettings, "s");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, later);
  EXPECT_EQ(got->payload, "d");
}

// Reads the raw payload column to see what a write really leaves in the table: settings are
// sealed, products are stored as given.
TEST_F(DocumentsTest, EncryptedPayloadsAreSealedInTheTablePlainOnesAreNot) {
  MustPut(kNord, kSettings, {.id = "cfg", .payload = "geheimer Inhalt"});
  MustPut(kNord, kProducts, {.id = "p1", .payload = "offener Inhalt"});
  MustPut(kNord, kProducts, {.id = "p2"});

  // Sorted by collection and id, the rows come as p1, p2 and cfg, which is the order the indexes
  // into stored rely on.
  pg::Rows rows =
      OwnerQuery(kNord, "SELECT collection, id, payload FROM documents ORDER BY collection, id");
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> stored;
  // Column 2, counted from 0, is the payload.
  for (const pg::Row& r : rows) stored.push_back(*r.Bytes(2));
  EXPECT_EQ(stored[0], "offener Inhalt");
  EXPECT_EQ(stored[1], "");  // an absent payload is an empty byte string
  EXPECT_TRUE(stored[2].starts_with("KVE2:")) << stored[2];
  // The prefix alone would not show that the content is hidden, so a piece of the plain text is
  // searched for as well.
  EXPECT_EQ(stored[2].find("geheim"), std::string::npos);

  auto got = Docs().Get(ctx_, kNord, kSettings, "cfg");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->payload, "geheimer Inhalt");
}

// A sealed payload that cannot be opened must surface as an error in Get, List and FindByIndex,
// and must not be skipped or returned empty.
TEST_F(DocumentsTest, PayloadThatNoLongerOpensFailsEveryRead) {
  MustPut(kNord, kStaff, {.id = "anna", .payload = "x", .indexes = {{"username", "anna"}}});
  MustPut(kNord, kStaff, {.id = "ben", .payload = "y"});
  // The broken value keeps the prefix of a sealed payload, so the failure has to come from opening
  // it.
  Tamper(kNord, {"UPDATE documents SET payload = convert_to('KVE2:broken', 'UTF8') "
                 "WHERE id = 'anna'"});

  auto got = Docs().Get(ctx_, kNord, kStaff, "anna");
  // Ben's record is intact, yet the page fails as a whole because it would also hold Anna's.
  auto page = Docs().List(ctx_, kNord, kStaff, {});
  auto found = Docs().FindByIndex(ctx_, kNord, kStaff, "username", "anna");
  ASSERT_FALSE(got);
  ASSERT_FALSE(page);
  ASSERT_FALSE(found);
  // The error names the collection, here staff, whichever call ran into the broken row.
  for (const errs::Error& err : {got.error(), page.error(), found.error()}) {
    EXPECT_TRUE(err.Message().starts_with("postgres: open staff: ")) << err.Message();
  }
  // Ben's own payload still opens.
  EXPECT_TRUE(Docs().Get(ctx_, kNord, kStaff, "ben"));
}

// Deleting takes the index rows along; a second delete, or one with an empty id, is reported as
// not found and does not pass silently.
TEST_F(DocumentsTest, DeleteRemovesTheDocumentAndItsIndexRows) {
  MustPut(kNord, kStaff, {.id = "anna", .payload = "x", .indexes = {{"username", "anna"}}});
  ASSERT_TRUE(Docs().Delete(ctx_, kNord, kStaff, "anna"));

  auto got = Docs().Get(ctx_, kNord, kStaff, "anna");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrNotFound));
  // The query has no filter on the id. Anna's was the one index entry written here, so no row at
  // all may be left.
  EXPECT_EQ(OwnerQuery(kNord, "SELECT 1 FROM document_index").size(), 0u);

  // With the empty id the expected message ends right after the slash, as "staff/".
  for (const char* id : {"anna", ""}) {
    auto again = Docs().Delete(ctx_, kNord, kStaff, id);
    ASSERT_FALSE(again);
    EXPECT_TRUE(errs::Is(again.error(), kErrNotFound));
    EXPECT_EQ(again.error().Message(), std::string("store: not found: staff/") + id);
  }
}

// Five documents are walked in pages of two in both directions. The sort key is creation time and
// then id, so records of the same microsecond still have a fixed place and a cursor can point
// between them.
TEST_F(DocumentsTest, ListPagesBothWaysWithCursors) {
  // b and a share a microsecond, so they are ordered by id.
  clock_->Pin(kT0);
  // Written as b, then a, so that a result in id order cannot be mistaken for one in write order.
  for (const char* id : {"b", "a"}) MustPut(kNord, kProducts, {.id = id});
  clock_->Pin(kT0 + microseconds(1));
  // The clock moves on after each write: c is created at kT0 + 1, d at kT0 + 2 and e at kT0 + 3
  // microseconds.
  for (const char* id : {"c", "d", "e"}) {
    MustPut(kNord, kProducts, {.id = id});
    clock_->Pin(clock_->Now() + microseconds(1));
  }
  // A document of another tenant, which must not turn up in the pages below.
  MustPut(kSued, kProducts, {.id = "other"});

  // Collects the ids page by page, feeding each next_cursor back as after until an empty one marks
  // the last page.
  auto walk = [&](bool descending) {
    std::vector<std::vector<std::string>> pages;
    ListQuery q{.limit = 2, .descending = descending};
    while (true) {
      auto page = Docs().List(ctx_, kNord, kProducts, q);
      EXPECT_TRUE(page) << page.error().Message();
      // EXPECT does not leave the lambda, so a failed page has to end the loop here, before it is
      // dereferenced.
      if (!page) break;
      pages.push_back(Ids(page->records));
      if (page->next_cursor.empty()) break;
      q.after = page->next_cursor;
    }
    return pages;
  };
  using Pages = std::vector<std::vector<std::string>>;
  EXPECT_EQ(walk(false), (Pages{{"a", "b"}, {"c", "d"}, {"e"}}));
  // The exact reverse of the ascending order, ties included: b now comes before a.
  EXPECT_EQ(walk(true), (Pages{{"e", "d"}, {"c", "b"}, {"a"}}));

  // A cursor positions by time and id alone: the first ascending page's
  // cursor (after b) read backwards gives what lies before b.
  auto first = Docs().List(ctx_, kNord, kProducts, {.limit = 2});
  ASSERT_TRUE(first);
  auto before =
      Docs().List(ctx_, kNord, kProducts, {.after = first->next_cursor, .descending = true});
  ASSERT_TRUE(before);
  EXPECT_EQ(Ids(before->records), std::vector<std::string>{"a"});
  // Nothing lies beyond a in this direction, so there is no further cursor.
  EXPECT_EQ(before->next_cursor, "");

  // Exactly page-size records: one full page and no cursor.
  auto all = Docs().List(ctx_, kNord, kProducts, {.limit = 5});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->records.size(), 5u);
  EXPECT_EQ(all->next_cursor, "");

  // A cursor the store cannot use is an error; starting over from the first page would make a
  // caller read records twice.
  auto bad = Docs().List(ctx_, kNord, kProducts, {.after = "bm90IGEgY3Vyc29y"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errs::Is(bad.error(), kErrNotFound));
  EXPECT_EQ(bad.error().Message(), "postgres: store: not found: unusable cursor");
}

// Writes 101 documents, one more than the default page size, so the first page must be full and
// the second must hold exactly one record.
TEST_F(DocumentsTest, ListWithoutLimitGivesPagesOfOneHundred) {
  // One transaction for the whole batch, so either all 101 documents are there or none.
  ASSERT_TRUE(store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    for (int i = 0; i < 101; ++i) {
      char id[16];
      // The padding to three digits makes id order equal to number order, should documents share a
      // creation time: p100 sorts after p099, whereas unpadded it would come before p11.
      std::snprintf(id, sizeof id, "p%03d", i);
      KV_TRY(tx.Documents().Put(ctx_, kNord, kProducts, {.id = id}));
    }
    return {};
  }));
  // The query sets no limit, which is what brings in kDefaultPageSize.
  auto first = Docs().List(ctx_, kNord, kProducts, {});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->records.size(), 100u);
  ASSERT_NE(first->next_cursor, "");
  auto second = Docs().List(ctx_, kNord, kProducts, {.after = first->next_cursor});
  ASSERT_TRUE(second);
  EXPECT_EQ(Ids(second->records), std::vector<std::string>{"p100"});
  EXPECT_EQ(second->next_cursor, "");
}

// Stored values and the searched value are normalised the same way before they are compared, so
// case, umlaut spelling and outer blanks do not matter. Beyond that the match is exact, on the
// field as well as on the value.
TEST_F(DocumentsTest, FindByIndexMatchesNormalisedTokensOnly) {
  clock_->Pin(kT0);
  // m2 is written before m1 at the same pinned time, so the expected order m1, m2 can come only
  // from the id.
  MustPut(kNord, kStaff, {.id = "m2", .payload = "zwei", .indexes = {{"customer-name", "Müller"}}});
  MustPut(kNord, kStaff,
          {.id = "m1",
           .payload = "eins",
           .indexes = {{"customer-name", "MUELLER"}, {"customer-name", "mueller"}}});
  clock_->Pin(kT0 - std::chrono::hours(1));  // updates keep the creation order
  MustPut(kNord, kStaff, {.id = "x", .payload = "drei", .indexes = {{"customer-name", "Meier"}}});
  MustPut(kSued, kStaff, {.id = "s", .indexes = {{"customer-name", "Müller"}}});

  // Blanks and lower case in the query: it has to meet "Müller" of m2 as well as "MUELLER" and
  // "mueller" of m1.
  auto found = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "  müller ");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(Ids(*found), (std::vector<std::string>{"m1", "m2"}));  // same time: by id
  EXPECT_EQ((*found)[0].payload, "eins");
  // Equal normalised values collapse into one token row.
  EXPECT_EQ(OwnerQuery(kNord, "SELECT 1 FROM document_index WHERE id = 'm1'").size(), 1u);

  // "Müllers" would match a prefix search and "Meyer" a search by sound with the stored "Meier".
  // Neither may be found, and finding nothing is a success with an empty list.
  for (const char* other : {"Müllers", "Meyer"}) {
    auto none = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", other);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty()) << other;
  }
  // The same value under another field name finds nothing, since the field is part of the lookup.
  auto other_field = Docs().FindByIndex(ctx_, kNord, kStaff, "username", "Müller");
  ASSERT_TRUE(other_field);
  EXPECT_TRUE(other_field->empty());

  // A write without indexes drops the earlier ones.
  MustPut(kNord, kStaff, {.id = "m2", .payload = "zwei", .expected_version = 1});
  // The second write of m2 carried no index entries, and a write replaces the whole set instead of
  // adding to it.
  found = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "Müller");
  ASSERT_TRUE(found);
  EXPECT_EQ(Ids(*found), std::vector<std::string>{"m1"});

  // A field the cipher does not know fails the write and changes nothing.
  auto bad = Docs().Put(
      ctx_, kNord, kStaff,
      {.id = "m1", .payload = "neu", .indexes = {{"shoe-size", "42"}}, .expected_version = 1});
  // The expected version 1 was right, so the field name is the reason for the refusal.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("postgres: blind index shoe-size: "))
      << bad.error().Message();
  auto kept = Docs().Get(ctx_, kNord, kStaff, "m1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->payload, "eins");
  EXPECT_EQ(kept->version, 1);
  // Searching by an unknown field fails too and does not pass for "no match".
  EXPECT_FALSE(Docs().FindByIndex(ctx_, kNord, kStaff, "shoe-size", "42"));
}

// Document and index entries must change together or not at all. Refused writes try to bring in
// the value "Neu", and afterwards the lookups must still find the documents under "Alt"; accepted
// writes then switch them over.
TEST_F(DocumentsTest, RefusedWriteLeavesTheIndexSetAlone) {
  const std::vector<IndexEntry> old_set = {{"customer-name", "Alt"}};
  const std::vector<IndexEntry> new_set = {{"customer-name", "Neu"}};
  MustPut(kNord, kStaff, {.id = "a", .payload = "1", .indexes = old_set});
  // Expects version 5 while the document is at version 1.
  auto stale = Docs().Put(ctx_, kNord, kStaff,
                          {.id = "a", .payload = "2", .indexes = new_set, .expected_version = 5});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(errs::Is(stale.error(), kErrVersionConflict));
  // A request that names no expected version acts as create-only, hence the error for an existing
  // document.
  auto taken = Docs().Put(ctx_, kNord, kStaff, {.id = "a", .payload = "2", .indexes = new_set});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(errs::Is(taken.error(), kErrAlreadyExists));

  // Inside a transaction that wrote the document itself just before, a
  // refused write still leaves that write's index set.
  auto tx = store_->InTx(ctx_, [&](store::Store& s) -> errs::Result<void> {
    KV_TRY(s.Documents().Put(ctx_, kNord, kStaff, {.id = "b", .payload = "1", .indexes = old_set}));
    auto again =
        s.Documents().Put(ctx_, kNord, kStaff, {.id = "b", .payload = "2", .indexes = new_set});
    EXPECT_TRUE(!again && errs::Is(again.error(), kErrAlreadyExists));
    // The refusal is swallowed on purpose: returning success lets the transaction commit, so b
    // must be found below with its first index set.
    return {};
  });
  ASSERT_TRUE(tx) << tx.error().Message();

  auto alt = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "Alt");
  ASSERT_TRUE(alt);
  EXPECT_EQ(Ids(*alt), (std::vector<std::string>{"a", "b"}));
  // Looking for "Alt" alone would miss a refused write that added its entries without removing the
  // old ones.
  auto neu = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "Neu");
  ASSERT_TRUE(neu);
  EXPECT_TRUE(neu->empty());

  // An accepted write replaces the set, alone and inside a transaction.
  MustPut(kNord, kStaff, {.id = "a", .payload = "3", .indexes = new_set, .expected_version = 1});
  // b was created inside a transaction and is now replaced inside another; a took the same step
  // without one.
  ASSERT_TRUE(store_->InTx(ctx_, [&](store::Store& s) -> errs::Result<void> {
    KV_TRY(
        s.Documents().Put(ctx_, kNord, kStaff,
                          {.id = "b", .payload = "3", .indexes = new_set, .expected_version = 1}));
    return {};
  }));
  neu = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "Neu");
  ASSERT_TRUE(neu);
  EXPECT_EQ(Ids(*neu), (std::vector<std::string>{"a", "b"}));
  alt = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", "Alt");
  ASSERT_TRUE(alt);
  EXPECT_TRUE(alt->empty());
}

// A store writes a document it wrote last with the same index set in one
// statement; a write by anyone else in between must not leave that set
// behind.
TEST_F(DocumentsTest, WritesOfAnotherStoreInBetweenKeepTheIndexSetRight) {
  // A second store on the same database, whose writes the first store does not notice by itself.
  std::shared_ptr<Store> twin = TwinStore();
  ASSERT_TRUE(twin);
  // Two entries, so that their order can be changed below.
  const std::vector<IndexEntry> alt = {{"customer-name", "Alt"}, {"username", "anna"}};
  const std::vector<IndexEntry> neu = {{"customer-name", "Neu"}};
  auto found = [&](std::string_view value) {
    auto got = Docs().FindByIndex(ctx_, kNord, kStaff, "customer-name", value);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? Ids(*got) : std::vector<std::string>{};
  };
  const std::vector<std::string> only_a = {"a"};

  // Builds a write of a with the index set alt at whatever version is stored; the calls below vary
  // single fields of it.
  const auto any = [&](std::string payload) {
    return PutRequest{
        .id = "a", .payload = payload, .indexes = alt, .expected_version = kAnyVersion};
  };
  EXPECT_EQ(MustPut(kNord, kStaff, {.id = "a", .payload = "1", .indexes = alt}).version, 1);
  // The same set in another order is the same set.
  PutRequest reordered = any("2");
  // Order swapped and one entry doubled, yet still the same set once duplicates are dropped.
  reordered.indexes = {alt[1], alt[0], alt[0]};
  EXPECT_EQ(MustPut(kNord, kStaff, reordered).version, 2);
  // Expected versions hold on the short way too.
  PutRequest expecting = any("3");
  // The stored version is 2 at this point, so the first write with this request succeeds and gives
  // 3. Sending it again expects 2 against a stored 3 and must conflict.
  expecting.expected_version = 2;
  EXPECT_EQ(MustPut(kNord, kStaff, expecting).version, 3);
  auto stale = Docs().Put(ctx_, kNord, kStaff, expecting);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(errs::Is(stale.error(), kErrVersionConflict)) << stale.error().Message();
  EXPECT_EQ(MustPut(kNord, kStaff, any("4")).version, 4);

  // Deleted and made anew elsewhere, with another set: this store's next
  // write with its old set must put that set back.
  ASSERT_TRUE(twin->Documents().Delete(ctx_, kNord, kStaff, "a"));
  PutRequest theirs = any("t");
  theirs.indexes = neu;
  auto other = twin->Documents().Put(ctx_, kNord, kStaff, theirs);
  ASSERT_TRUE(other) << other.error().Message();
  // Shows that the twin's set is really in place before this store overwrites it.
  EXPECT_EQ(found("Neu"), only_a);
  EXPECT_EQ(MustPut(kNord, kStaff, any("5")).version, 2);
  EXPECT_EQ(found("Alt"), only_a);
  EXPECT_TRUE(found("Neu").empty());

  // And once more right after that, when the store takes the full way for a
  // while.
  other = twin->Documents().Put(ctx_, kNord, kStaff, theirs);
  ASSERT_TRUE(other) << other.error().Message();
  // The twin's write made version 3, so this one makes 4, and it must again put back alt in place
  // of the twin's set.
  EXPECT_EQ(MustPut(kNord, kStaff, any("6")).version, 4);
  EXPECT_EQ(found("Alt"), only_a);
  EXPECT_TRUE(found("Neu").empty());
  auto got = Docs().Get(ctx_, kNord, kStaff, "a");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->payload, "6");
}

// With more matches than kFindLimit, the oldest by creation time are returned, not the first
// written or the lowest ids.
TEST_F(DocumentsTest, FindByIndexReturnsTheHundredOldest) {
  ASSERT_TRUE(store_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    for (int i = 0; i < 150; ++i) {
      // p0 is created at kT0 + 149 microseconds and p149 at kT0. The hundred oldest therefore run
      // from p149 to p50, which was created at kT0 + 99.
      clock_->Pin(kT0 + microseconds(149 - i));  // later ids are older
      KV_TRY(tx.Documents().Put(
          ctx_, kNord, kProducts,
          {.id = "p" + std::to_string(i), .indexes = {{"order-number", "A-1"}}}));
    }
    return {};
  }));
  // Stored as "A-1" and searched as "a-1": normalising applies to this field too.
  auto found = Docs().FindByIndex(ctx_, kNord, kProducts, "order-number", "a-1");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 100u);
  EXPECT_EQ(found->front().id, "p149");
  EXPECT_EQ(found->back().id, "p50");
}

// Documents operations on the protocol collection all give the same append-only error, reads
// included.
TEST_F(DocumentsTest, ProtocolCollectionIsRefused) {
  std::vector<errs::Error> errors;
  // No document x was ever written, so an answer other than "not found" shows that the collection
  // is refused first.
  errors.push_back(Docs().Get(ctx_, kNord, kProtocol, "x").error());
  errors.push_back(Docs().Put(ctx_, kNord, kProtocol, {.id = "x"}).error());
  errors.push_back(Docs().Delete(ctx_, kNord, kProtocol, "x").error());
  errors.push_back(Docs().List(ctx_, kNord, kProtocol, {}).error());
  errors.push_back(Docs().FindByIndex(ctx_, kNord, kProtocol, "username", "x").error());
  for (const errs::Error& err : errors) {
    EXPECT_TRUE(errs::Is(err, kErrAppendOnly)) << err.Message();
    EXPECT_EQ(err.Message(),
              "store: collection is append-only: protocol is the protocol and is written "
              "through Journal");
  }
}

// The same collection and id may exist once per tenant, and each copy has its own version and
// payload.
TEST_F(DocumentsTest, TenantsSeeOnlyTheirOwnDocuments) {
  MustPut(kNord, kProducts, {.id = "p", .payload = "nord"});
  // To the other tenant the document looks just like one that does not exist.
  auto got = Docs().Get(ctx_, kSued, kProducts, "p");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrNotFound));
  // The same id in another pharmacy is another document.
  const Record sued = MustPut(kSued, kProducts, {.id = "p", .payload = "sued"});
  EXPECT_EQ(sued.version, 1);
  auto nord = Docs().Get(ctx_, kNord, kProducts, "p");
  ASSERT_TRUE(nord);
  EXPECT_EQ(nord->payload, "nord");
  // Sued has a p among its products but none among its settings, so an id counts within its
  // collection only.
  EXPECT_FALSE(Docs().Delete(ctx_, kSued, kSettings, "p"));
}

// The pharmacy boundary is the database's own rule: the runtime login, with
// app.tenant set to one pharmacy, reaches no row of another by any statement.
TEST_F(DocumentsTest, RuntimeLoginCannotReachAnotherPharmacysRows) {
  // Needs a login other than the owner's, and the test is skipped where none is configured.
  auto runtime_config = RuntimeConfig();
  if (!runtime_config) GTEST_SKIP() << "no runtime login of the test cluster is known";
  // Gives Sued one row in each of the three tables, so that a result of 0 rows below means hidden
  // and not empty.
  MustPut(kSued, kStaff, {.id = "s", .payload = "x", .indexes = {{"username", "s"}}});
  ASSERT_TRUE(store_->Journal().Append(ctx_, kSued, "ref", "payload"));
  // Nord's own row is needed by "move own row away": without a row to update, that statement would
  // succeed with 0 rows.
  MustPut(kNord, kStaff, {.id = "n", .payload = "x"});

  pg::ConnConfig config = *runtime_config;
  // The statements name tables without a schema, so the connection must resolve them in the schema
  // of this test.
  config.Set("options", "-c search_path=" + stores_->schemas().front().name);
  auto conn = pg::Conn::Connect(ctx_, config);
  ASSERT_TRUE(conn) << conn.error().Message();
  pg::Conn& c = **conn;

  struct Case {
    const char* name;
    const char* sql;
    std::int64_t rows;     // rows returned or changed when the statement succeeds
    const char* sqlstate;  // "" when it succeeds
  };
  // Two outcomes are expected. Rows of another tenant are invisible, so reading, updating or
  // deleting them succeeds and touches 0 rows. Creating a row for another tenant, or changing or
  // emptying the journal, is refused with 42501, PostgreSQL's code for insufficient privilege.
  const Case cases[] = {
      {"read documents", "SELECT * FROM documents WHERE tenant = 'sued'", 0, ""},
      {"read index", "SELECT * FROM document_index WHERE tenant = 'sued'", 0, ""},
      {"read journal", "SELECT * FROM journal WHERE tenant = 'sued'", 0, ""},
      {"update documents", "UPDATE documents SET version = 9 WHERE tenant = 'sued'", 0, ""},
      {"delete documents", "DELETE FROM documents WHERE tenant = 'sued'", 0, ""},
      {"delete index", "DELETE FROM document_index WHERE tenant = 'sued'", 0, ""},
      {"move own row away", "UPDATE documents SET tenant = 'sued' WHERE tenant = 'nord'", 0,
       "42501"},
      {"insert document",
       "INSERT INTO documents VALUES ('sued', 'staff', 'new', ''::bytea, 1, now(), now())", 0,
       "42501"},
      {"insert index", "INSERT INTO document_index VALUES ('sued', 'staff', 's', 'f', 't')", 0,
       "42501"},
      {"insert journal",
       "INSERT INTO journal VALUES ('sued', 1, 't', ''::bytea, "
       "decode(repeat('00', 32), 'hex'), decode(repeat('00', 32), 'hex'), now())",
       0, "42501"},
      {"update journal", "UPDATE journal SET ref_token = 'x'", 0, "42501"},
      {"delete journal", "DELETE FROM journal", 0, "42501"},
      {"truncate journal", "TRUNCATE journal", 0, "42501"},
      {"truncate documents", "TRUNCATE documents", 0, "42501"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(c.Exec(ctx_, "BEGIN"));
    // The last argument true limits the setting to the current transaction, so it has to follow
    // BEGIN and be made anew for each case.
    ASSERT_TRUE(c.Exec(ctx_, "SELECT set_config('app.tenant', 'nord', true)"));
    auto done = c.Query(ctx_, tc.sql);
    if (*tc.sqlstate == '\0') {
      ASSERT_TRUE(done) << done.error().Message();
      // An UPDATE or DELETE returns no rows, so its count comes from the command tag; a SELECT
      // that returned rows is counted by them.
      const std::int64_t n = done->empty() ? done->CommandTag().RowsAffected()
                                           : static_cast<std::int64_t>(done->size());
      EXPECT_EQ(n, tc.rows);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(pg::SQLStateOf(done.error()), tc.sqlstate) << done.error().Message();
    }
    // After a refused statement PostgreSQL accepts nothing more in the transaction until it ends.
    // Rolling back also undoes whatever a case might have changed, so the cases stay independent.
    ASSERT_TRUE(c.Exec(ctx_, "ROLLBACK"));
  }

  // Sued's rows are all still there.
  EXPECT_EQ(OwnerQuery(kSued, "SELECT 1 FROM documents").size(), 1u);
  EXPECT_EQ(OwnerQuery(kSued, "SELECT 1 FROM document_index").size(), 1u);
  EXPECT_EQ(OwnerQuery(kSued, "SELECT 1 FROM journal").size(), 1u);
}

// The derivation rows were sealed under before purposes became values: the
// context text "document/<collection>" or "journal/<collection>" cut at its
// slash into the key purpose and the collection.
crypto::Purpose KeyPurposeOfContextText(std::string_view context) {
  // For "document/staff" this gives "document"; the test below takes the part after the slash as
  // the collection.
  const std::string_view kind = context.substr(0, context.find('/'));
  EXPECT_TRUE(kind == "document" || kind == "journal") << context;
  return kind == "journal" ? crypto::kPurposeJournal : crypto::kPurposeDocument;
}

// Rows sealed under context texts before purposes became values must still
// open: each purpose derives the key its text named.
TEST(SealPurposeKeys, MatchTheContextTextsTheyReplace) {
  auto cipher = store::sealing::NewStoreCipher(kMasterKey);
  ASSERT_TRUE(cipher) << cipher.error().Message();
  auto master = crypto::NewMasterKey(kMasterKey);
  ASSERT_TRUE(master) << master.error().Message();
  auto keyring = crypto::NewKeyring(std::move(*master));
  ASSERT_TRUE(keyring) << keyring.error().Message();
  // The journal's purpose plus one for each known collection, so a newly added collection is
  // covered without a change here.
  std::vector<SealPurpose> purposes{SealPurpose::Journal()};
  for (const Collection& c : Collections()) purposes.push_back(*SealPurpose::Document(c));
  for (const SealPurpose& p : purposes) {
    SCOPED_TRACE(p.String());
    const std::string context = p.String();
    const crypto::Purpose text_purpose = KeyPurposeOfContextText(context);
    const std::string_view text_collection =
        std::string_view(context).substr(context.find('/') + 1);
    const store::sealing::KeyPurpose typed = store::sealing::KeyPurposeOf(p);
    EXPECT_EQ(typed.purpose, text_purpose);
    EXPECT_EQ(typed.collection, text_collection);
    auto sealed = keyring->SealIn(kNord, text_purpose, text_collection, "payload");
    ASSERT_TRUE(sealed) << sealed.error().Message();
    // A failed open becomes an empty string, which differs from "payload", so it shows as a failed
    // comparison for the purpose named in the trace.
    EXPECT_EQ((*cipher)->Open(kNord, p, *sealed).value_or(""), "payload");
  }
}

}  // namespace
}  // namespace kalvento::store::postgres::testing
