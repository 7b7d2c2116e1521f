/*
 * Checks master keys, purposes, keyrings, envelope openers and secret comparison through their
 * public calls. Small helpers build a key from a predictable secret, put it in a ring, and unpack
 * an envelope into raw bytes so that a test can alter them and pack them again. Fixed vectors
 * guard data already stored, while round trips seal with one ring and open with the same or
 * another. Errors are checked with errs::Is where the message adds detail to a sentinel, and with
 * plain equality where the sentinel itself must come back. Tests share no keys or rings, so their
 * order does not matter.
 */
#include "internal/kernel/crypto/keyring.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/crypto/compare.h"
#include "internal/kernel/crypto/crypto_test_support.h"
#include "internal/kernel/crypto/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"

namespace kalvento::crypto {
namespace {

// Counts upwards from first, so secrets are repeatable and differ by their starting byte:
// Secret(32) holds the bytes 0 to 31, and Secret(32, 'n') starts at 'n'.
std::string Secret(std::size_t n, char first = 0) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

// Turns the unique_ptr from NewMasterKey into a shared_ptr, the form a keyring takes and the one
// in which several rings can hold the same key.
std::shared_ptr<const MasterKey> Key(std::string_view secret) {
  auto key = NewMasterKey(secret);
  EXPECT_TRUE(key) << key.error().Message();
  return std::move(*key);
}

// Returns a copy of the ring held in the result. The copy shares the same cache of derived keys,
// so nothing is lost when the result goes away.
Keyring Ring(std::shared_ptr<const MasterKey> primary,
             std::vector<std::shared_ptr<const MasterKey>> retired = {}) {
  auto ring = NewKeyring(std::move(primary), retired);
  EXPECT_TRUE(ring) << ring.error().Message();
  return *ring;
}

using fixtures::kNord;
using fixtures::kSued;

// Expects a well-formed envelope: it skips the five characters of "KVE2:" and dereferences the
// decoded result without checking it.
std::string Body(std::string_view envelope) {
  return *encoding::kRawURLBase64.DecodeStrict(envelope.substr(5));
}
// Does not check the length or content of the body, which lets tests build envelopes that sealing
// would never produce.
std::string Envelope(std::string_view body) {
  return "KVE2:" + encoding::kRawURLBase64.Encode(body);
}

// Computed independently from the derivation rules; a change here means
// stored data can no longer be read.
TEST(MasterKeyTest, DerivationsAreFixed) {
  auto key = Key(Secret(32));
  EXPECT_EQ(key->ID().String(), "b784550d66c396b4");
  // The session key is compared in full because its bytes depend on the salt, the derivation
  // label, the field framing and the text forms of tenant and purpose. A change to one of them
  // shows up here.
  auto session = key->DeriveKey(tenant::Platform(), kPurposeSessionSecret);
  ASSERT_TRUE(session);
  EXPECT_EQ(encoding::EncodeHex(session->view()),
            "8d08d649805c838ea3623ff9ad0bf00a19873636f9905431cc56910b3ef765b4");

  auto ring = Ring(key);
  // A stored envelope is opened instead of comparing freshly sealed text, because SealIn picks a
  // random nonce and its output differs on each call.
  const std::string stored =
      "KVE2:t4RVDWbDlrRkZWZnaGlqa2xtbm9XtV6k827n7IN2dmEDta5IwayjoVhOPON7TTZGdhUw9g4";
  auto opened = ring.OpenIn(kNord, kPurposeDocument, "settings", stored);
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(*opened, R"({"hello":"world"})");
  // The token covers the normalised value, so this vector also fails if the normalisation of "ü"
  // changes, not only if the key derivation does.
  auto token = ring.BlindIndex(kNord, kFieldCustomerName, "Müller");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "d5acc33e7bda5f1e197d028224ab1d28");
}

TEST(MasterKeyTest, SecretLengthAndID) {
  // One byte below the minimum of 32. The message carries the actual length but no part of the
  // secret.
  auto short_key = NewMasterKey(Secret(31));
  ASSERT_FALSE(short_key);
  EXPECT_TRUE(errs::Is(short_key.error(), kErrShortMasterKey));
  EXPECT_EQ(short_key.error().Message(),
            "crypto: master key is shorter than 32 bytes: got 31 bytes");

  // Only the lowest bit of byte 64 differs, so unequal ids show that the whole secret feeds the id
  // and not just its first 32 bytes.
  std::string long_secret = Secret(64);
  auto a = Key(long_secret);
  long_secret.back() ^= 1;
  auto b = Key(long_secret);
  EXPECT_NE(a->ID(), b->ID());
  EXPECT_EQ(a->ID().String().size(), 16u);

  // The key keeps its own copy of the secret.
  std::string secret = Secret(32);
  auto c = Key(secret);
  secret.assign(32, '\0');
  EXPECT_EQ(c->ID(), Key(Secret(32))->ID());
}

// One master key must give unrelated data keys as soon as either the tenant or the purpose
// differs.
TEST(MasterKeyTest, DeriveKeyChecksTenantThenPurpose) {
  auto key = Key(Secret(32));
  auto platform = key->DeriveKey(tenant::Platform(), kPurposeSessionSecret);
  ASSERT_TRUE(platform);
  EXPECT_EQ(platform->size(), 32u);
  EXPECT_NE(key->DeriveKey(kNord, kPurposeSessionSecret)->view(), platform->view());
  EXPECT_NE(key->DeriveKey(tenant::Platform(), kPurposeDocument)->view(), platform->view());

  // Both arguments are invalid here, so the tenant error shows which check runs first.
  auto empty = key->DeriveKey(tenant::ID(), Purpose(0));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errs::Is(empty.error(), tenant::kErrInvalidIdentifier));
  EXPECT_EQ(empty.error().Message(),
            "crypto: derive key: tenant: invalid identifier: empty tenant scope");

