/*
 * Checks what Client::New, the secret type and the key-set parsers accept and refuse. The table
 * tests share one convention: an empty want means the input is accepted, otherwise it holds the
 * expected failure text, and refused rows are also matched against a sentinel error with errs::Is.
 * kSecret and B64 supply well-formed material, so that a refusal comes from the rule under test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/logx/logx.h"
#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

using namespace std::chrono_literals;

const Secret kSecret = Secret::FromBytes(std::string(32, 's'));

// Unpadded, so 32 bytes give 43 characters; the tests below expect a trailing '=' to be refused.
std::string B64(std::string_view raw) { return encoding::kRawURLBase64.Encode(raw); }

TEST(New, BaseURLRules) {
  struct Case {
    const char* url;
    std::string want;  // "" accepted
  };
  // A port, a path and a user part are accepted, while a query or a fragment isn't.
  const Case cases[] = {
      {"https://accounts.example", ""},
      {"https://accounts.example:8443/prefix", ""},
      {"https://user@accounts.example", ""},
      {"", "no account-service URL"},
      {"http://accounts.example", "must be https, not \"http\""},
      {"https://", "has no host"},
      {"https://accounts.example?x=1", "must be a bare origin"},
      {"https://accounts.example#top", "must be a bare origin"},
      {"https://[::1", "is unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = Client::New({.base_url = c.url, .instance_id = "inst", .secret = kSecret});
    if (c.want.empty()) {
      EXPECT_TRUE(client.has_value()) << client.error().Message();
      continue;
    }
    // ASSERT leaves the whole test on failure, so error() below never runs on a built client, at
    // the price of skipping the remaining rows.
    ASSERT_FALSE(client.has_value());
    EXPECT_TRUE(errs::Is(client.error(), kErrUnusableConfiguration));
    EXPECT_NE(client.error().Message().find(c.want), std::string::npos) << client.error().Message();
  }
}

TEST(New, RefusalsInOrder) {
  // Lacks both the id and the secret, and the id is reported; the second config adds the id and
  // gets as far as the secret.
  auto no_id = Client::New({.base_url = "https://a.example"});
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error().Message(), "accounts: unusable configuration: no instance id");
  auto no_secret = Client::New({.base_url = "https://a.example", .instance_id = "inst"});
  ASSERT_FALSE(no_secret.has_value());
  EXPECT_EQ(no_secret.error().Message(), "accounts: unusable configuration: no instance secret");
}

TEST(New, Defaults) {
  auto builtin = ParseBuiltinKeys(kBuiltinKeys);
  ASSERT_TRUE(builtin.has_value());
  // Zero and negative must both count as unset; count() carries the same 0 or -1 over to the plain
  // integers.
  for (const std::chrono::nanoseconds unset : {0ns, -1ns}) {
    Config config{.base_url = "https://a.example", .instance_id = "inst", .secret = kSecret};
    config.timeout = unset;
    config.backoff = unset;
    config.max_clock_skew = unset;
    config.attempts = static_cast<int>(unset.count());
    config.max_response_bytes = unset.count();
    auto client = Client::New(config);
    ASSERT_TRUE(client.has_value());
    const Config s = client->Settings();
    EXPECT_EQ(s.timeout, 5s);
    EXPECT_EQ(s.attempts, 3);
    EXPECT_EQ(s.backoff, 250ms);
    EXPECT_EQ(s.max_response_bytes, 65536);
    EXPECT_EQ(s.max_clock_skew, 300s);
    // keys was left empty, so New must have taken the built-in set.
    EXPECT_EQ(s.keys.keys(), builtin->keys());
    EXPECT_TRUE(s.http && s.now && s.rand && s.sleep);
  }
}

TEST(Secret, ParseAndPrintedForms) {
  auto ok = ParseSecret(B64(std::string(32, 'k')));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Bytes(), std::string(32, 'k'));

  auto short_one = ParseSecret(B64(std::string(31, 'k')));
  ASSERT_FALSE(short_one.has_value());
  // One failure matches both sentinels, so a caller can test for a bad configuration in general or
  // for the secret's form.
  EXPECT_TRUE(errs::Is(short_one.error(), kErrUnusableConfiguration));
  EXPECT_TRUE(errs::Is(short_one.error(), kErrSecretForm));
  EXPECT_FALSE(ParseSecret(B64(std::string(32, 'k')) + "=").has_value());

  const std::string raw = "do-not-print-this-secret-value!!";
  const Secret secret = Secret::FromBytes(raw);
  const Credentials credentials{"anna@example.org", ossl::SecretBytes("hunter2-password"),
                                ossl::SecretBytes("123456")};
  std::string log;
  // Collects the log line in a string, without the time, whose digits could otherwise match the
  // search for 123456.
  logx::Logger logger(std::make_shared<logx::TextHandler>(
      [&log](std::string_view line) -> errs::Result<void> {
        log += line;
        return {};
      },
      logx::TextHandlerOptions{.omit_time = true}));
  logger.Info("config", "secret", secret, "credentials", credentials);
  std::ostringstream os;
  os << secret << " " << credentials;
  jsonx::Writer w;
  w.BeginObject().Key("secret");
  jsonx::Write(w, secret);
  w.Key("credentials");
  jsonx::Write(w, credentials);
  w.EndObject();
  const std::string json = *std::move(w).Finish();
  EXPECT_EQ(json, R"({"secret":"[redacted]","credentials":"[redacted]"})");
  EXPECT_EQ(format::Sprintf("%v %s", secret, secret), "[redacted] [redacted]");
  EXPECT_EQ(secret.DebugString(), "[redacted]");
  EXPECT_EQ(secret.MarshalText(), "[redacted]");
  for (const std::string& printed : {log, os.str(), json, format::Sprintf("%v", credentials)}) {
    EXPECT_EQ(printed.find(raw), std::string::npos) << printed;
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("123456"), std::string::npos) << printed;
  }
  // The loop above would also pass on an empty log; this shows that the secret was logged, in its
  // redacted form.
  EXPECT_NE(log.find("secret=[redacted]"), std::string::npos) << log;
}

TEST(KeySet, Parse) {
  const std::string key = B64(std::string(32, '\x11'));
  struct Case {
    const char* name;
    std::string text;
    std::size_t size;  // when accepted
    std::string want;  // "" accepted, else the failure text
  };
  // Empty or blank text is an empty set, not a failure; New replaces such a set with the built-in
  // keys. An id may not appear twice, even with the same key. In the "no colon" row the message
  // keeps the blank after the comma and drops the one at the end of the text.
  const Case cases[] = {
      {"empty", "", 0, ""},
      {"blank", " \n\t", 0, ""},
      {"two entries", " a:" + key + " , b:" + key + " ", 2, ""},
      {"no colon", "a:" + key + ", nocolon ", 0,
       "accounts: the account service's key material is unreadable: \" nocolon\" is not "
       "keyId:key"},
      {"empty id", ":" + key, 0,
       "accounts: the account service's key material is unreadable: an entry has an empty key id"},
      {"twice", "a:" + key + ",a:" + key, 0,
       "accounts: the account service's key material is unreadable: key id \"a\" appears twice"},
      {"31 bytes", "short:" + B64(std::string(31, 'k')), 0,
       "accounts: the account service's key material is unreadable: key \"short\": protocol: "
       "invalid key: public key is 31 bytes, want 32"},
      {"blank beside colon", "a :" + key, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = ParseKeySet(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(set.has_value()) << set.error().Message();
      EXPECT_EQ(set->keys().size(), c.size);
      continue;
    }
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().Message(), c.want);
    EXPECT_TRUE(errs::Is(set.error(), kErrUnreadableKeyMaterial));
  }
  // The blank before the colon stays part of the id.
  EXPECT_TRUE(ParseKeySet("a :" + key)->keys().contains("a "));
}

TEST(KeySet, BuiltinEnvelope) {
  EXPECT_EQ(kEnvelopeFamily.size(), 23u);
  EXPECT_EQ(kEnvelopeBegin.size(), 26u);
  EXPECT_EQ(kEnvelopeEnd.size(), 27u);
  // The markers take 26 + 27 characters and leave 80 of base64, or 60 bytes: an id of 16, the
  // colon and 43 characters for a 32-byte key. A longer id or a second key changes this count.
  EXPECT_EQ(kBuiltinKeys.size(), 133u);
  auto builtin = ParseBuiltinKeys(kBuiltinKeys);
  ASSERT_TRUE(builtin.has_value()) << builtin.error().Message();
  ASSERT_EQ(builtin->keys().size(), 1u);
  EXPECT_EQ(builtin->keys().begin()->first.size(), 16u);

  const std::string list = "k1:" + B64(std::string(32, '\x22'));
  const std::string begin(kEnvelopeBegin), end(kEnvelopeEnd);
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "" accepted
  };
  // Text without markers is read as a plain key set, yet the V2 row must be reported as an
  // unsupported envelope rather than a malformed list. A line break inside the base64 is refused,
  // not skipped, and a blank list fails here although ParseKeySet accepts one.
  const Case cases[] = {
      {"plain key set", list, ""},
      {"envelope", begin + B64(list) + end, ""},
      {"other version", "KALVENTO_ACCOUNTS_KEYS_V2:" + B64(list) + end,
       "unsupported trust envelope"},
      {"no end marker", begin + B64(list), "incomplete trust envelope"},
      {"padding", begin + B64(list) + "=" + end, "invalid trust envelope encoding"},
      {"line break", begin + B64(list).insert(10, "\n") + end, "invalid trust envelope encoding"},
      {"empty list", begin + B64(" ") + end, "empty trust envelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = ParseBuiltinKeys(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(set.has_value()) << set.error().Message();
      continue;
    }
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(errs::Is(set.error(), kErrUnreadableKeyMaterial));
    EXPECT_NE(set.error().Message().find(c.want), std::string::npos) << set.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::accounts
