#include "internal/platform/pgdsn/pgdsn.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "internal/platform/format/format.h"

namespace kalvento::pgdsn {
namespace {

using std::chrono::seconds;

std::string Label(char first, std::size_t length) {
  std::string label(length, 'a');
  label.front() = first;
  return label;
}

// A DNS name of exactly `length` characters made of 63-character labels.
std::string NameOfLength(std::size_t length) {
  std::string name;
  while (name.size() < length) {
    if (!name.empty()) name += '.';
    name += std::string(std::min<std::size_t>(63, length - name.size()), 'h');
  }
  return name;
}

TEST(ParseTest, AcceptsAndRefuses) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string host = "localhost";
    std::uint16_t port = 5432;
    std::string mode = "disable";
    seconds timeout{10};
  };
  const std::string tail = "/pharmacy?sslmode=verify-full";
  const Case cases[] = {
      {"defaults for loopback", "postgresql://app@localhost/pharmacy", true},
      {"scheme in upper case", "POSTGRES://app@localhost/pharmacy", true},
      {"remote without mode", "postgres://app@10.0.0.5/pharmacy", false},
      {"remote verify-full", "postgres://app@10.0.0.5" + tail, true, "10.0.0.5", 5432,
       "verify-full"},
      {"remote disable", "postgres://app@10.0.0.5/pharmacy?sslmode=disable", false},
      {"loopback verify-full", "postgres://app@localhost" + tail, true, "localhost", 5432,
       "verify-full"},
      {"IPv6 loopback with port", "postgres://app@[::1]:6432/pharmacy", true, "::1", 6432},
      {"127/8 is loopback", "postgres://app@127.1.2.3/pharmacy", true, "127.1.2.3"},
      {"mapped 127/8 is loopback", "postgres://app@[::ffff:127.0.0.1]/pharmacy", true,
       "::ffff:127.0.0.1"},
      {"localhost in any case", "postgres://app@LocalHost/pharmacy", true, "LocalHost"},
      {"128.0.0.1 is remote", "postgres://app@128.0.0.1/pharmacy", false},
      {"::2 is remote", "postgres://app@[::2]/pharmacy", false},
      {"localhost subdomain is remote", "postgres://app@localhost.example/pharmacy", false},
      {"unspecified address", "postgres://app@0.0.0.0" + tail, true, "0.0.0.0", 5432,
       "verify-full"},
      {"multicast address", "postgres://app@[ff02::1]" + tail, true, "ff02::1", 5432,
       "verify-full"},
      {"zoned IPv6", "postgres://app@[fe80::1%25eth0]" + tail, false},
      {"zoned loopback", "postgres://app@[::1%25lo]/pharmacy", false},
      {"empty port", "postgres://app@localhost:/pharmacy", false},
      {"port 0", "postgres://app@localhost:0/pharmacy", false},
      {"port 65535", "postgres://app@localhost:65535/pharmacy", true, "localhost", 65535},
      {"port 65536", "postgres://app@localhost:65536/pharmacy", false},
      {"port with leading zeros", "postgres://app@localhost:006432/pharmacy", true, "localhost",
       6432},
      {"path of a slash alone", "postgres://app@localhost/", false},
      {"no path", "postgres://app@localhost", false},
      {"nested path", "postgres://app@localhost/a/b", false},
      {"encoded slash in path", "postgres://app@localhost/a%2Fb", false},
      {"empty user name", "postgres://@localhost/pharmacy", false},
      {"password without user", "postgres://:secret@localhost/pharmacy", false},
      {"no user information", "postgres://localhost/pharmacy", false},
      {"timeout 60", "postgres://app@localhost/pharmacy?connect_timeout=60", true, "localhost",
       5432, "disable", seconds(60)},
      {"timeout 1 with leading zero", "postgres://app@localhost/pharmacy?connect_timeout=01", true,
       "localhost", 5432, "disable", seconds(1)},
      {"timeout 0", "postgres://app@localhost/pharmacy?connect_timeout=0", false},
      {"timeout 61", "postgres://app@localhost/pharmacy?connect_timeout=61", false},
      {"timeout 256", "postgres://app@localhost/pharmacy?connect_timeout=256", false},
      {"timeout with sign", "postgres://app@localhost/pharmacy?connect_timeout=%2B5", false},
      {"timeout empty", "postgres://app@localhost/pharmacy?connect_timeout=", false},
      {"mode given twice", "postgres://app@localhost/pharmacy?sslmode=disable&sslmode=disable",
       false},
      {"mode empty", "postgres://app@localhost/pharmacy?sslmode=", false},
      {"mode in upper case", "postgres://app@localhost/pharmacy?sslmode=DISABLE", false},
      {"mode require", "postgres://app@10.0.0.5/pharmacy?sslmode=require", false},
      {"key in upper case", "postgres://app@localhost/pharmacy?SSLMODE=disable", false},
      {"other key", "postgres://app@localhost/pharmacy?application_name=x", false},
      {"malformed query", "postgres://app@localhost/pharmacy?sslmode=%zz", false},
      {"semicolon in query", "postgres://app@localhost/pharmacy?sslmode=disable;x=1", false},
      {"fragment", "postgres://app@localhost/pharmacy#top", false},
      {"empty fragment", "postgres://app@localhost/pharmacy#", false},
      {"bare question mark", "postgres://app@localhost/pharmacy?", false},
      {"opaque", "postgres:app@localhost/pharmacy", false},
      {"no authority", "postgres:/pharmacy", false},
      {"key=value form", "host=localhost user=app dbname=pharmacy", false},
      {"other scheme", "mysql://app@localhost/pharmacy", false},
      {"not a URL", "postgres://app@local host/pharmacy", false},
      {"label of 63", "postgres://app@" + Label('a', 63) + ".example" + tail, true,
       Label('a', 63) + ".example", 5432, "verify-full"},
      {"label of 64", "postgres://app@" + Label('a', 64) + ".example" + tail, false},
      {"label starting with hyphen", "postgres://app@-db.example" + tail, false},
      {"label ending with hyphen", "postgres://app@db-.example" + tail, false},
      {"empty label", "postgres://app@db..example" + tail, false},
      {"underscore in name", "postgres://app@db_1.example" + tail, false},
      {"non-ASCII name", "postgres://app@d%C3%A9.example" + tail, false},
      {"253 with trailing dot", "postgres://app@" + NameOfLength(252) + "." + tail, true,
       NameOfLength(252) + ".", 5432, "verify-full"},
      {"254 with trailing dot", "postgres://app@" + NameOfLength(253) + "." + tail, false},
      {"control in user", "postgres://a%0Ap@localhost/pharmacy", false},
      {"DEL in password", "postgres://app:se%7Fcret@localhost/pharmacy", false},
      {"C1 control in database", "postgres://app@localhost/ph%C2%85armacy", false},
      {"no-break space in database", "postgres://app@localhost/ph%C2%A0armacy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<ConnectionSettings> got = Parse(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), kErrUnsupportedConnection);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->ssl_mode, c.mode);
    EXPECT_EQ(got->connect_timeout, c.timeout);
    EXPECT_EQ(got->user, "app");
    EXPECT_FALSE(got->database.empty());
  }
}

TEST(ParseTest, DecodesUserPasswordAndDatabase) {
  errs::Result<ConnectionSettings> got =
      Parse("postgres://ap%20p:p%40ss%3Aw%2Frd@localhost/ph%C3%A4rmacy%3F");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->user, "ap p");
  EXPECT_EQ(got->password.view(), "p@ss:w/rd");
  EXPECT_EQ(got->database, "phärmacy?");