  // The message lacks the "derive key" prefix of the tenant error because DeriveKey passes the
  // purpose error on unchanged.
  auto bad_purpose = key->DeriveKey(kNord, Purpose(7));
  ASSERT_FALSE(bad_purpose);
  EXPECT_EQ(bad_purpose.error().Message(), "crypto: unknown purpose: 7");
  EXPECT_TRUE(errs::Is(bad_purpose.error(), kErrUnknownPurpose));
}

TEST(PurposeTest, ValidValuesAndTextForms) {
  struct Case {
    std::uint8_t value;
    const char* text;
    bool valid;
  };
  // Valid values run from 1 to 6, so a zero-initialised purpose is refused. The valid texts are
  // inputs to DeriveKey; renaming one would give a different data key and leave data sealed for
  // that purpose unreadable.
  const Case cases[] = {
      {0, "purpose(invalid:0)", false},
      {1, "document-v1", true},
      {2, "journal-v1", true},
      {3, "journal-ref-v1", true},
      {4, "blind-index-v1", true},
      {5, "account-name-v1", true},
      {6, "session-secret-v1", true},
      {7, "purpose(invalid:7)", false},
      {255, "purpose(invalid:255)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Purpose(c.value).String(), c.text);
    EXPECT_EQ(Purpose(c.value).Validate().has_value(), c.valid);
  }
}

TEST(KeyringTest, SealsAndOpensPerTenantPurposeAndContext) {
  auto ring = Ring(Key(Secret(32)));
  auto envelope = ring.SealIn(kNord, kPurposeDocument, "settings", "payload");
  ASSERT_TRUE(envelope) << envelope.error().Message();
  EXPECT_TRUE(envelope->starts_with("KVE2:"));
  EXPECT_EQ(*ring.OpenIn(kNord, kPurposeDocument, "settings", *envelope), "payload");

  // Same payload twice: fresh nonces, both open.
  auto again = ring.SealIn(kNord, kPurposeDocument, "settings", "payload");
  EXPECT_NE(*envelope, *again);
  EXPECT_EQ(*ring.OpenIn(kNord, kPurposeDocument, "settings", *again), "payload");

  struct Case {
    const char* name;
    tenant::ID tenant;
    Purpose purpose;
    std::string context;
  };
  // Each case changes exactly one of tenant, purpose and context from what the envelope was sealed
  // with, so a failure points at the binding that was lost.
  const Case cases[] = {
      {"other tenant", kSued, kPurposeDocument, "settings"},
      {"platform scope", tenant::Platform(), kPurposeDocument, "settings"},
      {"other purpose", kNord, kPurposeJournal, "settings"},
      {"other context", kNord, kPurposeDocument, "staff"},
      {"no context", kNord, kPurposeDocument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = ring.OpenIn(c.tenant, c.purpose, c.context, *envelope);
    ASSERT_FALSE(opened);
    // Equality instead of errs::Is: the caller gets the bare sentinel, which does not tell which
    // of the three was wrong.
    EXPECT_EQ(opened.error(), kErrDecryptionFailed);
  }

  // Seal is SealIn without context; Open likewise.
  auto plain = ring.Seal(kNord, kPurposeJournal, "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*ring.OpenIn(kNord, kPurposeJournal, "", *plain), "");
  EXPECT_EQ(*ring.Open(kNord, kPurposeJournal, *plain), "");
}

// The body is 8 + 12 + 0 + 16 = 36 bytes. Base64 turns each 3 bytes into 4 characters, so that is
// 48 characters with no partial group, and 53 with the prefix.
TEST(KeyringTest, EmptyPayloadGivesMinimalBody) {
  auto ring = Ring(Key(Secret(32)));
  auto envelope = ring.Seal(tenant::Platform(), kPurposeDocument, "");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(Body(*envelope).size(), 36u);
  EXPECT_EQ(envelope->size(), 5u + 48u);
  auto opened = ring.Open(tenant::Platform(), kPurposeDocument, *envelope);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(KeyringTest, SealRefusesBadTenantPurposeAndLongContext) {
  auto ring = Ring(Key(Secret(32)));
  auto empty_tenant = ring.Seal(tenant::ID(), kPurposeDocument, "x");
  ASSERT_FALSE(empty_tenant);
  EXPECT_TRUE(errs::Is(empty_tenant.error(), tenant::kErrInvalidIdentifier));
  auto purpose = ring.Seal(kNord, Purpose(0), "x");
  ASSERT_FALSE(purpose);
  EXPECT_EQ(purpose.error().Message(), "crypto: unknown purpose: 0");

  // Tests both sides of the limit: a context of 65536 bytes is refused and one of 65535 bytes
  // still seals.
  auto long_context = ring.SealIn(kNord, kPurposeDocument, std::string(65536, 'c'), "x");
  ASSERT_FALSE(long_context);
  EXPECT_EQ(long_context.error().Message(), "crypto: derivation field longer than 65535 bytes");
  EXPECT_TRUE(ring.SealIn(kNord, kPurposeDocument, std::string(65535, 'c'), "x"));
}

TEST(KeyringTest, MalformedEnvelopes) {
  auto ring = Ring(Key(Secret(32)));
  const std::string good = *ring.Seal(kNord, kPurposeDocument, "payload");
  const std::string text = good.substr(5);
  // CR and LF inside the text are skipped when decoding, so an envelope wrapped over several lines
  // still opens. The "space" case below shows that this does not extend to other white space.
  std::string with_breaks = good;
  with_breaks.insert(20, "\r\n");
  with_breaks.insert(40, "\n");
  EXPECT_EQ(*ring.Open(kNord, kPurposeDocument, with_breaks), "payload");

  struct Case {
    const char* name;
    std::string envelope;
    std::string message;  // empty: only the sentinel is checked
  };
  // The padding case uses 37 bytes so that the "=" is what gets it refused and not the length. The
  // standard alphabet case puts in "+", which base64url does not use, and 35 bytes is one short of
  // the minimum.
  const Case cases[] = {
      {"lower-case prefix", "kve2:" + text, "crypto: malformed envelope: missing \"KVE2:\" prefix"},
      {"no prefix", text, "crypto: malformed envelope: missing \"KVE2:\" prefix"},
      {"empty", "", "crypto: malformed envelope: missing \"KVE2:\" prefix"},
      {"padding", Envelope(std::string(37, 'x')) + "=", ""},
      {"standard alphabet", good.substr(0, 10) + "+" + good.substr(11), ""},
      {"space", good.substr(0, 10) + " " + good.substr(10), ""},
      {"35 bytes", Envelope(std::string(35, 'x')),
       "crypto: malformed envelope: 35 bytes, need at least 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = ring.Open(kNord, kPurposeDocument, c.envelope);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(errs::Is(opened.error(), kErrMalformedEnvelope)) << opened.error().Message();
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().Message(), c.message);
    }
    // EnvelopeKeyID must apply the same format rules as Open. Even the 35-byte body is refused,
    // although the 8 bytes of a key id are there to read.
    auto id = EnvelopeKeyID(c.envelope);
    ASSERT_FALSE(id);
    EXPECT_TRUE(errs::Is(id.error(), kErrMalformedEnvelope));
  }
}

// With a 7-byte payload the body has 43 bytes: key id at 0 to 7, nonce at 8 to 19, ciphertext at
// 20 to 26 and tag at 27 to 42. Flipping one bit in each byte covers all four parts.
TEST(KeyringTest, EveryChangedByteIsRefused) {
  auto key = Key(Secret(32));
  auto ring = Ring(key);
  const std::string body = Body(*ring.Seal(kNord, kPurposeDocument, "payload"));
  for (std::size_t i = 0; i < body.size(); ++i) {
    SCOPED_TRACE(i);
    std::string changed = body;
    changed[i] ^= 0x01;
    auto opened = ring.Open(kNord, kPurposeDocument, Envelope(changed));
    ASSERT_FALSE(opened);
    // A changed id names a key the ring does not hold, so opening stops at the lookup. From byte 8
    // on the key is found and authentication fails.
    if (i < 8) {
      EXPECT_TRUE(errs::Is(opened.error(), kErrUnknownKey));
      EXPECT_EQ(opened.error().Message(), "crypto: envelope refers to an unknown key: key " +
                                              KeyID::FromBytes(changed).String());
    } else {
      EXPECT_EQ(opened.error(), kErrDecryptionFailed);
    }
  }
  // Cut bodies fail too, down to the minimum size.
  auto cut = ring.Open(kNord, kPurposeDocument, Envelope(body.substr(0, body.size() - 1)));
  // The 42 bytes left still pass the length check, so it is authentication that refuses the
  // shortened body.
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), kErrDecryptionFailed);
}

TEST(KeyringTest, UnknownKeyIsReportedBeforeTenantOrPurpose) {
  auto other = Ring(Key(Secret(32, 'a')));
  auto ring = Ring(Key(Secret(32)));
  const std::string envelope = *other.Seal(kNord, kPurposeDocument, "x");
  // The default tenant and purpose 9 are both invalid, yet the unknown key is reported. The key
  // lookup therefore has to stay ahead of the key derivation, which checks those two.
  auto opened = ring.Open(tenant::ID(), Purpose(9), envelope);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(errs::Is(opened.error(), kErrUnknownKey));
  EXPECT_EQ(opened.error().Message(),
            "crypto: envelope refers to an unknown key: key " + other.Primary()->ID().String());
}

TEST(KeyringTest, RetiredKeysOpenButNeverSeal) {
  auto old_key = Key(Secret(32, 'o'));
  auto new_key = Key(Secret(32, 'n'));
  // Sealed by a temporary ring in which the old key is still the primary, as it would have been
  // before the keys were rotated.
  const std::string old_envelope = *Ring(old_key).Seal(kNord, kPurposeDocument, "old");

  auto ring = Ring(new_key, {old_key});
  EXPECT_EQ(*ring.Open(kNord, kPurposeDocument, old_envelope), "old");
  auto fresh = ring.Seal(kNord, kPurposeDocument, "new");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*EnvelopeKeyID(*fresh), new_key->ID());
  EXPECT_EQ(*EnvelopeKeyID(old_envelope), old_key->ID());
  EXPECT_EQ(ring.Key(old_key->ID()), old_key);
  // An id that the ring does not hold gives a null pointer, so callers of Key have to check the
  // result.
  EXPECT_EQ(ring.Key(KeyID()), nullptr);

  // An id rewritten to name the other known key fails authentication.
  std::string moved = Body(old_envelope);
  const auto& new_id = new_key->ID().bytes();
  // Replaces just the 8 id bytes. The lookup now succeeds with the new key, but the tag was made
  // under a data key of the old one.
  moved.replace(0, 8, std::string(new_id.begin(), new_id.end()));
  auto opened = ring.Open(kNord, kPurposeDocument, Envelope(moved));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), kErrDecryptionFailed);

  // A ring of the same secret built anew opens the other ring's envelopes.
  auto twin = Ring(Key(Secret(32, 'n')));
  EXPECT_EQ(twin.Primary()->ID(), new_key->ID());
  EXPECT_EQ(*twin.Open(kNord, kPurposeDocument, *fresh), "new");

  // A retired key equal to the primary does not take over sealing.
  auto same = Ring(new_key, {Key(Secret(32, 'n'))});
  // Compares pointers, not ids: the retired key has the same id but is a separate object, so an id
  // comparison could not tell which of the two became the primary.
  EXPECT_EQ(same.Primary(), new_key);
  EXPECT_EQ(*EnvelopeKeyID(*same.Seal(kNord, kPurposeDocument, "x")), new_key->ID());
}

