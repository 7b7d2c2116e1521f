/*
 * Runs raw export and import against a PostgreSQL store and checks that rows travel unchanged in
 * both directions. Recorder collects what ExportRaw hands out and can replay it into the sink that
 * ImportRaw passes to its filler, so one object links the two halves of a round trip. The fixture
 * fills one pharmacy with known rows and exports any scope on request. The other tests cover the
 * refusals: a scope already in use, a filler that stops, an index row without its document, absent
 * arguments and a collection that is not registered. After a refused import they export the scope
 * again to see that nothing stayed behind.
 */
#include "internal/store/postgres/raw.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "internal/store/errors.h"
#include "internal/store/postgres/pgdocs_test_support.h"

namespace kalvento::store::postgres::testing {
namespace {

// Keeps what it is handed, in order; "D", "I" or "J" per row shows the order
// of the kinds.
struct Recorder final : RawSink {
  std::vector<RawDocument> docs;
  std::vector<RawIndexEntry> index;
  std::vector<RawJournalRow> journal;
  std::string kinds;

  errs::Result<void> Document(const RawDocument& row) override {
    docs.push_back(row);
    kinds += 'D';
    return {};
  }
  errs::Result<void> Index(const RawIndexEntry& row) override {
    index.push_back(row);
    kinds += 'I';
    return {};
  }
  errs::Result<void> JournalRow(const RawJournalRow& row) override {
    journal.push_back(row);
    kinds += 'J';
    return {};
  }