  got = Parse("postgres://app@localhost/pharmacy");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->password.view(), "");
}

TEST(ParseTest, LengthLimit) {
  const std::string head = "postgres://app:";
  const std::string rest = "@localhost/pharmacy";
  std::string at_limit = head + std::string(16384 - head.size() - rest.size(), 'p') + rest;
  ASSERT_EQ(at_limit.size(), 16384u);
  EXPECT_TRUE(Parse(at_limit).has_value());
  std::string over = head + std::string(16385 - head.size() - rest.size(), 'p') + rest;
  EXPECT_FALSE(Parse(over).has_value());
  EXPECT_FALSE(WithDefaultTLS(over).has_value());
}

TEST(ParseTest, SettingsPrintOnlyRedaction) {
  ConnectionSettings settings{.host = "db.example",
                              .port = 5432,
                              .database = "pharmacy",
                              .user = "app",
                              .password = ossl::SecretBytes("hunter2"),
                              .ssl_mode = "verify-full",
                              .connect_timeout = seconds(10)};
  std::ostringstream os;
  os << settings;
  for (const std::string& text : {os.str(), format::Sprintf("%v", settings),
                                  format::Sprintf("%s", settings), settings.String()}) {
    EXPECT_EQ(text, "[REDACTED]");
  }
}