// An opener of many envelopes opens what OpenIn opens, switching keys as
// the envelopes name them, and refuses what OpenIn refuses.
TEST(KeyringTest, AnOpenerOpensEnvelopeAfterEnvelope) {
  auto old_key = Key(Secret(32, 'o'));
  auto new_key = Key(Secret(32, 'n'));
  auto ring = Ring(new_key, {old_key});
  const std::string old_envelope = *Ring(old_key).SealIn(kNord, kPurposeJournal, "c", "old");
  const std::string fresh = *ring.SealIn(kNord, kPurposeJournal, "c", "new");
  const std::string other_tenant = *ring.SealIn(kSued, kPurposeJournal, "c", "sued");
  std::string changed = Body(fresh);
  changed.back() ^= 0x01;

  auto opener = ring.OpenerIn(kNord, kPurposeJournal, "c");
  ASSERT_TRUE(opener);
  std::string out;
  // The order covers a first key, a switch to the other key, a switch back, the same key twice in
  // a row and another switch. A cipher kept for the wrong key would fail to open the next
  // envelope.
  for (const std::string& envelope : {fresh, old_envelope, fresh, fresh, old_envelope}) {
    ASSERT_TRUE(opener->Open(envelope, out));
    EXPECT_EQ(out, *ring.OpenIn(kNord, kPurposeJournal, "c", envelope));
  }
  // Both envelopes name a key that the ring holds, so they reach decryption and fail there: one
  // was sealed for another tenant, the other has a changed tag.
  for (const std::string& refused : {other_tenant, Envelope(changed)}) {
    auto opened = opener->Open(refused, out);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kErrDecryptionFailed);
  }
  // A prefix with no body is malformed. The opener must stay usable after this and the two
  // refusals before it, which the next call checks.
  EXPECT_FALSE(opener->Open("KVE2:", out));
  ASSERT_TRUE(opener->Open(fresh, out));
  EXPECT_EQ(out, "new");
}

