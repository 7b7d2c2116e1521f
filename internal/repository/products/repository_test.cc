#include "internal/repository/products/repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/repository/products/codec.h"
#include "internal/repository/products/products_test_support.h"
#include "internal/store/forwarding.h"

namespace kalvento::repository::products {
namespace {

using fixtures::pd::fixtures::Code;
namespace pd = domain::products;

class RepositoryTest : public fixtures::ProductTypeStoreTest {};

TEST_F(RepositoryTest, RoundTripsEveryFieldAndWritesTheRecordInOrder) {
  pd::ProductType open = Typed("bedrocan flos", 3);
  ASSERT_TRUE(repo_->Save(ctx_, nord_, open));
  EXPECT_EQ(repo_->Get(ctx_, nord_, open.key).value(), open);
  const std::string raw = Raw("type:bedrocan flos");
  EXPECT_TRUE(raw.starts_with(
      R"({"key":"bedrocan flos","productName":"bedrocan flos","productKey":"","sequence":3,)"
      R"("docNrPlausibility":"PF260305-03","docNrManufacture":"FH260305-03",)"
      R"("docNrInspection":"FA260305-03","profile":{"kind":"flower",)"
      R"("applicationRoute":"inhalation","thc":"22","cbd":"","scale":"","correctionFactor":"1,0"},)"
      R"("content":{"plausibility":{"startingMaterial":"Cannabisblüten",)"))
      << raw;
  EXPECT_NE(raw.find(R"("status":"open","signature":null,"createdAt":"2026-03-05T09:00:00Z",)"),
            std::string::npos)
      << raw;

  pd::ProductType qes = open;
  qes.status = pd::Status::kReleased;
  qes.profile.kind = domain::batchproduction::Kind::kExtract;
  qes.profile.application_route = domain::batchproduction::Route::kPeroral;
  qes.signature = pd::Signature{.kind = pd::SignatureKind::kQES,
                                .algorithm = "SHA256withRSA",
                                .value = "c2ln",
                                .signed_by = " Dr. Q ",
                                .signed_at = pd::fixtures::At("2026-03-05T09:04:07.123456789Z"),
                                .payload_version = 2,
                                .container = "cades",
                                .certificate = pd::Certificate{"CN=Q", "01", {"MIIB"}}};
  ASSERT_TRUE(repo_->Save(ctx_, nord_, qes));
  EXPECT_EQ(repo_->Get(ctx_, nord_, open.key).value(), qes);
  EXPECT_NE(Raw("type:bedrocan flos")
                .find(R"("signature":{"kind":"qes","algorithm":"SHA256withRSA","value":"c2ln",)"
                      R"("signedBy":" Dr. Q ","signedAt":"2026-03-05T09:04:07.123456789Z",)"
                      R"("payloadVersion":2,"container":"cades",)"
                      R"("certificate":{"subject":"CN=Q","serial":"01","chain":["MIIB"]}})"),
            std::string::npos);
  EXPECT_FALSE(repo_->Get(ctx_, nord_, K("missing")).value());
}

TEST_F(RepositoryTest, DecodesStoredRecordsLeniently) {
  struct Case {
    const char* name;
    std::string payload;
    std::string want;  // "ok", or the failure's text fragment
  };
  const Case cases[] = {
      {"unknown status reads as 0", R"({"key":"a","status":"unknown","extra":1})", "ok"},
      {"draft status", R"({"key":"a","status":"draft"})",
       R"(stored document set status "draft" is outside the vocabulary)"},
      {"route none", R"({"key":"a","status":"open","profile":{"applicationRoute":"none"}})",
       R"(stored document set applicationRoute "none" is outside the vocabulary)"},
      {"kind unknown", R"({"key":"a","status":"open","profile":{"kind":"unknown"}})",
       R"(stored document set kind "unknown" is outside the vocabulary)"},
      {"key not in normal form", R"({"key":"A","status":"open"})", "product_type.key_invalid"},
      {"not JSON", "{", "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeProductType(c.payload);
    if (c.want == "ok") {
      ASSERT_TRUE(got) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
  }
  // Missing words default to flower and inhalation; lists may be null.
  auto lean = DecodeProductType(
      R"({"key":"a","status":"unknown","content":{"manufacture":{"inProcessControls":null},)"
      R"("inspection":{"procedure":[]}},"signature":{"value":"v"}})");
  ASSERT_TRUE(lean);
  EXPECT_EQ(lean->status, pd::Status::kUnknown);
  EXPECT_EQ(lean->profile.kind, domain::batchproduction::Kind::kFlower);
  EXPECT_EQ(lean->profile.application_route, domain::batchproduction::Route::kInhalation);
  EXPECT_TRUE(lean->content.manufacture.in_process_controls.empty());
  EXPECT_EQ(lean->signature->kind, pd::SignatureKind::kInternal);
  // Instants are read in any offset.
  auto offset = DecodeProductType(
      R"({"key":"a","status":"open","signature":{"signedAt":"2026-03-05T10:04:07.25+01:00"}})");
  ASSERT_TRUE(offset) << offset.error().Message();
  EXPECT_EQ(offset->signature->signed_at, pd::fixtures::At("2026-03-05T09:04:07.25Z"));

  // Through the store: a damaged record fails its key's Get and the list.
  PutRaw("type:a", R"({"key":"a","status":"draft"})");
  auto get = repo_->Get(ctx_, nord_, K("a"));
  ASSERT_FALSE(get);
  EXPECT_EQ(Code(get.error()), pd::kCodeInternal);
  auto list = repo_->List(ctx_, nord_);
  ASSERT_FALSE(list);
  EXPECT_EQ(pd::AsError(list.error())->key(), "type:a");
}

TEST_F(RepositoryTest, ListSkipsBookkeepingAndRefusesUnknownRecords) {
  // Ids are never parsed back: keys with ":" and spaces list and archive.
  const pd::ProductType odd = Typed("a:b c", 1);
  ASSERT_TRUE(repo_->Save(ctx_, nord_, odd));
  ASSERT_TRUE(repo_->Archive(ctx_, nord_, odd));
  ASSERT_EQ(repo_->NextDocumentSequence(ctx_, nord_, odd.key).value(), 2);
  auto list = repo_->List(ctx_, nord_);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().key.String(), "a:b c");
  EXPECT_EQ(repo_->Superseded(ctx_, nord_, odd.key).value().size(), 1u);

  PutRaw("other:x", "{}");
  auto refused = repo_->List(ctx_, nord_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(Code(refused.error()), pd::kCodeInternal);
  EXPECT_NE(refused.error().Message().find("record of an unknown kind in product-types"),
            std::string::npos);
}

// A store whose listing hands back the cursor it was asked with.
class RepeatingCursorDocuments final : public store::ForwardingDocuments {
 public:
  using ForwardingDocuments::ForwardingDocuments;
  errs::Result<store::Page> List(const ctx::Context& c, const tenant::ID& tenant,
                                 const store::Collection& collection,
                                 const store::ListQuery& query) override {
    KV_ASSIGN_OR_RETURN(store::Page page,
                        inner().List(c, tenant, collection, store::ListQuery{.limit = 1}));
    page.next_cursor = query.after.empty() ? "again" : query.after;
    return page;
  }
};

class RepeatingCursorStore final : public store::Store {
 public:
  explicit RepeatingCursorStore(store::Store& inner) : inner_(inner), docs_(inner.Documents()) {}
  errs::Result<void> Close() override { return {}; }
  store::Documents& Documents() override { return docs_; }
  errs::Result<void> InTx(const ctx::Context&, const store::TxFunc& fn) override {
    return fn(*this);
  }
  store::Journal& Journal() override { return inner_.Journal(); }
  errs::Result<void> Migrate(const ctx::Context&) override { return {}; }

 private:
  store::Store& inner_;
  RepeatingCursorDocuments docs_;
};

TEST_F(RepositoryTest, ARepeatedCursorEndsTheListing) {
  ASSERT_TRUE(repo_->Save(ctx_, nord_, Typed("a", 1)));
  RepeatingCursorStore repeating(*st_);
  auto faulty = NewProductTypeRepository(repeating);
  auto list = faulty->List(ctx_, nord_);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().Message().find("product-types listing repeated its cursor"),
            std::string::npos);
  EXPECT_FALSE(faulty->Superseded(ctx_, nord_, K("a")));
}

TEST_F(RepositoryTest, SaveNeverOverwritesAReleasedOrNewerProductType) {
  const pd::ProductType released5 = Typed("k", 5, /*released=*/true);
  ASSERT_TRUE(repo_->Save(ctx_, nord_, Typed("k", 5)));
  // The release of the stored open product type replaces it.
  ASSERT_TRUE(repo_->Save(ctx_, nord_, released5));

  auto unarchived = repo_->Save(ctx_, nord_, Typed("k", 6));
  ASSERT_FALSE(unarchived);
  EXPECT_EQ(Code(unarchived.error()), pd::kCodeReleasedSinceRead);
  EXPECT_EQ(pd::AsError(unarchived.error())->existing_doc_nr(), "FH260305-05");
  EXPECT_EQ(repo_->Get(ctx_, nord_, K("k")).value(), released5);

  ASSERT_TRUE(repo_->Archive(ctx_, nord_, released5));
  ASSERT_TRUE(repo_->Save(ctx_, nord_, Typed("k", 6)));

  // Nothing was released here: the save lost to a newer creation.
  auto stale = repo_->Save(ctx_, nord_, Typed("k", 4));
  ASSERT_FALSE(stale);
  EXPECT_EQ(Code(stale.error()), pd::kCodeChangedSinceRead);
  EXPECT_EQ(pd::AsError(stale.error())->existing_doc_nr(), "");
  EXPECT_EQ(repo_->Get(ctx_, nord_, K("k"))->value().sequence, 6);
}

// A release stored between the delete's read and its delete is not deleted
// with the open product type that was read: the decision is taken again.
TEST_F(RepositoryTest, DeleteDecidesOnTheTypeAsItsTransactionReadsIt) {
  ASSERT_TRUE(repo_->Save(ctx_, nord_, Typed("k", 1)));
  int decisions = 0;
  auto deleted =
      repo_->Delete(ctx_, nord_, K("k"), [&](const pd::ProductType& stored) -> errs::Result<void> {
        if (++decisions == 1) {
          EXPECT_FALSE(stored.Released());
          EXPECT_TRUE(repo_->Save(ctx_, nord_, Typed("k", 1, /*released=*/true)));
        }
        if (stored.Released()) return errs::Fail(errs::New("released"));
        return {};
      });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().Message(), "released");
  EXPECT_EQ(decisions, 2);
  EXPECT_TRUE(repo_->Get(ctx_, nord_, K("k")).value()->Released());
}

TEST_F(RepositoryTest, SequencesContinueAfterTheCounterAndTheCurrentRecord) {
  ASSERT_TRUE(repo_->Save(ctx_, nord_, Typed("k", 4)));
  EXPECT_EQ(repo_->NextDocumentSequence(ctx_, nord_, K("k")).value(), 5);
  EXPECT_EQ(DecodeSequence(Raw("sequence:k")).value(), 5);
  PutRaw("sequence:k", R"({"key":"k","sequence":7})");
  EXPECT_EQ(repo_->NextDocumentSequence(ctx_, nord_, K("k")).value(), 8);

  ASSERT_TRUE(repo_->Delete(ctx_, nord_, K("k"), {}));
  EXPECT_EQ(repo_->NextDocumentSequence(ctx_, nord_, K("k")).value(), 9);
  auto gone = repo_->Delete(ctx_, nord_, K("k"), {});
  ASSERT_FALSE(gone);
  EXPECT_EQ(Code(gone.error()), pd::kCodeNotFound);

  PutRaw("sequence:z", R"({"key":"z","sequence":0})");
  auto zero = repo_->NextDocumentSequence(ctx_, nord_, K("z"));
  ASSERT_FALSE(zero);
  EXPECT_EQ(Code(zero.error()), pd::kCodeSequenceInvalid);
  EXPECT_EQ(pd::AsError(zero.error())->field(), "sequence");
  auto empty = repo_->NextDocumentSequence(ctx_, nord_, pd::Key());
  EXPECT_EQ(Code(empty.error()), pd::kCodeKeyInvalid);
}

TEST_F(RepositoryTest, ConcurrentSequencesAreDistinct) {
  constexpr int kCallers = 6;
  std::vector<errs::Result<std::int64_t>> got(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] { got[i] = repo_->NextDocumentSequence(ctx_, nord_, K("k")); });
    }
  }
  std::set<std::int64_t> seen;
  for (const auto& g : got) {
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_TRUE(seen.insert(*g).second) << *g;
  }
  EXPECT_EQ(*seen.rbegin(), kCallers);
}

