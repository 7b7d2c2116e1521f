// The administrator credential over the store as the application layers it:
// the password rules, the byte-exact record, creation once, sign-in checks,
// changes under the version read, and the store failures each operation
// maps. Every argon2id derivation is real, so the cases that need one are
// few.

#include "internal/services/server/serveradmin/credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/setup/setup_test_support.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::serveradmin {
namespace {

using setup::fixtures::CodeOf;
using setup::fixtures::FieldFaults;

constexpr std::string_view kPassword = "Korrekt Pferd Batterie";
constexpr std::string_view kOther = "anderes sicheres Wort";

// The one field fault of a policy refusal as "code param=value".
std::string PolicyFault(const errs::Result<void>& r) {
  if (r) return "accepted";
  auto fault = apperr::From(r.error());
  if (!fault || fault->code() != "validation.failed") return CodeOf(r.error());
  const auto& fields = std::get<apperr::Fields>(*fault->params()->Find("fields"));
  if (fields.size() != 1 || fields[0].field.String() != "password") return "other fields";
  std::string out(fields[0].code.String());
  if (fields[0].params) {
    for (const auto& [name, value] : fields[0].params->entries()) {
      out += " " + name + "=" + std::to_string(std::get<std::int64_t>(value));
    }
  }
  return out;
}

TEST(PasswordPolicyTest, RefusesByLengthEncodingAndTheFoldedList) {
  struct Case {
    std::string name;
    std::string password;
    std::string want;
  };
  const Case cases[] = {
      {"eleven characters", std::string(11, 'x'), "validation.too_short minLength=12"},
      {"twelve characters", "xkcd-battery", "accepted"},
      {"eleven umlauts are eleven characters",
       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC"
       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6",
       "validation.too_short minLength=12"},
      {"256 characters", std::string(256, 'y'), "accepted"},
      {"257 characters", std::string(257, 'y'), "validation.too_long maxLength=256"},
      {"1025 bytes", std::string(1025, 'z'), "validation.too_long maxLength=256"},
      {"invalid UTF-8", "abcdefghijk\xFF", "validation.malformed"},
      {"long and invalid", std::string(300, '\xFF'), "validation.too_long maxLength=256"},
      {"listed entry", "password1234", "auth.password_policy_violated"},
      {"capitals", "PassWord1234", "auth.password_policy_violated"},
      {"inserted spaces", "pass word 12 34", "auth.password_policy_violated"},
      {"short entry padded with spaces", "admin       ", "auth.password_policy_violated"},
      {"spaces between letters", "a d m i n   ", "auth.password_policy_violated"},
      {"umlaut spelt out", "QWERTZUIOP\xC3\x9C ", "auth.password_policy_violated"},
      {"combining diaeresis", "qwertzuiopu\xCC\x88 ", "auth.password_policy_violated"},
      {"product name", "Kalvento 1234", "auth.password_policy_violated"},
      {"digits", "111111111111", "auth.password_policy_violated"},
      {"near an entry", "password12346", "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PolicyFault(CheckPasswordPolicy(c.password)), c.want);
  }
}

errs::Result<void> Void(const errs::Result<bool>& r) {
  if (!r) return errs::Fail(r.error());
  return {};
}

// Random bytes from the system unless a test says otherwise.
Entropy SystemEntropy() {
  return [](std::size_t n) { return ossl::RandomBytes(n); };
}

class CredentialsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  store::Collection Settings() const { return *store::ParseCollection(kSettingsCollection); }

  void Plant(std::string_view payload) {
    PutRaw(tenant::Platform(), Settings(), kCredentialID, payload);
  }
  std::string Stored() {
    auto got = st_->Documents().Get(ctx_, tenant::Platform(), Settings(), kCredentialID);
    return got ? got->payload : "<" + got.error().Message() + ">";
  }
  // A store handle whose hook runs before each of its calls.
  std::shared_ptr<store::Store> HookedStore(store::storetest::Hook hook) {
    return store::storetest::Hooked::Over(st_, std::move(hook));
  }
};

TEST_F(CredentialsTest, InitializesOnceAndVerifiesTheAdministrator) {
  Credentials creds(st_.get(), SystemEntropy());
  EXPECT_EQ(*creds.Required(ctx_), true);
  EXPECT_EQ(CodeOf(creds.Verify(ctx_, "admin", kPassword).error()), "auth.invalid_credentials");
  EXPECT_EQ(FieldFaults(creds.Initialize(ctx_, "kurz").error()),
            std::vector<std::string>{"password validation.too_short"});
  EXPECT_EQ(*creds.Required(ctx_), true);

  ASSERT_TRUE(creds.Initialize(ctx_, kPassword));
  const std::string stored = Stored();
  EXPECT_EQ(stored.size(), kPayloadSize);
  EXPECT_TRUE(stored.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << stored;
  EXPECT_EQ(stored[53], '$');
  EXPECT_EQ(*creds.Required(ctx_), false);
  EXPECT_EQ(*ReadRequired(ctx_, st_.get()), false);

  EXPECT_TRUE(creds.Verify(ctx_, "admin", kPassword));
  struct Case {
    std::string name;
    std::string user;
    std::string password;
  };
  const Case refused[] = {
      {"capital user name", "Admin", std::string(kPassword)},
      {"leading space", " admin", std::string(kPassword)},
      {"trailing space", "admin ", std::string(kPassword)},
      {"too long password", "admin", std::string(257, 'p')},
      {"invalid UTF-8", "admin", "Korrekt\xFF"},
      {"wrong password", "admin", std::string(kOther)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = creds.Verify(ctx_, c.user, c.password);
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), "auth.invalid_credentials");
  }

  // A second set-up is refused whatever the password; the rules come first.
  EXPECT_EQ(CodeOf(creds.Initialize(ctx_, kOther).error()), "setup.already_completed");
  EXPECT_EQ(CodeOf(creds.Initialize(ctx_, "kurz").error()), "validation.failed");
  EXPECT_EQ(Stored(), stored);
}

TEST_F(CredentialsTest, OfTwoConcurrentSetUpsOnlyOneWins) {
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  Credentials second(other->app.get(), SystemEntropy());
  errs::Result<void> second_result = errs::Fail(errs::New("not run"));
  // The first has seen no credential and is about to write when the second
  // process runs its whole set-up.
  auto first_store =
      HookedStore([&](std::string_view op, const tenant::ID&, std::string_view, std::string_view) {
        if (op == "put") second_result = second.Initialize(ctx_, kOther);
        return std::optional<errs::Error>();
      });
  Credentials first(first_store.get(), SystemEntropy());
  const auto first_result = first.Initialize(ctx_, kPassword);
  EXPECT_TRUE(second_result) << second_result.error().Message();
  ASSERT_FALSE(first_result);
  EXPECT_EQ(CodeOf(first_result.error()), "setup.already_completed");
  EXPECT_TRUE(first.Verify(ctx_, "admin", kOther));
}

TEST_F(CredentialsTest, ChangesUnderTheVersionRead) {
  Credentials creds(st_.get(), SystemEntropy());
  EXPECT_EQ(CodeOf(creds.Change(ctx_, kPassword, kOther).error()), "auth.invalid_credentials");
  ASSERT_TRUE(creds.Initialize(ctx_, kPassword));
  const std::string before = Stored();
  EXPECT_EQ(FieldFaults(creds.Change(ctx_, kPassword, "Password 1234").error()),
            std::vector<std::string>{"password auth.password_policy_violated"});
  EXPECT_EQ(CodeOf(creds.Change(ctx_, "\xFF", kOther).error()), "auth.invalid_credentials");
  EXPECT_EQ(CodeOf(creds.Change(ctx_, kOther, kOther).error()), "auth.invalid_credentials");
  EXPECT_EQ(Stored(), before);

  // The same password again is a change with a fresh salt.
  ASSERT_TRUE(creds.Change(ctx_, kPassword, kPassword));
  EXPECT_NE(Stored(), before);

  // Another process changes the password between this one's read and write:
  // this change is refused and the other stays.
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  Credentials elsewhere(other->app.get(), SystemEntropy());
  errs::Result<void> elsewhere_result = errs::Fail(errs::New("not run"));
  auto racing =
      HookedStore([&](std::string_view op, const tenant::ID&, std::string_view, std::string_view) {
        if (op == "put") elsewhere_result = elsewhere.Change(ctx_, kPassword, kOther);
        return std::optional<errs::Error>();
      });
  Credentials late(racing.get(), SystemEntropy());
  const auto lost = late.Change(ctx_, kPassword, "drittes sicheres Wort");
  EXPECT_TRUE(elsewhere_result) << elsewhere_result.error().Message();
  ASSERT_FALSE(lost);
  EXPECT_EQ(CodeOf(lost.error()), "auth.invalid_credentials");
  EXPECT_TRUE(creds.Verify(ctx_, "admin", kOther));
}

TEST_F(CredentialsTest, ADamagedRecordIsUnavailable) {
  const std::string salt(22, 'A');
  const std::string hash = std::string(42, 'B') + "A";
  const std::string head(kParameterHead);
  struct Case {
    std::string name;
    std::string payload;
  };
  const Case cases[] = {
      {"96 bytes", head + salt + "$" + hash.substr(1)},
      {"98 bytes", head + salt + "$" + hash + "B"},
      {"other parameters", "$argon2id$v=19$m=65536,t=2,p=1$" + salt + "$" + hash},
      {"argon2i", "$argon2i$v=19$m=19456,t=2,p=1$A" + salt + "$" + hash},
      {"padded salt", head + salt.substr(2) + "==$" + hash},
      {"padded hash", head + salt + "$" + hash.substr(1) + "="},
      {"separator moved", head + salt.substr(1) + "$A" + hash},
      {"salt not canonical", head + salt.substr(1) + "B$" + hash},
      {"URL-safe alphabet", head + salt.substr(1) + "-$" + hash},
      {"JSON", R"({"hash":")" + std::string(86, 'x') + R"("})"},
  };
  Credentials creds(st_.get(), SystemEntropy());
  Plant(head + salt + "$" + hash);
  EXPECT_EQ(*creds.Required(ctx_), false);
  EXPECT_EQ(CodeOf(creds.Verify(ctx_, "admin", kPassword).error()), "auth.invalid_credentials");
  // Reading, signing in and changing all stop before any derivation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(c.payload);
    ASSERT_EQ(Stored(), c.payload);
    EXPECT_EQ(CodeOf(creds.Required(ctx_).error()), "internal.unavailable");
    EXPECT_EQ(CodeOf(creds.Verify(ctx_, "admin", kPassword).error()), "internal.unavailable");
    EXPECT_EQ(CodeOf(creds.Change(ctx_, kPassword, kOther).error()), "internal.unavailable");
    EXPECT_EQ(CodeOf(creds.Initialize(ctx_, kPassword).error()), "internal.unavailable");
  }
}

