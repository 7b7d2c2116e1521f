/*
 * Checks how connection failures and server errors turn into error values. The first test feeds
 * ConnectError sample libpq texts from a table and compares the message, the SQLSTATE and the
 * detail. The second builds a ServerError by hand and checks that its SQLSTATE is still found
 * through layers of wrapping. Neither needs a database.
 */
#include "internal/platform/pg/connect_error.h"

#include <gtest/gtest.h>

#include "internal/platform/pg/server_error.h"

namespace kalvento::pg {
namespace {

TEST(ConnectErrorTest, ReadsServerMessageOutOfVerboseText) {
  struct Case {
    const char* name;
    const char* libpq;
    const char* text;
    const char* sqlstate;
    // Compared only when the error holds a ServerError, so the empty string in the client-side
    // cases is just a filler.
    const char* detail;
  };
  // In the first case "FATAL:  28P01: password ..." must come out as "FATAL: password ...
  // (SQLSTATE 28P01)", with the LOCATION line gone. The several-hosts case puts "x:  12345: y"
  // into a database name, which has the shape of a code but must not replace 3D000.
  const Case cases[] = {
      {"wrong password",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
       "authentication failed for user \"app\"\nLOCATION:  auth_failed, auth.c:334\n",
       "pg: connect: connection to server at \"127.0.0.1\", port 5432 failed: FATAL: password "
       "authentication failed for user \"app\" (SQLSTATE 28P01)",
       "28P01", ""},
      {"detail kept, location dropped",
       "connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  53300: too many "
       "connections\nDETAIL:  max is 3\nLOCATION:  InitProcess, proc.c:1\n",
       "pg: connect: connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL: too "
       "many connections (SQLSTATE 53300)",
       "53300", "max is 3"},
      {"last of several hosts",
       "connection to server at \"10.0.0.1\", port 5432 failed: Connection refused\n"
       "connection to server at \"10.0.0.2\", port 5432 failed: FATAL:  3D000: database \"x: "
       " 12345: y\" does not exist\nLOCATION:  InitPostgres, postinit.c:948\n",
       "pg: connect: connection to server at \"10.0.0.1\", port 5432 failed: Connection "
       "refused\nconnection to server at \"10.0.0.2\", port 5432 failed: FATAL: database \"x:  "
       "12345: y\" does not exist (SQLSTATE 3D000)",
       "3D000", ""},
      {"client-side failure",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the "
       "server running on that host and accepting TCP/IP connections?\n",
       "pg: connect: connection to server at \"127.0.0.1\", port 1 failed: Connection "
       "refused\n\tIs the server running on that host and accepting TCP/IP connections?",
       "", ""},
      {"lower-case look-alike is no SQLSTATE",
       "could not translate host name \"db:  ab12c: x\" to address\n",
       "pg: connect: could not translate host name \"db:  ab12c: x\" to address", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Error err = ConnectError(c.libpq);
    EXPECT_EQ(err.Message(), c.text);
    // Texts without a server message expect "" here, so a code wrongly read out of them fails the
    // test.
    EXPECT_EQ(SQLStateOf(err), c.sqlstate);
    if (auto server = errs::As<ServerError>(err)) {
      EXPECT_EQ(server->detail(), c.detail);
    }
  }
}

TEST(ServerErrorTest, SQLStateSurvivesWrapping) {
  ServerError::Fields f;
  f.severity = "ERROR";
  f.sqlstate = "40001";
  f.message = "could not serialize access due to read/write dependencies among transactions";
  errs::Error server = MakeServerError(f);
  EXPECT_EQ(server.Message(),
            "ERROR: could not serialize access due to read/write dependencies among "
            "transactions (SQLSTATE 40001)");
  // Two levels of %w, so the lookup has to follow the whole chain and not just one step.
  errs::Error wrapped = errs::Errorf("outer: %w", errs::Errorf("postgres: commit: %w", server));
  EXPECT_TRUE(HasSQLState(wrapped, "40001"));
  // 40P01 shares the class 40 with 40001, so this fails if only the class is compared.
  EXPECT_FALSE(HasSQLState(wrapped, "40P01"));
  EXPECT_EQ(SQLStateOf(wrapped), "40001");
  EXPECT_EQ(SQLStateOf(errs::New("plain")), "");
  EXPECT_EQ(SQLStateOf(errs::Error()), "");
}

}  // namespace
}  // namespace kalvento::pg