// Two creations of distinct keys whose transactions would overlap (the
// second arrives while the first has read and not yet written): the second
// waits for the first instead of meeting it in the database, so neither is
// refused or made again.
TEST_F(RepositoryTest, CreationsOfDistinctKeysQueueInsteadOfConflicting) {
  const auto creation = [&](std::string_view key, std::int64_t sequence) {
    return pd::Creation{.created =
                            pd::NewProductType(pd::fixtures::SampleInput(std::string(key)), now_,
                                               pd::fixtures::Berlin(), sequence, nullptr)
                                .value()};
  };
  std::atomic<bool> first_open = false;
  std::atomic<int> first_makes = 0;
  std::atomic<int> overlapped = 0;
  std::binary_semaphore first_read{0};
  std::binary_semaphore second_made{0};
  errs::Result<pd::ProductType> first;
  {
    std::jthread a([&] {
      first = repo_->Create(ctx_, nord_, K("a"),
                            [&](const std::optional<pd::ProductType>&,
                                std::int64_t sequence) -> errs::Result<pd::Creation> {
                              if (first_makes++ == 0) {
                                first_open = true;
                                first_read.release();
                                // A second creation that may run now runs its transaction
                                // inside this one's; one that waits does not come.
                                (void)second_made.try_acquire_for(std::chrono::seconds(2));
                                first_open = false;
                              }
                              return creation("a", sequence);
                            });
    });
    first_read.acquire();
    auto second = repo_->Create(ctx_, nord_, K("b"),
                                [&](const std::optional<pd::ProductType>&,
                                    std::int64_t sequence) -> errs::Result<pd::Creation> {
                                  overlapped += first_open ? 1 : 0;
                                  second_made.release();
                                  return creation("b", sequence);
                                });
    ASSERT_TRUE(second) << second.error().Message();
  }
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(overlapped, 0) << "the second creation ran inside the first";
  EXPECT_EQ(first_makes, 1) << "the first creation was refused by the database and made again";
  EXPECT_EQ(repo_->List(ctx_, nord_)->size(), 2u);
}

TEST_F(RepositoryTest, SupersededListsTheKeysCopiesHighestFirst) {
  for (std::int64_t seq : {2, 5}) ASSERT_TRUE(repo_->Archive(ctx_, nord_, Typed("k", seq, true)));
  ASSERT_TRUE(repo_->Archive(ctx_, nord_, Typed("other", 9, true)));
  auto copies = repo_->Superseded(ctx_, nord_, K("k"));
  ASSERT_TRUE(copies) << copies.error().Message();
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_EQ((*copies)[0].sequence, 5);
  EXPECT_EQ((*copies)[1].sequence, 2);

  auto bad = repo_->Superseded(ctx_, tenant::ID(), K("k"));
  EXPECT_EQ(Code(bad.error()), pd::kCodeTenantUnknown);
}

}  // namespace
}  // namespace kalvento::repository::products
