/*
 * Exercises the store cipher with a real keyring: round trips, refusals, search tokens and
 * concurrent use, and also the minting of lease ids. Ciphers are built from a master key by one
 * helper, and document purposes come from registered collection names. Refusals to open are
 * checked by error kind, so a damaged row, a foreign master key and a text that is no envelope
 * stay distinguishable.
 */
#include "internal/store/sealing/store_cipher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/crypto/errors.h"
#include "internal/store/collections.h"

namespace kalvento::store::sealing {
namespace {

const std::string kMasterKey(32, 'm');
const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kSued = tenant::MustParse("sued");

// Each call builds its own keyring, so two ciphers made here share nothing but the master key.
std::unique_ptr<StoreCipher> Cipher(const std::string& master_key = kMasterKey) {
  auto cipher = NewStoreCipher(master_key);
  EXPECT_TRUE(cipher) << cipher.error().Message();
  return std::move(*cipher);
}

// An empty text passes, so callers also check the length.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Both results are dereferenced unchecked, so the name must be that of a registered collection.
store::SealPurpose Document(const char* collection) {
  return *store::SealPurpose::Document(*store::ParseCollection(collection));
}

TEST(StoreCipherTest, RoundTripsAcrossTenantsAndPurposes) {
  auto cipher = Cipher();
  const tenant::ID tenants[] = {kNord, kSued, tenant::Platform(), tenant::Demo()};
  const store::SealPurpose purposes[] = {Document("settings"), Document("staff"),
                                         Document("protocol"), store::SealPurpose::Journal()};
  for (const tenant::ID& t : tenants) {
    for (const store::SealPurpose& purpose : purposes) {
      SCOPED_TRACE(t.String() + " " + purpose.String());
      const std::string payload = R"({"tenant":")" + t.String() + "\"}";
      auto sealed = cipher->Seal(t, purpose, payload);
      ASSERT_TRUE(sealed) << sealed.error().Message();
      EXPECT_TRUE(sealed->starts_with("KVE2:"));
      // Sealing the same payload twice gives different texts, so comparing sealed rows does not
      // tell whether their contents match.
      EXPECT_NE(*sealed, *cipher->Seal(t, purpose, payload));
      auto opened = cipher->Open(t, purpose, *sealed);
      ASSERT_TRUE(opened) << opened.error().Message();
      EXPECT_EQ(*opened, payload);
    }
  }
  // A second cipher over the same master key reads the first one's rows.
  auto sealed = cipher->Seal(kNord, Document("batches"), "b");
  EXPECT_EQ(*Cipher()->Open(kNord, Document("batches"), *sealed), "b");
}

TEST(StoreCipherTest, RefusesRowsAlteredOrMoved) {
  auto cipher = Cipher();
  const std::string sealed = *cipher->Seal(kNord, Document("protocol"), "payload");
  std::string changed = sealed;
  // Choosing A or B by the present byte guarantees a real change. The expected error is a failed
  // decryption and not a malformed envelope, so the row must still parse after the change.
  changed[sealed.size() / 2] = changed[sealed.size() / 2] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    tenant::ID tenant;
    store::SealPurpose purpose;
    std::string sealed;
    errs::Error want;
  };
  // The journal row shares the collection protocol with the sealed text and is refused by its kind
  // alone, while the staff row differs in the collection alone. A different master key is reported
  // as an unknown key, not as a failed decryption.
  const Case cases[] = {
      {"changed byte", kNord, Document("protocol"), changed, crypto::kErrDecryptionFailed},
      {"other tenant", kSued, Document("protocol"), sealed, crypto::kErrDecryptionFailed},
      {"other collection", kNord, Document("staff"), sealed, crypto::kErrDecryptionFailed},
      {"other purpose", kNord, store::SealPurpose::Journal(), sealed, crypto::kErrDecryptionFailed},
      {"another master key", kNord, Document("protocol"),
       *Cipher(std::string(32, 'x'))->Seal(kNord, Document("protocol"), "payload"),
       crypto::kErrUnknownKey},
      {"not an envelope", kNord, Document("protocol"), "{}", crypto::kErrMalformedEnvelope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = cipher->Open(c.tenant, c.purpose, c.sealed);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(errs::Is(opened.error(), c.want)) << opened.error().Message();
  }
}

TEST(StoreCipherTest, BlindIndexTokens) {
  auto cipher = Cipher();
  auto token = cipher->BlindIndex(kNord, "customer-name", "Müller");
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(token->size(), 32u);
  EXPECT_TRUE(IsLowerHex(*token)) << *token;
  // Values are normalised before indexing: outer spaces, case and writing ü as UE make no
  // difference to the token.
  EXPECT_EQ(*cipher->BlindIndex(kNord, "customer-name", " MUELLER "), *token);
  EXPECT_EQ(*Cipher()->BlindIndex(kNord, "customer-name", "Müller"), *token);
  EXPECT_NE(*cipher->BlindIndex(kSued, "customer-name", "Müller"), *token);
  EXPECT_NE(*cipher->BlindIndex(kNord, "username", "Müller"), *token);

  std::set<std::string> per_field;
  for (const char* field : {"order-number", "customer-name", "username", "journal-ref"}) {
    auto t = cipher->BlindIndex(kNord, field, "A-1001");
    ASSERT_TRUE(t) << field;
    per_field.insert(*t);
  }
  EXPECT_EQ(per_field.size(), 4u);

  struct Case {
    std::string field, value, message;
  };
  // Near matches of a field name are refused like any unknown one. A value of blanks counts as
  // empty, and the message quotes it as given, with the tab escaped.
  const Case refusals[] = {
      {"email", "a@b", "crypto: unknown blind-index field \"email\""},
      {"open-order-number", "1", "crypto: unknown blind-index field \"open-order-number\""},
      {"", "1", "crypto: unknown blind-index field \"\""},
      {"username", "", "crypto: cannot index an empty value: \"\""},
      {"username", " \t ", "crypto: cannot index an empty value: \" \\t \""},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.field + "=" + c.value);
    auto t = cipher->BlindIndex(kNord, c.field, c.value);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), c.message);
  }
  EXPECT_TRUE(
      errs::Is(cipher->BlindIndex(kNord, "username", "").error(), crypto::kErrEmptyIndexValue));
}

