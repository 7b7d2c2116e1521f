/*
 * Checks the dump reader against dumps built as text in memory. Small builders write one JSON line
 * each, Body joins them, and Sealed adds a trailer whose counts and digest fit, so a test can
 * break one rule and leave the rest in order. InspectText runs the reader over the result, and the
 * tests look at the manifest or the error that comes back. The tests that call With address lines
 * by their position in Valid, so that order must stay as it is. The last tests call the time,
 * scope and manifest helpers directly.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/errors.h"

namespace kalvento::store::dump {
namespace {

// Six fraction digits and a final Z are the one shape ParseTime takes, so this text also serves as
// the expected value when a parsed instant is formatted again.
constexpr std::string_view kCreated = "2025-03-07T09:15:00.123456Z";

// The view carries its length, so zero bytes such as those of H(0) are encoded like any others.
std::string B64(std::string_view bytes) { return encoding::kStdBase64.Encode(bytes); }
// A 32-byte chain hash made of one repeated byte.
std::string H(int n) { return std::string(32, static_cast<char>(n)); }

// The instant goes in exactly as given, which lets a test write one the reader must refuse. The
// default format is 1, because format 2 promises a mac and Trailer writes none.
std::string Head(const std::vector<std::string>& tenants, int format = 1,
                 std::string_view created = kCreated) {
  std::string list;
  // The comma goes before every name but the first: for __platform__ and nord the list becomes
  // "__platform__","nord". An empty vector leaves an empty array, which the refusal table uses.
  for (const auto& t : tenants) list += (list.empty() ? "" : ",") + format::Quote(t);
  return format::Sprintf(
      R"({"t":"head","dump":"kalvento-installation","format":%d,"createdAt":"%s","tenants":[%s]})",
      format, created, list);
}
std::string Scope(std::string_view tenant) {
  return format::Sprintf(R"({"t":"scope","tenant":"%s"})", tenant);
}
// The payload is fixed to an empty JSON object in Base64 and createdAt to kCreated; the other
// values are parameters, so that a case can spoil just one of them.
std::string Doc(std::string_view collection, std::string_view id, int version = 1,
                std::string_view updated = kCreated) {
  return format::Sprintf(
      R"({"t":"doc","collection":"%s","id":"%s","payload":"%s","version":%d,"createdAt":"%s","updatedAt":"%s"})",
      collection, id, B64("{}"), version, kCreated, updated);
}
std::string Idx(std::string_view collection, std::string_view id, std::string_view field = "name",
                std::string_view token = "tok") {
  return format::Sprintf(R"({"t":"idx","collection":"%s","id":"%s","field":"%s","token":"%s"})",
                         collection, id, field, token);
}
// Both hashes are given as raw bytes and encoded here. Their width is not checked, so a test can
// pass 31 bytes or none and see the reader refuse the row.
std::string Jrn(std::int64_t seq, std::string_view prev, std::string_view hash,
                std::string_view ref = "ref", std::string_view payload = "x") {
  return format::Sprintf(
      R"({"t":"jrn","seq":%d,"refToken":"%s","payload":"%s","prevHash":"%s","hash":"%s","createdAt":"%s"})",
      seq, ref, B64(payload), B64(prev), B64(hash), kCreated);
}
// Counts and digest are written as given, so a test can make the trailer disagree with the body.
// The keys argument is JSON text and is inserted without quoting.
std::string Trailer(std::int64_t docs, std::int64_t idx, std::int64_t jrn, std::string_view digest,
                    std::string_view keys = "[]") {
  return format::Sprintf(
      R"({"t":"end","documents":%d,"indexes":%d,"journal":%d,"keyIds":%s,"digest":"%s"})", docs,
      idx, jrn, keys, digest);
}

// Each line gets a line feed, the last one too, since the reader takes a file without it as cut
// off in the middle of a line. An empty string in the list becomes a blank line.
std::string Body(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}
std::string Digest(std::string_view bytes) { return encoding::EncodeHex(ossl::SHA256(bytes)); }

// The lines followed by a trailer that counts them and carries their digest.
std::string Sealed(const std::vector<std::string>& lines) {
  std::int64_t docs = 0, idx = 0, jrn = 0;
  for (const auto& l : lines) {
    // Each match adds 1 and each miss 0, so Valid() gives 2 documents, 2 index entries and 3
    // journal rows. The test looks at the start of the line, so the builders must keep "t" as the
    // first key.
    docs += l.starts_with(R"({"t":"doc")");
    idx += l.starts_with(R"({"t":"idx")");
    jrn += l.starts_with(R"({"t":"jrn")");
  }
  // The digest covers the lines with their line feeds but not the trailer, which has to carry the
  // result.
  const std::string body = Body(lines);
  return body + Trailer(docs, idx, jrn, Digest(body)) + "\n";
}

// Positions matter: 0 is the head, 1 to 3 the platform scope, 4 opens nord, 5 and 6 are its
// document and index entry, and 7 to 9 its journal. Each index entry follows its document, and
// each journal row names the hash of the row before it, starting from H(0). Inserting a line here
// shifts what the With calls replace.
std::vector<std::string> Valid() {
  return {Head({"__platform__", "nord"}),
          Scope("__platform__"),
          Doc("settings", "s1"),
          Idx("settings", "s1"),
          Scope("nord"),
          Doc("products", "p1"),
          Idx("products", "p1"),
          Jrn(1, H(0), H(1)),
          Jrn(2, H(1), H(2)),
          Jrn(3, H(2), H(3))};
}

// Valid() with line i replaced (or, with an empty text, removed).
std::vector<std::string> With(std::size_t i, std::string line) {
  auto lines = Valid();
  if (line.empty()) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
  } else {
    lines[i] = std::move(line);
  }
  return lines;
}

// The input reads from the stream and the stream holds the text, so both are kept alive here until
// Inspect has returned.
errs::Result<Manifest> InspectText(const std::string& text) {
  std::istringstream in(text);
  StreamInput input(in);
  return Inspect(&input);
}

// Expected messages are spelled out in full, so a change of wording in the reader shows up here.
// With an empty detail this gives the bare prefix, which the refusal test uses on its own.
std::string Mismatch(std::string_view detail) {
  return "dump: the file does not match its own record of itself: " + std::string(detail);
}
std::string Unreadable(std::string_view detail) {
  return "dump: unreadable format: " + std::string(detail);
}

TEST(InspectTest, AcceptsAValidDump) {
  auto m = InspectText(Sealed(Valid()));
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->format, 1);
  // Formatting the parsed instant must give back the text in the head, down to the microsecond.
  EXPECT_EQ(clock::FormatMicros(m->created_at), kCreated);
  ASSERT_EQ(m->tenants.size(), 2u);
  EXPECT_TRUE(m->tenants[0].IsPlatform());
  EXPECT_EQ(m->tenants[1].String(), "nord");
  // The counts run over the whole file, not per scope: one document lies in the platform scope and
  // one in nord.
  EXPECT_EQ(m->documents, 2);
  EXPECT_EQ(m->indexes, 2);
  EXPECT_EQ(m->journal_rows, 3);
  EXPECT_TRUE(m->key_ids.empty());
}

TEST(InspectTest, KeyIdsAreTakenAsWrittenOutsideTheDigest) {
  std::string text = Sealed(Valid());
  const std::string written = R"("keyIds":["00112233445566ff","aa"])";
  // The text replaced is 11 characters long, "keyIds":[] in full. It stands in the trailer, after
  // the bytes the digest covers, so the digest still fits although the file has changed.
  text.replace(text.find(R"("keyIds":[])"), 11, written);
  auto m = InspectText(text);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->key_ids, (std::vector<std::string>{"00112233445566ff", "aa"}));
}

TEST(InspectTest, TrailingWhiteSpaceWithoutLineFeedIsAccepted) {
  // The spaces and the tab come after the trailer's own line feed and are not ended by another.
  // With a line feed they would form a line after the trailer, and the refusal table shows that a
  // blank line there is an error.
  EXPECT_TRUE(InspectText(Sealed(Valid()) + "  \t"));
}

TEST(InspectTest, EmptyScopesGiveHeadScopeLinesAndZeroTrailer) {
  // A scope without rows still needs its scope line, because the reader compares the number of
  // scopes in the head with the number opened in the body.
  const std::string body =
      Body({Head({"__platform__", "nord"}), Scope("__platform__"), Scope("nord")});
  auto m = InspectText(body + Trailer(0, 0, 0, Digest(body)) + "\n");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->documents + m->indexes + m->journal_rows, 0);
}

// The head alone says which scopes a file holds, even of a file cut short
// after it; a head that is no head is refused as the whole inspection
// refuses it.
TEST(InspectTest, TheHeadAloneNamesTheScopes) {
  const auto head_of = [](const std::string& text) {
    std::istringstream in(text);
    StreamInput input(in);
    return InspectHead(&input);
  };
  // This text has no trailer, and nord is announced but never opened. Inspect would refuse it,
  // while InspectHead needs just the first line and leaves the row counts at 0.
  auto m = head_of(Body({Head({"__platform__", "nord"}), Scope("__platform__")}));
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->tenants.size(), 2u);
  EXPECT_EQ(m->tenants[1].String(), "nord");
  EXPECT_EQ(clock::FormatMicros(m->created_at), kCreated);
  EXPECT_EQ(m->documents, 0);
  EXPECT_EQ(head_of(Body({Head({"__platform__"}, 3)})).error().Message(),
            Unreadable("the file is format 3, this build reads format 2"));
  // A format 2 head passes by itself. The missing mac shows only at the trailer, so the same head
  // in a whole file is refused in the table below.
  EXPECT_EQ(head_of(Body({Head({"__platform__"}, 2)}))->format, 2);
  EXPECT_FALSE(head_of(""));
  EXPECT_FALSE(InspectHead(nullptr));
}

TEST(InspectTest, NoInput) {
  // A null input is a different fault from an empty file: it gets its own message, without the
  // mismatch prefix that an empty file gets.
  auto m = Inspect(nullptr);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "dump: nothing to read");
}

TEST(InspectTest, RefusesDamagedFiles) {
  const std::string valid = Sealed(Valid());
  const std::string valid_body = Body(Valid());
  // One byte of a token changed: every check passes but the digest.
  std::string changed = valid;
  // The old and new text are both 13 characters long, so the body keeps its length and can be cut
  // out again below. The first match is the index entry of settings/s1; the trailer still holds
  // the digest of the unchanged body.
  changed.replace(changed.find(R"("token":"tok")"), 13, R"("token":"tol")");
  const std::string changed_body = changed.substr(0, valid_body.size());
  std::string upper = valid;
  const std::string digest = Digest(valid_body);
  std::string upper_digest = digest;
  // Digits stay as they are and only the letters a to f change. The upper-case form names the same
  // hash, yet it must be refused, because the reader compares the digest as text.
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(c));
  upper.replace(upper.find(digest), digest.size(), upper_digest);
  // Two blocks of the reader and one byte more, in a line that never ends.
  const std::string long_line = R"({"t":"doc","payload":")" + std::string(kMaxLineBytes, 'A');

  // A mismatch is a file that contradicts itself or breaks the rules of its rows. Unreadable is
  // kept for a file that is no such dump or has a format number this build does not read.
  enum class Fault { kMismatch, kUnreadable };
  struct Case {
    std::string name;
    std::string file;
    Fault fault;
    // Left empty where only the mismatch prefix is checked and not the detail after it.
    std::string message;
  };
  // Most cases change one line and seal the file again, so counts and digest fit and the refusal
  // must come from the rule under test. In the journal gap case, row 4 names H(2) correctly as its
  // predecessor, so the number alone is wrong: 4 comes where 3 is due. The order of checks shows
  // in the messages, so a file with two faults would be tied to whichever the reader meets first.
  const Case cases[] = {
      {"empty file", "", Fault::kMismatch, Mismatch("the file ends before its trailer")},
      {"only white space", "  ", Fault::kMismatch, Mismatch("the file ends before its trailer")},
      {"stops at a line boundary before the trailer", Body(Valid()), Fault::kMismatch,
       Mismatch("the file ends before its trailer")},
      {"last line without line feed", valid.substr(0, valid.size() - 1), Fault::kMismatch,
       Mismatch("the file ends in the middle of a line")},
      {"blank line", Body({Head({"nord"}), ""}), Fault::kMismatch, ""},
      {"not JSON", Body({Head({"nord"}), "{\"t\":"}), Fault::kMismatch, ""},
      {"line too long", Head({"nord"}) + "\n" + long_line, Fault::kMismatch,
       Mismatch(format::Sprintf("a line longer than %d bytes, more than a dump can carry",
                                kMaxLineBytes))},
      {"another marker",
       Sealed(With(0, R"({"t":"head","dump":"kalvento","format":1,"tenants":["nord"]})")),
       Fault::kUnreadable, Unreadable("this is not a Kalvento installation dump")},
      {"scope line first", Sealed(With(0, "")), Fault::kUnreadable,
       Unreadable("this is not a Kalvento installation dump")},
      {"format 3", Sealed(With(0, Head({"__platform__", "nord"}, 3))), Fault::kUnreadable,
       Unreadable("the file is format 3, this build reads format 2")},
      // The format promises a mac; whoever reads the file sees it is gone.
      {"format 2 without a mac", Sealed(With(0, Head({"__platform__", "nord"}, 2))),
       Fault::kMismatch,
       Mismatch("the head promises a mac and the trailer carries none: the file was changed")},
      {"no scope in the head", Sealed(With(0, Head({}))), Fault::kMismatch,
       Mismatch("the header names no scope")},
      {"head instant with five digits",
       Sealed(With(0, Head({"__platform__", "nord"}, 1, "2025-03-07T09:15:00.12345Z"))),
       Fault::kMismatch,
       Mismatch("createdAt \"2025-03-07T09:15:00.12345Z\" is not an instant this format can "
                "carry")},
      {"scope outside the grammar", Sealed(With(0, Head({"__platform__", "Nord"}))),
       Fault::kMismatch, Mismatch("tenant: invalid identifier: \"N\" at position 0")},
      {"scope named twice", Sealed(With(0, Head({"__platform__", "__platform__"}))),
       Fault::kMismatch, Mismatch("the header names __platform__ twice")},
      {"scopes out of order", Sealed(With(0, Head({"nord", "__platform__"}))), Fault::kMismatch,
       Mismatch("the rows of \"__platform__\" arrive where \"nord\" was announced")},
      {"row before any scope", Sealed({Head({"nord"}), Doc("products", "p1"), Scope("nord")}),
       Fault::kMismatch, Mismatch("a \"doc\" line before any scope was opened")},
      {"index before its document",
       Sealed({Head({"nord"}), Scope("nord"), Idx("products", "p1"), Doc("products", "p1")}),
       Fault::kMismatch, Mismatch("an index entry for products/p1, which is not in the dump")},
      {"index for a document of another scope",
       Sealed({Head({"__platform__", "nord"}), Scope("__platform__"), Doc("settings", "s1"),
               Scope("nord"), Idx("settings", "s1")}),
       Fault::kMismatch, Mismatch("an index entry for settings/s1, which is not in the dump")},
      {"journal gap", Sealed(With(9, Jrn(4, H(2), H(3)))), Fault::kMismatch,
       Mismatch("protocol entry 4 follows 2 — the chain has a gap")},
      {"journal starting at 2", Sealed({Head({"nord"}), Scope("nord"), Jrn(2, H(1), H(2))}),
       Fault::kMismatch, Mismatch("protocol entry 2 follows 0 — the chain has a gap")},
      {"hash of 31 bytes", Sealed(With(7, Jrn(1, H(0), std::string(31, '\1')))), Fault::kMismatch,
       Mismatch("protocol entry 1 carries a digest of the wrong width")},
      {"empty previous hash", Sealed(With(7, Jrn(1, "", H(1)))), Fault::kMismatch,
       Mismatch("protocol entry 1 carries a digest of the wrong width")},
      {"predecessor not named", Sealed(With(8, Jrn(2, H(9), H(2)))), Fault::kMismatch,
       Mismatch("protocol entry 2 does not name entry 1 as its predecessor")},
      {"unknown line kind", Sealed(With(3, R"({"t":"note"})")), Fault::kMismatch,
       Mismatch("unknown line kind \"note\"")},
      {"second head inside", Sealed(With(4, Head({"nord"}))), Fault::kMismatch,
       Mismatch("unknown line kind \"head\"")},
      {"unregistered collection", Sealed(With(5, Doc("recipes", "p1"))), Fault::kMismatch,
       Mismatch("store: unknown collection: \"recipes\"")},
      {"document without id", Sealed(With(5, Doc("products", ""))), Fault::kMismatch,
       Mismatch("a document in products without an identifier")},
      {"document version 0", Sealed(With(5, Doc("products", "p1", 0))), Fault::kMismatch,
       Mismatch("products/p1 carries version 0")},
      {"updatedAt without Z",
       Sealed(With(5, Doc("products", "p1", 1, "2025-03-07T09:15:00.123456"))), Fault::kMismatch,
       Mismatch("updatedAt \"2025-03-07T09:15:00.123456\" is not an instant this format can "
                "carry")},
      {"index without field", Sealed(With(6, Idx("products", "p1", ""))), Fault::kMismatch,
       Mismatch("an index entry for products/p1 without a field")},
      {"index without token", Sealed(With(6, Idx("products", "p1", "name", ""))), Fault::kMismatch,
       Mismatch("an index entry for products/p1 without a token")},
      {"journal numbered 0", Sealed(With(7, Jrn(0, H(0), H(1)))), Fault::kMismatch,
       Mismatch("a protocol entry numbered 0")},
      {"journal without reference", Sealed(With(7, Jrn(1, H(0), H(1), ""))), Fault::kMismatch,
       Mismatch("protocol entry 1 without a reference token")},
      {"journal without payload", Sealed(With(7, Jrn(1, H(0), H(1), "ref", ""))), Fault::kMismatch,
       Mismatch("protocol entry 1 without a payload")},
      {"trailer counts wrong", valid_body + Trailer(2, 2, 4, Digest(valid_body)) + "\n",
       Fault::kMismatch, Mismatch("the trailer counts 2/2/4 rows and the file carries 2/2/3")},
      {"scope missing", Sealed({Head({"__platform__", "nord"}), Scope("__platform__")}),
       Fault::kMismatch, Mismatch("the header names 2 scopes and the file carries 1")},
      {"changed byte", changed, Fault::kMismatch,
       Mismatch(format::Sprintf("the file hashes to %s and its trailer says %s",
                                Digest(changed_body), digest))},
      {"upper-case digest", upper, Fault::kMismatch,
       Mismatch(
           format::Sprintf("the file hashes to %s and its trailer says %s", digest, upper_digest))},
      {"two dumps in one file", valid + valid, Fault::kMismatch,
       Mismatch("a \"head\" line after the trailer — two dumps in one file?")},
      {"blank line after the trailer", valid + "\n", Fault::kMismatch, ""},
  };
  for (const Case& c : cases) {
    // Puts the name of the case into each failure below, since all cases share the same
    // assertions.
    SCOPED_TRACE(c.name);
    auto m = InspectText(c.file);
    // A file that is accepted by mistake ends the whole test here, because there is then no error
    // to look at; the cases after it do not run.
    ASSERT_FALSE(m);
    const errs::Error& err = m.error();
    switch (c.fault) {
      case Fault::kMismatch:
        EXPECT_TRUE(errs::Is(err, kErrMismatch)) << err.Message();
        // The two kinds must exclude each other, so that a caller can tell a damaged file from one
        // of another format. Each branch therefore also checks that the other kind is absent.
        EXPECT_FALSE(errs::Is(err, kErrUnreadableFormat));
        break;
      case Fault::kUnreadable:
        EXPECT_TRUE(errs::Is(err, kErrUnreadableFormat)) << err.Message();
        EXPECT_FALSE(errs::Is(err, kErrMismatch));
        break;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(err.Message(), c.message);
    } else {
      EXPECT_TRUE(err.Message().starts_with(Mismatch(""))) << err.Message();
    }
  }
}

TEST(InspectTest, ScopeWrappedGrammarFaultStaysTestable) {
  // The name starts with a hyphen, which the identifier grammar refuses. The error must answer to
  // both kinds: the table above compares the text of such a fault, this test what errs::Is finds
  // in it.
  auto m = InspectText(Sealed(With(0, Head({"-a"}))));
  ASSERT_FALSE(m);
  EXPECT_TRUE(errs::Is(m.error(), kErrMismatch));
  EXPECT_TRUE(errs::Is(m.error(), tenant::kErrInvalidIdentifier));
}

TEST(FormatHelpersTest, ParseTimeTakesOnlyTheOneShape) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  // Each refused text differs from an accepted one in a single respect, and some of them are valid
  // RFC 3339, such as the one with an offset or without a fraction. The format is narrower, so
  // that an instant has one spelling.
  const Case cases[] = {
      {"six digits", "2025-03-07T09:15:00.123456Z", true},
      {"zero instant", "0001-01-01T00:00:00.000000Z", true},
      {"five digits", "2025-03-07T09:15:00.12345Z", false},
      {"seven digits", "2025-03-07T09:15:00.1234567Z", false},
      {"no Z", "2025-03-07T09:15:00.123456", false},
      {"offset", "2025-03-07T09:15:00.123456+00:00", false},
      {"lower-case z", "2025-03-07T09:15:00.123456z", false},
      {"no fraction", "2025-03-07T09:15:00Z", false},
      {"month 13", "2025-13-07T09:15:00.123456Z", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ParseTime("createdAt", c.text);
    EXPECT_EQ(t.has_value(), c.ok);
    if (t) {
      // Reading and writing must be exact inverses: an accepted text comes back character for
      // character.
      EXPECT_EQ(FormatTime(*t), c.text);
    } else {
      EXPECT_EQ(t.error().Message(),
                Mismatch(format::Sprintf("createdAt %q is not an instant this format can carry",
                                         c.text)));
    }
  }
  // Finer digits are cut off, not rounded.
  auto fine = clock::ParseRFC3339("2025-03-07T09:15:00.1234569Z");
  ASSERT_TRUE(fine);
  // The seven digits .1234569 become .123456, where rounding would give .123457. The value is
  // parsed through clock because ParseTime refuses seven digits.
  EXPECT_EQ(FormatTime(*fine), "2025-03-07T09:15:00.123456Z");
}

TEST(FormatHelpersTest, ParseScope) {
  auto platform = ParseScope("__platform__");
  ASSERT_TRUE(platform);
  EXPECT_TRUE(platform->IsPlatform());
  EXPECT_TRUE(ParseScope("demo"));  // reserved names are not refused here
  // These are a capital letter, a leading hyphen and an empty name. Each must be reported as a
  // mismatch of the file and still be recognisable as an identifier fault.
  for (std::string_view bad : {"Nord", "-nord", ""}) {
    SCOPED_TRACE(bad);
    auto scope = ParseScope(bad);
    ASSERT_FALSE(scope);
    EXPECT_TRUE(errs::Is(scope.error(), kErrMismatch));
    EXPECT_TRUE(errs::Is(scope.error(), tenant::kErrInvalidIdentifier));
  }
}

TEST(FormatHelpersTest, ManifestString) {
  // Designated initialisers must follow the order in which Manifest declares its fields, so
  // reordering them there breaks this test at compile time.
  Manifest m{
      .format = 1,
      .created_at = *clock::ParseRFC3339("2025-03-07T09:15:00.999999Z"),
      .tenants = {tenant::Platform(), tenant::MustParse("nord")},
      .documents = 5,
      .indexes = 3,
      .journal_rows = 4,
      .key_ids = {"0011223344556677", "8899aabbccddeeff"},
  };
  // The fraction .999999 is dropped, so the text says 09:15:00 and not 09:15:01. Key ids are
  // separated by a space, without quotes or commas.
  EXPECT_EQ(m.String(),
            "2 scopes, 5 documents, 3 index entries, 4 protocol entries, key [0011223344556677 "
            "8899aabbccddeeff], taken 2025-03-07T09:15:00Z");
  // Without key ids the brackets stay and are empty, so the line keeps its shape.
  m.key_ids.clear();
  EXPECT_EQ(m.String(),
            "2 scopes, 5 documents, 3 index entries, 4 protocol entries, key [], taken "
            "2025-03-07T09:15:00Z");
}

}  // namespace
}  // namespace kalvento::store::dump
