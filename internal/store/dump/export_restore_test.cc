/*
 * Exports in-memory stores to dump text and restores it, checking the exact bytes, the manifest,
 * the error messages and that a failed restore leaves nothing behind. Installation builds the
 * sample rows, WriteText exports them and ReadText restores them. MemoryStore runs each
 * transaction body on a copy of its data through a TxStore and keeps the copy only on success,
 * which makes rollback visible as unchanged data. The wrapper classes stand between the dump code
 * and a store to show that raw rows and read-only transactions are found through layers.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/dump/write.h"
#include "internal/store/errors.h"

namespace kalvento::store::dump {
namespace {

// The rows of every scope, as a backend would keep them.
struct ScopeRows {
  // Keyed by collection and id. The ordered containers make an export walk rows in a fixed order,
  // so the dump text is reproducible.
  std::map<std::pair<std::string, std::string>, RawDocument> documents;
  // Collection, id, field and token together form the key, so an identical entry is held once.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> index;
  std::map<std::int64_t, RawJournalRow> journal;
  friend bool operator==(const ScopeRows&, const ScopeRows&) = default;
};
using Data = std::map<std::string, ScopeRows>;

// Each method fails, so an export or restore that went through the document interface instead of
// raw rows would show up as a fault.
class NoDocuments : public Documents {
 public:
  errs::Result<void> Delete(const ctx::Context&, const tenant::ID&, const Collection&,
                            std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<std::vector<Record>> FindByIndex(const ctx::Context&, const tenant::ID&,
                                                const Collection&, std::string_view,
                                                std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<Record> Get(const ctx::Context&, const tenant::ID&, const Collection&,
                           std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<Page> List(const ctx::Context&, const tenant::ID&, const Collection&,
                          const ListQuery&) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<Record> Put(const ctx::Context&, const tenant::ID&, const Collection&,
                           const PutRequest&) override {
    return errs::Fail(kErrNotFound);
  }
};

// Fails throughout for the same reason as NoDocuments: journal rows are meant to travel as raw
// rows, not through this interface.
class NoJournal : public Journal {
 public:
  errs::Result<JournalEntry> Append(const ctx::Context&, const tenant::ID&, std::string_view,
                                    std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<JournalEntry> Head(const ctx::Context&, const tenant::ID&) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<JournalEntry> LatestByRef(const ctx::Context&, const tenant::ID&,
                                         std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<std::vector<JournalEntry>> Read(const ctx::Context&, const tenant::ID&, std::int64_t,
                                               int) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<VerifyResult> Verify(const ctx::Context&, const tenant::ID&) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context&, const tenant::ID&,
                                                        std::span<const std::string>,
                                                        const AppendPlan&) override {
    return errs::Fail(kErrAppendOnly);
  }
};

// A store without the raw-row capability.
class PlainStore : public Store {
 public:
  errs::Result<void> Close() override { return {}; }
  store::Documents& Documents() override { return documents_; }
  // Runs the body directly on this store, with no copy, no rollback and no retry.
  errs::Result<void> InTx(const ctx::Context&, const TxFunc& fn) override { return fn(*this); }
  store::Journal& Journal() override { return journal_; }
  errs::Result<void> Migrate(const ctx::Context&) override { return {}; }

 private:
  NoDocuments documents_;
  NoJournal journal_;
};

// The store bound to one transaction of MemoryStore: raw rows over the
// transaction's staged copy of the data.
class TxStore : public PlainStore, public RawRows {
 public:
  // Keeps a reference to the staged data, so it must not outlive the transaction attempt that made
  // it.
  explicit TxStore(Data& data) : data_(data) {}
  store::RawRows* RawRowsLayer() override { return this; }

  errs::Result<void> ExportRaw(const ctx::Context&, const tenant::ID& scope,
                               RawSink* sink) override {
    // The subscript creates an empty entry for a scope not yet present, so an unknown scope
    // exports as one without rows.
    const ScopeRows& rows = data_[scope.String()];
    // Documents, then index entries, then journal rows is the order the file uses within a scope.
    // KV_TRY passes on the sink's first fault, which ends the export.
    for (const auto& [key, doc] : rows.documents) KV_TRY(sink->Document(doc));
    for (const auto& [collection, id, field, token] : rows.index) {
      // The collection is kept as text in the index tuple and parsed back here; the dereference
      // relies on the name being registered.
      KV_TRY(sink->Index(
          {.collection = *ParseCollection(collection), .id = id, .field = field, .token = token}));
    }
    for (const auto& [seq, row] : rows.journal) KV_TRY(sink->JournalRow(row));
    return {};
  }

  errs::Result<void> ImportRaw(const ctx::Context&, const tenant::ID& scope,
                               const RawFillFunc& fill) override {
    // Creates the scope even if fill adds no row, so an empty scope in the dump leaves an empty
    // entry in the restored data.
    ScopeRows& rows = data_[scope.String()];
    // Index entries get no check of their own, because the writer accepts one only when its
    // document exists.
    if (!rows.documents.empty()) {
      return errs::Fail(errs::Errorf("%w: %s already holds records", kErrTenantHasRows, scope));
    }
    if (!rows.journal.empty()) {
      return errs::Fail(errs::Errorf("%w: %s already holds a protocol", kErrTenantHasRows, scope));
    }
    // Lives only for the duration of fill, which must not keep the sink.
    Writer writer(rows);
    return fill(writer);
  }

 private:
  class Writer : public RawSink {
   public:
    explicit Writer(ScopeRows& rows) : rows_(rows) {}
    errs::Result<void> Document(const RawDocument& row) override {
      // emplace does not overwrite, so a second row with the same collection and id is reported
      // instead of replacing the first.
      if (!rows_.documents.emplace(std::pair{row.collection.String(), row.id}, row).second) {
        return errs::Fail(errs::New("duplicate document"));
      }
      return {};
    }
    errs::Result<void> Index(const RawIndexEntry& row) override {
      // An index entry needs its document to be there already, so a restore has to deliver
      // documents before the entries that refer to them.
      if (!rows_.documents.contains({row.collection.String(), row.id})) {
        return errs::Fail(errs::New("index without document"));
      }
      rows_.index.emplace(row.collection.String(), row.id, row.field, row.token);
      return {};
    }
    errs::Result<void> JournalRow(const RawJournalRow& row) override {
      if (!rows_.journal.emplace(row.seq, row).second) {
        return errs::Fail(errs::New("duplicate protocol entry"));
      }
      return {};
    }

   private:
    ScopeRows& rows_;
  };

  Data& data_;
};

// An in-memory backend whose transactions work on a copy committed when the
// body succeeds. `conflicts` commits fail as a serialization conflict would,
// and the body is run again, as the PostgreSQL runner does.
class MemoryStore : public PlainStore {
 public:
  errs::Result<void> InTx(const ctx::Context&, const TxFunc& fn) override {
    // Five attempts at most, then kErrTxConflict. With conflicts set to 1, the first body runs and
    // its result is dropped, and the second body is the one that may commit.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Copied afresh on each attempt, so nothing a dropped attempt wrote is seen by the next one.
      Data staged = data;
      TxStore tx(staged);
      // Counted before the body runs, so failed and repeated attempts are included.
      ++transactions;
      // A fault from the body returns at once, without another attempt, and the staged copy goes
      // with it.
      KV_TRY(fn(tx));
      if (conflicts > 0) {
        --conflicts;
        continue;
      }
      // The commit: the staged copy replaces the data as a whole, so scopes restored in one
      // transaction appear together or not at all.
      data = std::move(staged);
      return {};
    }
    return errs::Fail(kErrTxConflict);
  }

  Data data;
  int conflicts = 0;
  int transactions = 0;
};

// A wrapper in the shape of the write latch and the change-feed observer:
// it forwards the capabilities of the store it wraps.
class Wrapper : public Store {
 public:
  explicit Wrapper(Store& inner) : inner_(inner) {}
  errs::Result<void> Close() override { return inner_.Close(); }
  store::Documents& Documents() override { return inner_.Documents(); }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override {
    return inner_.InTx(ctx, [&](Store& tx) {
      // The transaction's store is wrapped again, so that code inside the body also sees this
      // layer and must find capabilities through it. The wrapper lasts only as long as the body.
      Wrapper wrapped(tx);
      return fn(wrapped);
    });
  }
  store::Journal& Journal() override { return inner_.Journal(); }
  errs::Result<void> Migrate(const ctx::Context& ctx) override { return inner_.Migrate(ctx); }
  // The inner store's answer is passed on as it is, so a capability that is absent below stays
  // absent through the layers above.
  store::RawRows* RawRowsLayer() override { return inner_.RawRowsLayer(); }
  store::Serializer* SerializerLayer() override { return inner_.SerializerLayer(); }
  store::ReadTxRunner* ReadTxLayer() override { return inner_.ReadTxLayer(); }

 private:
  Store& inner_;
};

// A layer that can run read-only transactions; it answers them unless told
// not to, and then it expects plain transactions.
class ReadTxWrapper : public Wrapper, public ReadTxRunner {
 public:
  // With named false the class still implements InReadTx, but ReadTxLayer does not offer it, and
  // callers have to fall back to InTx.
  explicit ReadTxWrapper(Store& inner, bool named = true) : Wrapper(inner), named_(named) {}
  store::ReadTxRunner* ReadTxLayer() override { return named_ ? this : nullptr; }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override {
    // Reaching plain InTx while the read-only layer is on offer fails the test; the returned fault
    // then ends the operation without running the body.
    if (named_) {
      ADD_FAILURE() << "the export should prefer the read-only transaction";
      return errs::Fail(kErrTxConflict);
    }
    ++transactions;
    return Wrapper::InTx(ctx, fn);
  }
  errs::Result<void> InReadTx(const ctx::Context& ctx, const TxFunc& fn) override {
    ++read_transactions;
    // Calls the base version by name, since this class's own InTx would report a failure when
    // named_ is set. The inner store sees an ordinary transaction; only the counter tells the two
    // kinds apart.
    return Wrapper::InTx(ctx, fn);
  }
  int read_transactions = 0;
  int transactions = 0;

 private:
  bool named_;
};

// The dereference requires a valid instant; use it with fixed texts only.
clock::Instant T(std::string_view text) { return *clock::ParseRFC3339(text); }
clock::NowFunc FixedNow(std::string_view text) {
  // The text is parsed once, when the lambda is made, and each call returns that same instant.
  return [t = T(text)] { return t; };
}

// An envelope text sealed, as far as its key id shows, under the key whose
// id starts with the given byte.
std::string Envelope(char key, std::string_view filler) {
  // The key id is the first eight bytes: a key byte of 0x0a appears in the manifest as
  // 0a0a0a0a0a0a0a0a. The 28 filler bytes and the caller's filler only give the envelope a body.
  std::string raw(8, key);
  raw += std::string(28, 'n');
  raw += filler;
  return "KVE2:" + encoding::kRawURLBase64.Encode(raw);
}

const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kEmpty = tenant::MustParse("leer");

// The two timestamps differ in precision on purpose: one has six fraction digits, the other has
// one and must be written as .500000.
RawDocument DocRow(std::string_view collection, std::string id, std::string payload,
                   std::int64_t version = 1) {
  return {.collection = *ParseCollection(collection),
          .id = std::move(id),
          .payload = std::move(payload),
          .version = version,
          .created_at = T("2025-01-02T03:04:05.000006Z"),
          .updated_at = T("2025-01-02T03:04:06.5Z")};
}

void AddDoc(ScopeRows& rows, RawDocument doc) {
  // std::move is only a cast here. The contents leave doc in the assignment itself, after the key
  // has been copied from it.
  rows.documents[{doc.collection.String(), doc.id}] = std::move(doc);
}

void AddJournal(ScopeRows& rows, std::int64_t seq, std::string payload) {
  // The first entry links to 32 zero bytes and a later one to its predecessor's hash. Entries must
  // therefore be added from 1 upwards; with a gap, at() throws.
  const std::string prev = seq == 1 ? std::string(32, '\0') : rows.journal.at(seq - 1).hash;
  // The hash covers the previous hash and the number, not the payload, which is enough to give
  // each row distinct bytes to compare. Entry 1 is dated 03:04:08, one second past the base.
  rows.journal[seq] = {.seq = seq,
                       .ref_token = "ref" + std::to_string(seq),
                       .payload = std::move(payload),
                       .prev_hash = prev,
                       .hash = ossl::SHA256(prev + std::to_string(seq)),
                       .created_at = T("2025-01-02T03:04:07Z") + std::chrono::seconds(seq)};
}

// Two sealed keys (0x0a…, 0x0b…), plain payloads, a payload that only looks
// sealed, index rows and a journal, over three scopes, one of them empty.
Data Installation() {
  Data data;
  ScopeRows& platform = data[tenant::Platform().String()];
  AddDoc(platform, DocRow("settings", "setup", Envelope('\x0b', "a")));
  platform.index.emplace("settings", "setup", "kind", "tok-setup");
  ScopeRows& nord = data[kNord.String()];
  // The angle brackets and the ampersand in the id show whether JSON writing and reading keep such
  // characters.
  AddDoc(nord, DocRow("products", "p<1>&", R"({"name":"Aspirin"})", 3));
  // Begins like an envelope but is none: it must be exported unchanged and add no key id to the
  // manifest.
  AddDoc(nord, DocRow("products", "p2", "KVE2:not-an-envelope"));
  AddDoc(nord, DocRow("staff", "anna", Envelope('\x0a', "b")));
  AddDoc(nord, DocRow("staff", "ben", Envelope('\x0a', "c")));
  nord.index.emplace("products", "p<1>&", "name", "tok-aspirin");
  nord.index.emplace("staff", "anna", "email", "tok-anna");
  nord.index.emplace("staff", "anna", "name", "tok-anna-name");
  for (int seq = 1; seq <= 3; ++seq) AddJournal(nord, seq, Envelope('\x0a', std::to_string(seq)));
  // The bare subscript creates the scope without rows. A restore creates the same empty entry, so
  // the two data sets compare equal.
  data[kEmpty.String()];
  return data;
}

errs::Result<Manifest> WriteText(Store& store, const std::vector<tenant::ID>& scopes,
                                 std::string& text,
                                 const clock::NowFunc& now = FixedNow("2025-03-07T09:15:00Z")) {
  std::ostringstream out;
  StreamOutput output(out);
  auto m = Write(ctx::Background(), &output, &store, scopes, now);
  // Set even when Write fails, so that tests can inspect how much of the dump had been written.
  text = out.str();
  return m;
}

errs::Result<Manifest> ReadText(Store& store, const std::string& text) {
  std::istringstream in(text);
  StreamInput input(in);
  return Read(ctx::Background(), &input, &store);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed and gives no extra empty line after the last one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ExportRestoreTest, RoundTripThroughWrappersKeepsEveryRow) {
  MemoryStore source;
  source.data = Installation();
  Wrapper observer(source);
  // The layers are latch over observer over source, so both the raw rows and the read-only
  // transaction have to be found through wrappers.
  ReadTxWrapper latch(observer);
  const std::vector<tenant::ID> scopes = {tenant::Platform(), kNord, kEmpty};

  std::string text;
  // The clock gives nanoseconds; the head and the manifest carry microseconds, so .123456789 is
  // cut to .123456.
  auto exported = WriteText(latch, scopes, text, FixedNow("2025-03-07T09:15:00.123456789Z"));
  ASSERT_TRUE(exported) << exported.error().Message();
  EXPECT_EQ(latch.read_transactions, 1);
  // The counts add up over the scopes: 1 and 4 documents, 1 and 3 index entries, 3 journal rows.
  // The format is 1 because no keys are passed, so the trailer has no mac.
  const Manifest want{
      .format = 1,
      .created_at = T("2025-03-07T09:15:00.123456Z"),
      .tenants = scopes,
      .documents = 5,
      .indexes = 4,
      .journal_rows = 3,
      .key_ids = {"0a0a0a0a0a0a0a0a", "0b0b0b0b0b0b0b0b"},
  };
  EXPECT_EQ(*exported, want);

  const auto lines = Lines(text);
  // One head, three scope lines, five documents, four index entries, three journal rows and one
  // trailer make 17 lines.
  ASSERT_EQ(lines.size(), 1u + 3 + 5 + 4 + 3 + 1);
  EXPECT_EQ(
      lines[0],
      R"({"t":"head","dump":"kalvento-installation","format":1,)"
      R"("createdAt":"2025-03-07T09:15:00.123456Z","tenants":["__platform__","nord","leer"]})");
  EXPECT_EQ(lines[1], R"({"t":"scope","tenant":"__platform__"})");
  EXPECT_EQ(lines[4], R"({"t":"scope","tenant":"nord"})");
  // The empty scope's line comes straight before the trailer.
  EXPECT_EQ(lines[lines.size() - 2], R"({"t":"scope","tenant":"leer"})");
  // The digest covers the bytes before the trailer, including the line feed that ends the last
  // row.
  const std::size_t trailer_at = text.rfind("{\"t\":\"end\"");
  EXPECT_EQ(lines.back(), R"({"t":"end","documents":5,"indexes":4,"journal":3,)"
                          R"("keyIds":["0a0a0a0a0a0a0a0a","0b0b0b0b0b0b0b0b"],"digest":")" +
                              encoding::EncodeHex(ossl::SHA256(text.substr(0, trailer_at))) +
                              "\"}");

  std::istringstream in(text);
  StreamInput input(in);
  auto inspected = Inspect(&input);
  ASSERT_TRUE(inspected) << inspected.error().Message();
  EXPECT_EQ(*inspected, want);

  MemoryStore target;
  Wrapper target_observer(target);
  auto restored = ReadText(target_observer, text);
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ(*restored, want);
  // Compares whole stores, including the scope without rows, so a row lost, added or altered on
  // the way would show.
  EXPECT_EQ(target.data, source.data);
  // The scopes share a single transaction, which is what lets a late fault undo the earlier ones.
  EXPECT_EQ(target.transactions, 1);
}

TEST(ExportRestoreTest, ByteFormOfOneOfEachLine) {
  MemoryStore store;
  ScopeRows& nord = store.data[kNord.String()];
  AddDoc(nord, DocRow("products", "a<b&c>", R"({"n":1})", 2));
  nord.index.emplace("products", "a<b&c>", "name", "tok1");
  // Set directly instead of through AddJournal, so that both hashes are simple byte runs whose
  // base64 form can be written out below.
  nord.journal[1] = {.seq = 1,
                     .ref_token = "ref1",
                     .payload = "x",
                     .prev_hash = std::string(32, '\0'),
                     .hash = std::string(32, '\1'),
                     .created_at = T("2025-01-02T03:04:07Z")};
  std::string text;
  auto m = WriteText(store, {kNord}, text, FixedNow("2025-03-07T09:15:00.123456789Z"));
  ASSERT_TRUE(m) << m.error().Message();
  // Pins the format byte for byte: field order, unescaped angle brackets and ampersand, padded
  // base64 for payloads and hashes, and six fraction digits even where they are zero. The payload
  // {"n":1}, for instance, becomes eyJuIjoxfQ==. A changed byte anywhere also changes the digest
  // at the end.
  EXPECT_EQ(
      text,
      R"({"t":"head","dump":"kalvento-installation","format":1,"createdAt":"2025-03-07T09:15:00.123456Z","tenants":["nord"]})"
      "\n"
      R"({"t":"scope","tenant":"nord"})"
      "\n"
      R"({"t":"doc","collection":"products","id":"a<b&c>","payload":"eyJuIjoxfQ==","version":2,"createdAt":"2025-01-02T03:04:05.000006Z","updatedAt":"2025-01-02T03:04:06.500000Z"})"
      "\n"
      R"({"t":"idx","collection":"products","id":"a<b&c>","field":"name","token":"tok1"})"
      "\n"
      R"({"t":"jrn","seq":1,"refToken":"ref1","payload":"eA==","prevHash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","hash":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","createdAt":"2025-01-02T03:04:07.000000Z"})"
      "\n"
      R"({"t":"end","documents":1,"indexes":1,"journal":1,"keyIds":[],"digest":"a77e04dab64c725414fc39c5f8ba5296397c6a15f6f6b7d87ebb0eb2372286a0"})"
      "\n");
}

TEST(ExportRestoreTest, EmptyScopesGiveHeadScopeLinesAndTrailer) {
  MemoryStore store;
  std::string text;
  auto m = WriteText(store, {tenant::Platform(), kNord}, text);
  ASSERT_TRUE(m) << m.error().Message();
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u);
  // Lines removed the line feeds, and the digest covers them, so they are put back before hashing.
  const std::string body = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n";
  EXPECT_EQ(lines[3], R"({"t":"end","documents":0,"indexes":0,"journal":0,"keyIds":[],"digest":")" +
                          encoding::EncodeHex(ossl::SHA256(body)) + "\"}");
  EXPECT_TRUE(m->key_ids.empty());
}

TEST(ExportTest, RefusesBeforeAnyTransaction) {
  MemoryStore store;
  std::ostringstream out;
  StreamOutput output(out);
  struct Case {
    std::string name;
    Output* out;
    Store* store;
    std::vector<tenant::ID> scopes;
    std::string message;
  };
  // The zero scope and the repeated one follow valid scopes, so the whole list has to be checked
  // before work begins.
  const Case cases[] = {
      {"no output", nullptr, &store, {kNord}, "dump: nowhere to write"},
      {"no store", &output, nullptr, {kNord}, "dump: nothing to export"},
      {"no scope",
       &output,
       &store,
       {},
       "dump: no scope named — an installation holds the platform scope and its pharmacy, and a "
       "dump of neither restores nothing"},
      {"zero scope", &output, &store, {kNord, tenant::ID()}, "dump: store: missing tenant scope"},
      {"scope twice",
       &output,
       &store,
       {kNord, tenant::Platform(), kNord},
       "dump: nord is named twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Write(ctx::Background(), c.out, c.store, c.scopes);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), c.message);
  }
  // Neither a transaction nor a byte of output: the arguments are refused before the store or the
  // output is touched.
  EXPECT_EQ(store.transactions, 0);
  EXPECT_EQ(out.str(), "");
}

TEST(ExportTest, MissingTenantFaultStaysTestable) {
  MemoryStore store;
  std::ostringstream out;
  StreamOutput output(out);
  auto m = Write(ctx::Background(), &output, &store, {tenant::ID()});
  ASSERT_FALSE(m);
  // The message gains a prefix on the way out, but the original fault stays wrapped inside and can
  // still be tested for.
  EXPECT_TRUE(errs::Is(m.error(), kErrMissingTenant));
}

TEST(ExportTest, StoreWithoutRawRowsWritesNothing) {
  PlainStore plain;
  Wrapper wrapped(plain);
  std::string text;
  auto m = WriteText(wrapped, {kNord}, text);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with("dump: the "));
  EXPECT_TRUE(m.error().Message().ends_with(
      " backend cannot hand out its stored rows, so an installation on it cannot be exported"))
      << m.error().Message();
  // The message names the type of the store that was passed in, the outer Wrapper, although it is
  // the PlainStore beneath that lacks the capability.
  EXPECT_NE(m.error().Message().find("Wrapper"), std::string::npos) << m.error().Message();
  EXPECT_EQ(text, "");
}

// The read-only transaction a layer offers is used only when the store
// answers it, found through the layers over it.
TEST(ExportTest, ReadOnlyTransactionOnlyWhereTheStoreAnswersIt) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "not named");
    MemoryStore source;
    source.data = Installation();
    ReadTxWrapper reads(source, named);
    // Without the cast, overload resolution would prefer Wrapper's copy constructor. That would
    // copy the reference to source and leave reads out of the chain, so its counters would stay at
    // zero.
    Wrapper outer(static_cast<Store&>(reads));  // not a copy of reads
    std::string text;
    auto exported = WriteText(outer, {kNord}, text);
    ASSERT_TRUE(exported) << exported.error().Message();
    EXPECT_EQ(reads.read_transactions, named ? 1 : 0);
    EXPECT_EQ(reads.transactions, named ? 0 : 1);
  }
}

TEST(ExportTest, RetriedBodyRefusesToRunTwice) {
  MemoryStore store;
  store.data = Installation();
  // The first body runs to its end, then its commit is refused and the body is called again. By
  // then the output already holds rows, and a second pass would append them once more, so the
  // export gives up.
  store.conflicts = 1;
  std::string text;
  auto m = WriteText(store, {kNord}, text);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(),
            "dump: the export was retried after it had begun writing; run it again against a "
            "quiet installation");
  EXPECT_EQ(store.transactions, 2);
  // The first body succeeded and yet no trailer was written: the trailer has to wait for the
  // commit, so that an abandoned export cannot pass for a complete dump.
  EXPECT_EQ(text.find("\"t\":\"end\""), std::string::npos);
}

// A backend whose export hands over one row and then fails.
class FailingExportStore : public PlainStore, public RawRows {
 public:
  store::RawRows* RawRowsLayer() override { return this; }
  errs::Result<void> ExportRaw(const ctx::Context&, const tenant::ID&, RawSink* sink) override {
    // One row goes out first, so the fault arrives when the export is already under way.
    KV_TRY(sink->Document(DocRow("products", "p1", "{}")));
    return errs::Fail(errs::New("postgres: export documents of nord: boom"));
  }
  errs::Result<void> ImportRaw(const ctx::Context&, const tenant::ID&,
                               const RawFillFunc&) override {
    return {};
  }
};

TEST(ExportTest, StoreFaultEndsTheExportWithoutTrailer) {
  FailingExportStore store;
  std::string text;
  auto m = WriteText(store, {kNord}, text);
  ASSERT_FALSE(m);
  // The store's own message is kept, behind a prefix that names the scope being exported.
  EXPECT_EQ(m.error().Message(), "dump: export nord: postgres: export documents of nord: boom");
  EXPECT_EQ(text.find("\"t\":\"end\""), std::string::npos);
}

TEST(ExportTest, FailingOutput) {
  MemoryStore store;
  std::ostringstream out;
  // The stream is broken before the first write. The fault surfaces at the flush, so the few lines
  // of an empty scope were still buffered until then.
  out.setstate(std::ios::badbit);
  StreamOutput output(out);
  auto m = Write(ctx::Background(), &output, &store, {kNord});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "dump: flush: write: the output stream failed");
}

TEST(ExportTest, LineBeyondTheReadersBoundFailsTheExport) {
  MemoryStore store;
  // Base64 turns 3 bytes into 4, so 50,380,800 payload bytes become 67,174,400 characters. That is
  // the whole of kMaxLineBytes, and the JSON around the payload pushes the line over it.
  AddDoc(store.data[kNord.String()],
         DocRow("pharmacy-logo", "logo", std::string(kMaxLineBytes / 4 * 3, 'x')));
  std::string text;
  auto m = WriteText(store, {kNord}, text);
  ASSERT_FALSE(m);
  EXPECT_TRUE(
      m.error().Message().starts_with("dump: export nord: dump: write pharmacy-logo/logo: "
                                      "dump: a line of "))
      << m.error().Message().substr(0, 200);
}

// Restore.

std::string ExportedInstallation() {
  MemoryStore source;
  source.data = Installation();
  std::string text;
  auto m = WriteText(source, {tenant::Platform(), kNord, kEmpty}, text);
  // An EXPECT, because ASSERT macros return without a value and cannot be used in a function that
  // returns a string.
  EXPECT_TRUE(m);
  return text;
}

TEST(RestoreTest, RefusesMissingArguments) {
  MemoryStore store;
  std::istringstream in("");
  StreamInput input(in);
  auto no_input = Read(ctx::Background(), nullptr, &store);
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error().Message(), "dump: nothing to read");
  auto no_store = Read(ctx::Background(), &input, nullptr);
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().Message(), "dump: nowhere to restore to");
}

// The trailer is read last, after every scope has been written: its fault
// still leaves nothing behind.
TEST(RestoreTest, FaultyTrailerRollsBackEveryScope) {
  MemoryStore store;
  std::string text = ExportedInstallation();
  // Removes only the final line feed. The trailer's JSON is still complete, but a line without its
  // ending is refused.
  text.pop_back();
  auto m = ReadText(store, text);
  ASSERT_FALSE(m);
  EXPECT_TRUE(errs::Is(m.error(), kErrMismatch));
  EXPECT_TRUE(store.data.empty());
}

TEST(RestoreTest, ScopeHoldingRowsRollsBackEveryScope) {
  MemoryStore store;
  AddDoc(store.data[kNord.String()], DocRow("products", "mine", "{}"));
  const Data before = store.data;
  auto m = ReadText(store, ExportedInstallation());
  ASSERT_FALSE(m);
  EXPECT_TRUE(errs::Is(m.error(), kErrTenantHasRows)) << m.error().Message();
  // The platform scope, restored first in the same transaction, is gone too.
  EXPECT_EQ(store.data, before);
}

TEST(RestoreTest, RetriedBodyRefusesToRunTwice) {
  MemoryStore store;
  // The first body consumes the input and its commit is refused. A second run would find the file
  // already read, so it reports that instead of restoring from the middle.
  store.conflicts = 1;
  auto m = ReadText(store, ExportedInstallation());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(),
            "dump: the restore was retried after it had begun reading the file; the backup is "
            "intact — run it again against a quiet installation");
  EXPECT_EQ(store.transactions, 2);
  // The rows written by the first body were in the staged copy, which was dropped with the refused
  // commit.
  EXPECT_TRUE(store.data.empty());
}

TEST(RestoreTest, StoreWithoutRawRows) {
  PlainStore plain;
  auto m = ReadText(plain, ExportedInstallation());
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().Message().starts_with("dump: the "));
  EXPECT_TRUE(m.error().Message().ends_with(
      " backend cannot take stored rows back, so a dump cannot be restored into it"))
      << m.error().Message();
  EXPECT_NE(m.error().Message().find("PlainStore"), std::string::npos);
}

// An input that serves one text up to a given offset and another after it,
// as a file rewritten while it is read.
class ChangingInput : public Input {
 public:
  ChangingInput(std::string first, std::string second, std::size_t switch_at)
      : first_(std::move(first)), second_(std::move(second)), switch_at_(switch_at) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    // Which text is served depends only on the position. The second text must reach at least as
    // far as switch_at_, since reading goes on at the same offset.
    const std::string& text = pos_ < switch_at_ ? first_ : second_;
    // Ends a read at the switch, so that one buffer does not mix both texts.
    const std::size_t limit = pos_ < switch_at_ ? switch_at_ : text.size();
    // At the end of the second text this is 0, which is how the input reports its end.
    const std::size_t n = std::min(buffer.size(), limit - pos_);
    std::copy_n(text.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }
  // Fails on purpose: a restore that tried to go back and read the file twice would show up here.
  errs::Result<void> Rewind() override { return errs::Fail(errs::New("not expected")); }

 private:
  std::string first_;
  std::string second_;
  std::size_t switch_at_;
  std::size_t pos_ = 0;
};

TEST(RestoreTest, FileChangedWhileReadRollsBack) {
  const std::string text = ExportedInstallation();
  struct Case {
    std::string name;
    std::string second;
    std::string message;
  };
  std::string changed = text;
  const std::size_t at = changed.find("tok-aspirin");
  // Keeps the length and the line structure, so that only the digest can reveal the change.
  changed[at] = 'T';
  const std::size_t end = text.rfind("{\"t\":\"end\"");
  // An extra scope line slipped in before the trailer.
  const std::string extra =
      text.substr(0, end) + R"({"t":"scope","tenant":"more"})" + "\n" + text.substr(end);
  // In the first case the trailer still carries the digest of the unchanged text, and the message
  // shows both values. In the second the three announced scopes are used up, so nothing is
  // announced where "more" arrives.
  const Case cases[] = {
      {"changed byte", changed,
       format::Sprintf("dump: the file does not match its own record of itself: the file hashes "
                       "to %s and its trailer says %s",
                       encoding::EncodeHex(ossl::SHA256(changed.substr(0, end))),
                       encoding::EncodeHex(ossl::SHA256(text.substr(0, end))))},
      {"extra scope", extra,
       "dump: the file does not match its own record of itself: the rows of \"more\" arrive "
       "where \"\" was announced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    // The change comes after the first scope's rows have been written.
    const std::size_t first_scope = text.find(R"({"t":"scope")");
    // Switches at the second scope line. Both texts agree up to there, so the offset is the same
    // in each, and the altered bytes lie after it.
    ChangingInput input(text, c.second, text.find(R"({"t":"scope")", first_scope + 1));
    auto m = Read(ctx::Background(), &input, &store);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), c.message);
    EXPECT_TRUE(errs::Is(m.error(), kErrMismatch));
    EXPECT_TRUE(store.data.empty());
  }
}

class TempFile {
 public:
  TempFile() {
    // A writable array, not a pointer to a literal, because mkstemp replaces the six X characters
    // in place; the path is copied afterwards.
    char name[] = "/tmp/kv-dump-XXXXXX";
    // Is -1 when the file could not be created; the test asserts on it before use.
    fd_ = ::mkstemp(name);
    path_ = name;
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST(RestoreTest, ThroughFileDescriptors) {
  MemoryStore source;
  source.data = Installation();
  TempFile file;
  ASSERT_GE(file.fd(), 0);
  FdOutput output(file.fd());
  auto exported = Write(ctx::Background(), &output, &source, {tenant::Platform(), kNord, kEmpty});
  ASSERT_TRUE(exported) << exported.error().Message();

  // Writing left the descriptor's offset at the end of the file, and the input reads from the
  // current offset, so it has to be set back.
  ASSERT_EQ(::lseek(file.fd(), 0, SEEK_SET), 0);
  FdInput input(file.fd());
  MemoryStore target;
  auto restored = Read(ctx::Background(), &input, &target);
  ASSERT_TRUE(restored) << restored.error().Message();
  // Write used its default clock here, so the manifests are compared with each other instead of
  // with a fixed instant.
  EXPECT_EQ(*restored, *exported);
  EXPECT_EQ(target.data, source.data);
}

// One pass is enough: a dump restores from a pipe.
TEST(RestoreTest, FromAPipe) {
  const std::string text = ExportedInstallation();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The dump is small enough for the pipe's buffer.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // The write end was closed just above. While it stayed open, a read after the last byte would
  // wait for more instead of reporting the end.
  FdInput input(fds[0]);
  MemoryStore store;
  auto m = Read(ctx::Background(), &input, &store);
  ::close(fds[0]);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(store.data, Installation());
}

}  // namespace
}  // namespace kalvento::store::dump