TEST(WithDefaultTLSTest, DefaultsModeAndWritesCanonicalForm) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"loopback gets disable after other keys",
       "postgres://app@localhost/pharmacy?connect_timeout=5",
       "postgres://app@localhost/pharmacy?connect_timeout=5&sslmode=disable"},
      {"remote gets verify-full", "postgres://app@10.0.0.5/pharmacy",
       "postgres://app@10.0.0.5/pharmacy?sslmode=verify-full"},
      {"existing mode kept", "postgresql://app@localhost/pharmacy?sslmode=verify-full",
       "postgresql://app@localhost/pharmacy?sslmode=verify-full"},
      {"IPv6 loopback, escapes kept", "POSTGRES://app:p%40ss@[::1]:6432/ph%20armacy",
       "postgres://app:p%40ss@[::1]:6432/ph%20armacy?sslmode=disable"},
      {"remote disable kept, then refused", "postgres://app@10.0.0.5/pharmacy?sslmode=disable", ""},
      {"empty mode counts as present", "postgres://app@localhost/pharmacy?sslmode=", ""},
      {"repeated key kept, then refused",
       "postgres://app@localhost/pharmacy?sslmode=disable&sslmode=disable", ""},
      {"bare question mark", "postgres://app@localhost/pharmacy?", ""},
      {"malformed query", "postgres://app@localhost/pharmacy?a=%zz", ""},
      {"semicolon in query", "postgres://app@localhost/pharmacy?a=1;b=2", ""},
      {"fragment", "postgres://app@localhost/pharmacy#x", ""},
      {"not a URL", "postgres://app@[::1/pharmacy", ""},
      {"key=value form", "host=localhost dbname=pharmacy", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<std::string> got = WithDefaultTLS(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), kErrUnsupportedConnection);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(FromFieldsTest, BuildsConnectionStrings) {
  struct Case {
    std::string name;
    std::string host, user, password, database;
    bool ok;
    std::string want_text = "";  // checked when set
    std::string want_user = "";  // the trimmed user when it differs
  };
  const Case cases[] = {
      {"remote", "10.0.0.5", "app", "", "pharmacy", true,
       "postgres://app:@10.0.0.5/pharmacy?sslmode=verify-full"},
      {"loopback", "localhost", "app", "", "pharmacy", true,
       "postgres://app:@localhost/pharmacy?sslmode=disable"},
      {"blanks around host", "  localhost ", "app", "", "pharmacy", true,
       "postgres://app:@localhost/pharmacy?sslmode=disable"},
      {"unicode blanks around user", "localhost", "\u00a0app\u3000 ", "pw", "pharmacy", true,
       "postgres://app:pw@localhost/pharmacy?sslmode=disable", "app"},
      {"blanks in password and database kept", "localhost", "app", " p w ", " ph armacy", true},
      {"special characters survive", "[::1]:6432", "a:p@p/?#%", "p@ss:w/rd?#%&=+ é", "ph?#%&é+",
       true},
      {"host with port", "db.example:6543", "app", "pw", "pharmacy", true,
       "postgres://app:pw@db.example:6543/pharmacy?sslmode=verify-full"},
      {"user ending in line feed", "localhost", "app\n", "", "pharmacy", false},
      {"host ending in line feed", "localhost\n", "app", "", "pharmacy", false},
      {"host with tab", "\tlocalhost", "app", "", "pharmacy", false},
      {"control in password", "localhost", "app", "p\x01w", "pharmacy", false},
      {"control in database", "localhost", "app", "", "ph\x7f", false},
      {"slash in database", "localhost", "app", "", "a/b", false},
      {"empty database", "localhost", "app", "", "", false},
      {"empty user", "localhost", "  ", "pw", "pharmacy", false},
      {"empty host", " ", "app", "pw", "pharmacy", false},
      {"IPv6 without brackets", "::1", "app", "", "pharmacy", false},
      {"at sign in host", "evil@localhost", "app", "", "pharmacy", false},
      {"path in host", "localhost/other", "app", "", "pharmacy", false},
      {"zoned host", "[fe80::1%eth0]", "app", "", "pharmacy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<std::string> got = FromFields(c.host, c.user, c.password, c.database);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error(), kErrUnsupportedConnection);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    if (!c.want_text.empty()) {
      EXPECT_EQ(*got, c.want_text);
    }
    errs::Result<ConnectionSettings> back = Parse(*got);
    ASSERT_TRUE(back.has_value()) << *got;
    EXPECT_EQ(back->user, c.want_user.empty() ? c.user : c.want_user);
    EXPECT_EQ(back->password.view(), c.password);
    EXPECT_EQ(back->database, c.database);
  }
}

