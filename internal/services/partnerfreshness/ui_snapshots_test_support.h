/*
 * Entries are stored under the digest of whatever account the credentials answer at that moment,
 * so a test moves to another account by replacing the answers before it stores or reads. The
 * dependencies handed to the code under test hold the same credentials and store, with a clock
 * that stands still at kT0. The script's read count is shared too: taking the identity sets it
 * back to 0, so a script of several accounts starts afresh after each store.
 */
#pragma once

// What the tests of the user-interface snapshots share: a dashboard account
// the test scripts, a filling source without lots, and a snapshot store
// over the foreign cache with the identity of the scripted account.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/sources.h"
#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/foreignsnapshots/foreignsnapshots_test_support.h"
#include "internal/integrations/foreignsnapshots/payloads.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/services/partnerfreshness/ui_snapshots.h"

namespace kalvento::services::partnerfreshness::testing {

using namespace std::chrono_literals;

const tenant::ID kNord = tenant::MustParse("nord");
constexpr clock::Instant kT0{std::chrono::seconds{1786784400}};

// The key has to be the same on every call. The dependencies and the lot digests each build a
// scope of their own, and entries are found again only if those scopes agree.
sourceid::Scope Scope() {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'u'));
}

// Host and e-mail stay fixed, so two of these accounts differ by their password alone.
integrations::telemedicine::Credentials Account(std::string_view password) {
  return {.host = "dash.example",
          .email = "a@example.org",
          .password = integrations::telemedicine::Password(password)};
}

// Answers the accounts in turn, the last one from then on.
class ScriptedCredentials final : public integrations::telemedicine::CredentialSource {
 public:
  errs::Result<integrations::telemedicine::Credentials> TelemedicineCredentials(
      const ctx::Context&, const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    // With the answers "pw" and "neu", reads 0, 1 and 2 give "pw", "neu" and "neu". The list must
    // hold at least one account, as the last index is taken from its size.
    const std::size_t at = reads < answers.size() ? reads : answers.size() - 1;
    ++reads;
    return answers[at];
  }
  std::vector<integrations::telemedicine::Credentials> answers{Account("pw")};
  std::size_t reads = 0;
  errs::Error fail{};
};

// A filling source without lots or catalogue.
class StubFilling : public domain::inventory::FillingSource {
 public:
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context&, const tenant::ID&, const domain::inventory::BatchQuery&) override {
    return std::vector<domain::inventory::Batch>{};
  }
  // Succeeds with a null catalogue; a test that needs products overrides it.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context&, const tenant::ID&) override {
    return nullptr;
  }
};

class UISnapshotStoreTest : public integrations::foreignsnapshots::testing::SnapshotStoreTest {
 protected:
  // The credentials are shared, not copied, so dependencies built earlier also follow a later
  // change of the answers.
  UISnapshotDeps Deps() {
    return {
        .credentials = creds_, .snapshots = store_, .now = [] { return kT0; }, .scope = Scope()};
  }
  sourceid::Digest Identity() {
    auto identity = UISnapshotIdentity(ctx_, Deps(), kNord);
    EXPECT_TRUE(identity);
    // Takes back the read just made, so that the code under test begins with the first scripted
    // account.
    creds_->reads = 0;
    return *identity;
  }

  void StoreTemplates(clock::Instant at, bool with_prescription) {
    using Wire = integrations::foreignsnapshots::Wire<domain::customermail::Template>;
    integrations::foreignsnapshots::MailTemplateSnapshot payload{
        .reservation = std::vector<Wire>{Wire{{.id = "r1", .name = "Abholung"}}}};
    // An empty list stands for "fetched, nothing there"; leaving the field unset stands for a list
    // that was never fetched.
    if (with_prescription) payload.prescription = std::vector<Wire>{};
    ASSERT_TRUE(store_->Replace(ctx_, kNord, integrations::foreignsnapshots::Key::kMailTemplates,
                                Identity(), at, payload));
  }
  void StoreLots(const domain::inventory::CatalogProduct& product, clock::Instant fetched_at,
                 bool with_rows = true) {
    integrations::foreignsnapshots::FillingProductSnapshot payload{.fetched_at = fetched_at};
    if (with_rows) {
      payload.rows = std::vector<integrations::foreignsnapshots::Wire<domain::inventory::Batch>>{
          {domain::inventory::Batch{.charge = "C-1"}}};
    }
    // The digest covers the account's identity as well as the product's kind and id. Each product
    // thus has an entry of its own, and a changed account finds none of the old ones.
    const sourceid::Digest lot =
        integrations::filling::FillingLotIdentity(Scope(), Identity(), product.kind, product.id);
    // The storage time is the same for all lots, whatever fetch time the payload carries, so the
    // two cannot be confused in a test.
    ASSERT_TRUE(store_->Replace(ctx_, kNord, integrations::foreignsnapshots::Key::kFillingLots, lot,
                                kT0 - 1h, payload));
  }

  std::shared_ptr<ScriptedCredentials> creds_ = std::make_shared<ScriptedCredentials>();
};

}  // namespace kalvento::services::partnerfreshness::testing