TEST(KeyringTest, NullKeysAreRefused) {
  auto none = NewKeyring(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kErrNoPrimaryKey);
  auto key = Key(Secret(32));
  // The message counts retired keys from 0, so the null second entry is reported as key 1. Here
  // the sentinel is wrapped to carry that detail, while a missing primary returns it bare.
  auto retired = NewKeyring(key, {Key(Secret(32, 'r')), nullptr});
  ASSERT_FALSE(retired);
  EXPECT_TRUE(errs::Is(retired.error(), kErrNoPrimaryKey));
  EXPECT_EQ(retired.error().Message(),
            "crypto: keyring has no primary key: retired key 1 is missing");
}

// Two empty strings do not count as equal, so a secret that was never set cannot match an empty
// input. The last pair shares a prefix and differs only in length.
TEST(EqualSecretStringTest, ComparesNonEmptySecrets) {
  EXPECT_FALSE(EqualSecretString("", ""));
  EXPECT_FALSE(EqualSecretString("", "a"));
  EXPECT_TRUE(EqualSecretString("token-1", "token-1"));
  EXPECT_FALSE(EqualSecretString("token-1", "token-2"));
  EXPECT_FALSE(EqualSecretString("token-1", "token-10"));
}

TEST(KeyringTest, DerivedKeysAreCachedPerTenantAndPurposeUntilWiped) {
  Keyring ring = Ring(Key(Secret(32)));
  auto a = ring.Seal(kNord, kPurposeDocument, "a");
  auto b = ring.SealIn(kNord, kPurposeDocument, "staff", "b");
  ASSERT_TRUE(a && b);
  // Two seals but one cached key: the context is bound through the associated data and takes no
  // part in deriving the key.
  EXPECT_EQ(ring.DerivedKeyCount(), 1u);
  ASSERT_TRUE(ring.Seal(kSued, kPurposeDocument, "c"));
  ASSERT_TRUE(ring.BlindIndex(kNord, kFieldUsername, "anna"));
  // The second tenant adds one key, and the blind index adds another for the first tenant because
  // tokens use a purpose of their own.
  EXPECT_EQ(ring.DerivedKeyCount(), 3u);

  // A copy shares the cache; after a wipe everything is derived afresh and
  // opens and tokens stay the same.
  const std::string token = *ring.BlindIndex(kNord, kFieldUsername, "anna");
  Keyring copy = ring;
  // Wipes through the copy and counts through the original, which shows that both hold the same
  // cache.
  copy.WipeDerivedKeys();
  EXPECT_EQ(ring.DerivedKeyCount(), 0u);
  EXPECT_EQ(*ring.Open(kNord, kPurposeDocument, *a), "a");
  EXPECT_EQ(*ring.OpenIn(kNord, kPurposeDocument, "staff", *b), "b");
  EXPECT_EQ(*ring.BlindIndex(kNord, kFieldUsername, "anna"), token);
  EXPECT_FALSE(ring.Open(kSued, kPurposeDocument, *a));
}

}  // namespace
}  // namespace kalvento::crypto