TEST(StoreCipherTest, RefusesShortMasterKey) {
  auto cipher = NewStoreCipher(std::string(31, 'm'));
  ASSERT_FALSE(cipher);
  EXPECT_TRUE(errs::Is(cipher.error(), crypto::kErrShortMasterKey));
}

// Four threads per tenant make 200 round trips each on one shared cipher, 1600 in all.
TEST(StoreCipherTest, SharedByManyThreads) {
  auto cipher = Cipher();
  const std::string want_token = *cipher->BlindIndex(kNord, "order-number", "A-1");
  const store::SealPurpose locks = Document("order-locks");
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      const tenant::ID tenant = t % 2 == 0 ? kNord : kSued;
      for (int i = 0; i < 200; ++i) {
        const std::string payload = std::to_string(t) + ":" + std::to_string(i);
        auto sealed = cipher->Seal(tenant, locks, payload);
        // A failed seal becomes a failed result, so it is counted below and never dereferenced.
        auto opened = sealed ? cipher->Open(tenant, locks, *sealed)
                             : errs::Result<std::string>(errs::Fail(sealed.error()));
        if (!opened || *opened != payload) ++failures;
        if (tenant == kNord && *cipher->BlindIndex(tenant, "order-number", "A-1") != want_token) {
          ++failures;
        }
      }
    });
  }
  // Destroying the jthreads joins them; the counter is final only after this.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
}

TEST(MintLeaseIDTest, FreshLowerHexIDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = MintLeaseID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(IsLowerHex(id)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 64 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kalvento::store::sealing