TEST_F(CredentialsTest, MapsStoreAndEntropyFailures) {
  errs::Error failure;
  auto failing = HookedStore([&](std::string_view, const tenant::ID&, std::string_view,
                                 std::string_view) -> std::optional<errs::Error> {
    if (failure) return failure;
    return std::nullopt;
  });
  Credentials creds(failing.get(), SystemEntropy());

  // The runtime refusal passes through the reads, not through a change.
  failure = errs::Errorf("postgres: %w", store::kErrRuntimeOwnership);
  for (const auto& r : {Void(creds.Required(ctx_)), creds.Verify(ctx_, "admin", kPassword),
                        creds.Initialize(ctx_, kPassword)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), store::kErrRuntimeOwnership));
    EXPECT_FALSE(apperr::From(r.error()).has_value());
  }
  EXPECT_EQ(CodeOf(creds.Change(ctx_, kPassword, kOther).error()), "internal.unavailable");

  // Any other failure is unavailable, keeping only a cancellation.
  failure = errs::Errorf("postgres: connection lost: %w", ctx::kCanceled);
  for (const auto& r : {Void(creds.Required(ctx_)), creds.Verify(ctx_, "admin", kPassword),
                        creds.Change(ctx_, kPassword, kOther)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), "internal.unavailable");
    EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
    EXPECT_EQ(r.error().Message().find("connection lost"), std::string::npos);
  }
  failure = errs::New("postgres: disk full");
  const auto plain = creds.Required(ctx_);
  EXPECT_EQ(CodeOf(plain.error()), "internal.unavailable");
  EXPECT_FALSE(errs::Is(plain.error(), ctx::kCanceled));

  // A missing store or entropy source, and randomness that fails or falls
  // short, stop before anything is written.
  failure = errs::Error();
  EXPECT_EQ(CodeOf(Credentials(nullptr, SystemEntropy()).Required(ctx_).error()),
            "internal.unavailable");
  EXPECT_EQ(CodeOf(Credentials(st_.get(), nullptr).Verify(ctx_, "admin", kPassword).error()),
            "internal.unavailable");
  const Entropy broken[] = {
      [](std::size_t) -> errs::Result<std::string> { return errs::Fail(errs::New("no entropy")); },
      [](std::size_t n) -> errs::Result<std::string> { return std::string(n - 1, 'r'); },
  };
  for (const Entropy& entropy : broken) {
    Credentials short_of_randomness(st_.get(), entropy);
    EXPECT_EQ(CodeOf(short_of_randomness.Initialize(ctx_, kPassword).error()),
              "internal.unavailable");
  }
  EXPECT_EQ(*ReadRequired(ctx_, st_.get()), true);

  // A request that has ended stops before the write.
  auto cancellable = ctx::WithCancel(ctx_);
  const ctx::Context ended = cancellable.first;
  const ctx::CancelFunc cancel = cancellable.second;
  Credentials in_time(st_.get(), [&cancel](std::size_t n) {
    cancel();
    return ossl::RandomBytes(n);
  });
  EXPECT_EQ(CodeOf(in_time.Initialize(ended, kPassword).error()), "internal.unavailable");
  EXPECT_EQ(*ReadRequired(ctx_, st_.get()), true);
}

}  // namespace
}  // namespace kalvento::serveradmin