  // Hands everything on to another sink in the same order.
  errs::Result<void> Replay(RawSink& sink) const {
    // Documents go before their index rows because document_index has a foreign key to documents.
    // The first fault ends the replay and becomes the filler's result.
    for (const RawDocument& d : docs) KV_TRY(sink.Document(d));
    for (const RawIndexEntry& e : index) KV_TRY(sink.Index(e));
    for (const RawJournalRow& j : journal) KV_TRY(sink.JournalRow(j));
    return {};
  }
};

class RawTest : public PgDocsTest {
 protected:
  // Stores four documents, four index rows and three journal entries for kNord. A failed ASSERT in
  // here leaves Fill only; the calling test carries on.
  void Fill(Store& s) {
    auto& docs = s.Documents();
    // Zoe is stored before Anna on purpose of the order check: the export must come back sorted by
    // collection and id, not in the order of writing.
    for (auto [c, id, name] : {std::tuple{kStaff, "zoe", "Zoë"}, std::tuple{kStaff, "anna", "Anna"},
                               std::tuple{kSettings, "cfg", ""}}) {
      PutRequest req{.id = id, .payload = std::string("payload of ") + id};
      // Two fields each for zoe and anna make the four index rows; cfg has an empty name and
      // therefore gets none.
      if (*name != '\0') req.indexes = {{"username", name}, {"customer-name", name}};
      ASSERT_TRUE(docs.Put(ctx_, kNord, c, req));
    }
    ASSERT_TRUE(docs.Put(ctx_, kNord, kProducts, {.id = "p", .payload = "plain"}));
    for (const char* ref : {"a", "b", "c"}) ASSERT_TRUE(s.Journal().Append(ctx_, kNord, ref, ref));
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed export
  // the caller still gets the rows received so far.
  Recorder Export(Store& s, const tenant::ID& t) {
    Recorder r;
    auto done = s.ExportRaw(ctx_, t, &r);
    EXPECT_TRUE(done) << done.error().Message();
    return r;
  }
};

// The document of kSued sits in the same tables and must not show up among the rows of kNord.
TEST_F(RawTest, ExportThenImportRoundTrips) {
  Fill(*store_);
  ASSERT_TRUE(store_->Documents().Put(ctx_, kSued, kProducts, {.id = "not exported"}));
  const Recorder exported = Export(*store_, kNord);

  // One letter per row: all documents come first, then the index rows, then the journal, the order
  // in which a replay can insert them.
  EXPECT_EQ(exported.kinds,
            "DDDD"
            "IIII"
            "JJJ");
  std::vector<std::string> doc_keys;
  for (const RawDocument& d : exported.docs) doc_keys.push_back(d.collection.String() + "/" + d.id);
  EXPECT_EQ(doc_keys,
            (std::vector<std::string>{"products/p", "settings/cfg", "staff/anna", "staff/zoe"}));
  // By the sorted keys above, position 2 is staff/anna, which is stored sealed, and position 0 is
  // products/p, which is stored in plain form.
  EXPECT_TRUE(exported.docs[2].payload.starts_with("KVE2:"));  // as stored: sealed
  EXPECT_EQ(exported.docs[0].payload, "plain");
  std::vector<std::string> index_keys;
  for (const RawIndexEntry& e : exported.index) index_keys.push_back(e.id + "." + e.field);
  EXPECT_EQ(index_keys, (std::vector<std::string>{"anna.customer-name", "anna.username",
                                                  "zoe.customer-name", "zoe.username"}));
  ASSERT_EQ(exported.journal.size(), 3u);
  EXPECT_EQ(exported.journal[2].seq, 3);

  // Into the same pharmacy of another database: every row as it was, and
  // the documents open, the tokens match and the chain verifies there.
  auto target = NewSchemaStore();
  ASSERT_TRUE(target);
  Store& other = *target->store;
  ASSERT_TRUE(other.ImportRaw(ctx_, kNord, [&](RawSink& sink) { return exported.Replay(sink); }));
  // The imported tables are analysed: the planner knows their rows at once
  // (a table never analysed counts -1).
  for (const char* table : {"documents", "document_index", "journal"}) {
    SCOPED_TRACE(table);
    auto rows = target->owner->Query(
        ctx_,
        std::string("SELECT reltuples::int8 FROM pg_class WHERE oid = '") + table + "'::regclass");
    ASSERT_TRUE(rows) << rows.error().Message();
    EXPECT_GT(rows->Row(0).Int64(0).value_or(0), 0);
  }
  // A second export, now from the target, is compared field by field with the first, so a changed
  // version, time, token or hash would show.
  const Recorder again = Export(other, kNord);
  EXPECT_EQ(again.docs, exported.docs);
  EXPECT_EQ(again.index, exported.index);
  EXPECT_EQ(again.journal, exported.journal);

  auto anna = other.Documents().Get(ctx_, kNord, kStaff, "anna");
  ASSERT_TRUE(anna) << anna.error().Message();
  EXPECT_EQ(anna->payload, "payload of anna");
  // The name was stored as "Zoë" and is found as "zoe": the imported token matches only if both
  // stores derive it from the same normalised form.
  auto zoe = other.Documents().FindByIndex(ctx_, kNord, kStaff, "username", "zoe");
  ASSERT_TRUE(zoe);
  ASSERT_EQ(zoe->size(), 1u);
  EXPECT_EQ(zoe->front().id, "zoe");
  auto verified = other.Journal().Verify(ctx_, kNord);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->entries, 3);
  EXPECT_TRUE(verified->OK());
  // The entry was appended under "b" and is looked up as "B". It was the second of three, hence
  // seq 2.
  auto b = other.Journal().LatestByRef(ctx_, kNord, "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->seq, 2);

  // An empty scope exports nothing.
  EXPECT_EQ(Export(other, kSued).kinds, "");
}

// Each scope holds one kind of row only, so that the check for documents and the check for a
// journal are both exercised on their own.
TEST_F(RawTest, ImportRefusesAScopeThatHoldsRows) {
  ASSERT_TRUE(store_->Documents().Put(ctx_, kNord, kProducts, {.id = "p"}));
  ASSERT_TRUE(store_->Journal().Append(ctx_, kSued, "r", "p"));
  struct Case {
    const char* name;
    tenant::ID tenant;
    const char* text;
  };
  const Case cases[] = {
      {"documents", kNord, "store: the pharmacy already holds rows: nord already holds records"},
      {"journal only", kSued,
       "store: the pharmacy already holds rows: sued already holds a protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    auto done = store_->ImportRaw(ctx_, c.tenant, [&](RawSink&) -> errs::Result<void> {
      called = true;
      return {};
    });
    ASSERT_FALSE(done);
    EXPECT_TRUE(errs::Is(done.error(), kErrTenantHasRows));
    EXPECT_EQ(done.error().Message(), c.text);
    // The emptiness check must come before the filler runs, so a refused import reads nothing from
    // its source.
    EXPECT_FALSE(called);
  }
}

TEST_F(RawTest, ImportIsAllOrNothing) {
  const tenant::ID t = tenant::MustParse("ost");
  // The times are cut to microseconds because timestamptz stores no finer unit; otherwise the
  // comparison with the stored row at the end would fail. Version 7 shows that an import keeps the
  // number given instead of starting at 1.
  const RawDocument doc{.collection = kProducts,
                        .id = "p",
                        .payload = "x",
                        .version = 7,
                        .created_at = clock::TruncateMicros(clock::Now()),
                        .updated_at = clock::TruncateMicros(clock::Now())};
  const errs::Error stop = errs::New("filler stopped");
  auto failed = store_->ImportRaw(ctx_, t, [&](RawSink& sink) -> errs::Result<void> {
    KV_TRY(sink.Document(doc));
    return errs::Fail(stop);
  });
  ASSERT_FALSE(failed);
  // The filler's own error comes back as it is, without a prefix, and the document written before
  // it is gone.
  EXPECT_EQ(failed.error(), stop);
  EXPECT_EQ(Export(*store_, t).kinds, "");

  // An index row given twice is kept once; one without its document fails.
  auto orphan = store_->ImportRaw(ctx_, t, [&](RawSink& sink) -> errs::Result<void> {
    KV_TRY(sink.Document(doc));
    const RawIndexEntry e{.collection = kProducts, .id = "p", .field = "f", .token = "t"};
    KV_TRY(sink.Index(e));
    KV_TRY(sink.Index(e));
    return sink.Index({.collection = kProducts, .id = "missing", .field = "f", .token = "t"});
  });
  ASSERT_FALSE(orphan);
  // Rows are sent in batches, so the fault may surface after the call that handed over the row.
  // The message must still name products/missing and not the valid row before it.
  EXPECT_TRUE(
      orphan.error().Message().starts_with("postgres: import the index of products/missing: "))
      << orphan.error().Message();
  EXPECT_EQ(Export(*store_, t).kinds, "");

  ASSERT_TRUE(store_->ImportRaw(ctx_, t, [&](RawSink& sink) -> errs::Result<void> {
    KV_TRY(sink.Document(doc));
    const RawIndexEntry e{.collection = kProducts, .id = "p", .field = "f", .token = "t"};
    KV_TRY(sink.Index(e));
    return sink.Index(e);
  }));
  // One document and one index row remain although the index row was handed over twice.
  const Recorder stored = Export(*store_, t);
  EXPECT_EQ(stored.kinds, "DI");
  EXPECT_EQ(stored.docs.front(), doc);
}

TEST_F(RawTest, RefusalsBeforeAnyStatement) {
  auto no_collection =
      store_->ImportRaw(ctx_, kNord, [](RawSink& sink) { return sink.Document({.id = "x"}); });
  // A document without a collection is refused with the error for an unknown collection.
  ASSERT_FALSE(no_collection);
  EXPECT_TRUE(errs::Is(no_collection.error(), kErrUnknownCollection));

  auto no_sink = store_->ExportRaw(ctx_, kNord, nullptr);
  ASSERT_FALSE(no_sink);
  EXPECT_EQ(no_sink.error().Message(), "postgres: export nord: no sink");
  auto no_fill = store_->ImportRaw(ctx_, kNord, nullptr);
  ASSERT_FALSE(no_fill);
  EXPECT_EQ(no_fill.error().Message(), "postgres: import into nord: nothing to read from");

  auto [cancelled, cancel] = ctx::WithCancel(ctx_);
  cancel();
  Recorder r;
  auto done = store_->ExportRaw(cancelled, kNord, &r);
  ASSERT_FALSE(done);
  // Cancellation is reported as the bare context error, and the missing tenant below likewise as
  // its bare error, so both can be compared directly.
  EXPECT_EQ(done.error(), ctx::kCanceled);
  auto missing = store_->ExportRaw(ctx_, tenant::ID(), &r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kErrMissingTenant);
}

TEST_F(RawTest, ExportRefusesAnUnregisteredCollection) {
  // Writes the row by SQL, since the collection "bogus" is not registered. The values follow the
  // column order of the documents table.
  Tamper(kNord,
         {"INSERT INTO documents VALUES ('nord', 'bogus', 'x', ''::bytea, 1, now(), now())"});
  Recorder r;
  auto done = store_->ExportRaw(ctx_, kNord, &r);
  ASSERT_FALSE(done);
  EXPECT_TRUE(errs::Is(done.error(), kErrUnknownCollection));
  EXPECT_TRUE(done.error().Message().starts_with("postgres: export documents of nord: "))
      << done.error().Message();
  // The sink must not have received the row whose collection was refused.
  EXPECT_EQ(r.kinds, "");
}

}  // namespace
}  // namespace kalvento::store::postgres::testing