// The options libpq reads from a connection string, by keyword; nothing
// when libpq refuses the text.
std::optional<std::map<std::string, std::string>> LibpqOptions(const std::string& text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  PQfreemem(error);
  if (options == nullptr) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) out[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  return out;
}

TEST(WithoutPasswordTest, RemovesEveryPasswordAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::optional<std::string> want;  // nothing: refused
  };
  const Case cases[] = {
      {"postgres://kv:geheim@db.example:5433/kalvento?sslmode=verify-full",
       "postgres://kv@db.example:5433/kalvento?sslmode=verify-full"},
      {"postgresql://kv@db/x?password=geheim&sslmode=disable",
       "postgresql://kv@db/x?sslmode=disable"},
      {"postgres://kv:p%40ss@db/x?application_name=a", "postgres://kv@db/x?application_name=a"},
      {"host=db user=kv password=geheim dbname=x", "host=db user=kv dbname=x"},
      {"  password = 'ge heim\\' x'  host=db  ", "host=db"},
      {"password=a\\ b host=db password=second", "host=db"},
      {"host='' dbname=x", "host='' dbname=x"},
      {"", ""},
      {"host=db password='unterminated", std::nullopt},
      {"host", std::nullopt},
      {"=x", std::nullopt},
      {"password=trailing\\", std::nullopt},
      {"postgres://kv:geheim@[::1/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    errs::Result<std::string> got = WithoutPassword(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? *got : "refused");
    if (!got) {
      EXPECT_EQ(got.error(), kErrUnsupportedConnection);
      continue;
    }
    EXPECT_EQ(*got, *c.want);
    EXPECT_EQ(got->find("geheim"), std::string::npos);
    // libpq reads the same settings, less the password.
    std::optional<std::map<std::string, std::string>> before = LibpqOptions(c.in);
    std::optional<std::map<std::string, std::string>> after = LibpqOptions(*got);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->count("password"), 0u);
    before->erase("password");
    EXPECT_EQ(*before, *after);
  }
}

// Connects to the test cluster through the platform client with a string
// built from the fields of the configured URL.
TEST(FromFieldsTest, ConnectsToTestDatabase) {
  const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
  if (url == nullptr || *url == '\0') {
    GTEST_SKIP() << "KALVENTO_TEST_DATABASE_URL is not set";
  }
  errs::Result<ConnectionSettings> fields = Parse(url);
  ASSERT_TRUE(fields.has_value()) << fields.error().Message();
  std::string host =
      fields->host.find(':') == std::string::npos ? fields->host : "[" + fields->host + "]";
  host += ":" + std::to_string(fields->port);
  errs::Result<std::string> dsn =
      FromFields(host, fields->user, fields->password.view(), fields->database);
  ASSERT_TRUE(dsn.has_value()) << dsn.error().Message();

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(dsn->c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), "SELECT 1"), &PQclear);
  ASSERT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  ASSERT_EQ(PQntuples(res.get()), 1);
  EXPECT_STREQ(PQgetvalue(res.get(), 0, 0), "1");
}

}  // namespace
}  // namespace kalvento::pgdsn
