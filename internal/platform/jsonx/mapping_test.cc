/*
 * Drives the table-based JSON mapping from both sides: structs publish a static table of fields,
 * and Encode, Decode and DecodeFirst use it to write objects as text and read them back. The
 * structs between the tests are fixtures whose default values matter, because several tests check
 * what decoding leaves untouched. Failures come back as results rather than exceptions, and
 * ErrorOf gives access to the kind, member, field and path to compare. Tests with many inputs loop
 * over a local table of cases, each with a fresh target and a trace naming the case. The last
 * tests add types with their own read and write functions, tables outside the struct, and embedded
 * groups; there a bad table throws when it is built.
 */
#include "internal/platform/jsonx/mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/jsonx/jsonx_test_support.h"

namespace kalvento::jsonx {
namespace {

using testing::ErrorOf;

struct Problem {
  std::string code;
  std::map<std::string, std::string> params;
  std::string request_id;
  std::string number;
  static const Fields<Problem>& JsonFields() {
    // Built on the first call and shared by later ones. The order of the entries is the order in
    // which Encode writes the members.
    static const Fields<Problem> fields{
        Field<&Problem::code>("code"),
        Field<&Problem::params>("params", kOmitEmpty),
        Field<&Problem::request_id>("requestId", kOmitEmpty),
        Field<&Problem::number>("number", kOmitEmpty),
    };
    return fields;
  }
};

struct Envelope {
  Problem error;
  static const Fields<Envelope>& JsonFields() {
    static const Fields<Envelope> fields{Field<&Envelope::error>("error")};
    return fields;
  }
};

TEST(EncodeTest, ProblemEnvelope) {
  Envelope e;
  e.error.code = "request.method_not_allowed";
  e.error.params = {{"allowed", "GET, HEAD"}};
  e.error.request_id = "0123456789abcdef0123456789abcdef";
  e.error.number = "KV-9011";
  WriteOptions plain{StringMode::kPlain};
  EXPECT_EQ(*Encode(e, plain),
            R"({"error":{"code":"request.method_not_allowed","params":{"allowed":"GET, HEAD"},)"
            R"("requestId":"0123456789abcdef0123456789abcdef","number":"KV-9011"}})");

  // With only the code set, the three kOmitEmpty members vanish, including the empty params map,
  // which would otherwise have to appear as a member.
  Envelope bare;
  bare.error.code = "internal.error";
  const std::string fallback = *Encode(bare, plain);
  EXPECT_EQ(fallback, R"({"error":{"code":"internal.error"}})");
  // The text is 35 characters: 9 for the outer brace, "error" and colon, 8 for the inner brace,
  // "code" and colon, 16 for the quoted value and 2 closing braces. The line feed makes 36.
  EXPECT_EQ(fallback.size() + 1, 36U);  // with the final line feed
}

struct Item {
  std::string name;
  std::int32_t qty = 0;
  static const Fields<Item>& JsonFields() {
    static const Fields<Item> fields{Field<&Item::name>("name"), Field<&Item::qty>("qty")};
    return fields;
  }
};

struct Order {
  std::string id;
  std::vector<Item> items;
  // No entry here uses kOmitEmpty, so a zero qty or an empty list stays in the output.
  std::optional<Item> gift;
  std::map<std::string, std::int64_t> counts;
  static const Fields<Order>& JsonFields() {
    static const Fields<Order> fields{
        Field<&Order::id>("id"),
        Field<&Order::items>("items"),
        Field<&Order::gift>("gift"),
        Field<&Order::counts>("counts"),
    };
    return fields;
  }
};

TEST(DecodeTest, NestedValues) {
  Order o;
  auto r = Decode(
      R"({"id":"A1","items":[{"name":"x","qty":2},{"name":"y"}],"gift":{"name":"g","qty":1},)"
      R"("counts":{"a":1,"b":-2}})",
      o, DecodeOptions::Strict());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(o.id, "A1");
  ASSERT_EQ(o.items.size(), 2U);
  EXPECT_EQ(o.items[1].name, "y");
  // The second element had no qty, so it keeps the default of a newly made Item.
  EXPECT_EQ(o.items[1].qty, 0);
  ASSERT_TRUE(o.gift.has_value());
  EXPECT_EQ(o.gift->qty, 1);
  EXPECT_EQ(o.counts, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", -2}}));
  // Not the input text again: the qty that was missing from "y" is now written as 0.
  EXPECT_EQ(*Encode(o), R"({"id":"A1","items":[{"name":"x","qty":2},{"name":"y","qty":0}],)"
                        R"("gift":{"name":"g","qty":1},"counts":{"a":1,"b":-2}})");
}

TEST(DecodeTest, StrictRefusals) {
  // The three locations differ in detail. For the misspelt name in the second list element, member
  // is the bare "nme", field joins the names to "items.nme", and path also carries the index,
  // "items.1.nme". A map key shows up only in path: "counts.a" against "counts" for the other two.
  // json_type and expected are filled for type mismatches and stay empty for the other kinds.
  struct Case {
    const char* name;
    std::string in;
    ErrorKind kind;
    std::string member;
    std::string field;
    std::string path;
    std::string json_type;
    std::string expected;
  };
  const Case cases[] = {
      {"unknown member", R"({"id":"1","extra":1})", ErrorKind::kUnknownField, "extra", "extra",
       "extra", "", ""},
      {"unknown member in a list element", R"({"items":[{"name":"a"},{"nme":"b"}]})",
       ErrorKind::kUnknownField, "nme", "items.nme", "items.1.nme", "", ""},
      {"wrong type", R"({"id":1})", ErrorKind::kTypeMismatch, "id", "id", "id", "number", "string"},
      {"wrong type deep", R"({"items":[{"name":"a","qty":"two"}]})", ErrorKind::kTypeMismatch,
       "qty", "items.qty", "items.0.qty", "string", "int32"},
      {"wrong type in a map", R"({"counts":{"a":true}})", ErrorKind::kTypeMismatch, "counts",
       "counts", "counts.a", "bool", "int64"},
      {"list given an object", R"({"items":{}})", ErrorKind::kTypeMismatch, "items", "items",
       "items", "object", "array"},
      {"body not an object", "[1]", ErrorKind::kTypeMismatch, "", "", "", "array", "object"},
      {"fraction into an integer", R"({"items":[{"qty":1.5}]})", ErrorKind::kTypeMismatch, "qty",
       "items.qty", "items.0.qty", "number", "int32"},
      {"trailing brace", R"({"id":"1"}})", ErrorKind::kTrailingData, "", "", "", "", ""},
      {"second value", R"({"id":"1"} {"id":"2"})", ErrorKind::kTrailingData, "", "", "", "", ""},
      // The whole text is checked before decoding, so broken syntax wins over
      // an earlier type mismatch.
      {"syntax after a mismatch", R"({"id":1,)", ErrorKind::kSyntax, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order o;
    auto r = Decode(c.in, o, DecodeOptions::Strict());
    // Must stop the test here, since error() is only meaningful on a failed result.
    ASSERT_FALSE(r.has_value());
    const DecodeError& e = ErrorOf(r.error());
    EXPECT_EQ(e.kind(), c.kind) << e.Message();
    EXPECT_EQ(e.member(), c.member);
    EXPECT_EQ(e.field(), c.field);
    EXPECT_EQ(e.path(), c.path);
    EXPECT_EQ(e.json_type(), c.json_type);
    EXPECT_EQ(e.expected(), c.expected);
  }
}

TEST(DecodeTest, MessagesFollowTheUsualWording) {
  Order o;
  auto unknown = Decode(R"({"extra":1})", o, DecodeOptions::Strict());
  EXPECT_EQ(unknown.error().Message(), "json: unknown field \"extra\"");
  // Default options are enough for this: being lenient about unknown members does not relax type
  // checks. The message uses the field form, without the list index.
  auto type = Decode(R"({"items":[{"qty":"x"}]})", o);
  EXPECT_EQ(type.error().Message(),
            "json: cannot unmarshal string into field items.qty of type int32");
  // The JSON type is right but 3000000000 is above the int32 maximum of 2147483647, so the message
  // quotes the number as well as its type.
  auto range = Decode(R"({"items":[{"qty":3000000000}]})", o);
  EXPECT_EQ(range.error().Message(),
            "json: cannot unmarshal number 3000000000 into field items.qty of type int32");
  // A mismatch at the top has no field to name, so the wording changes to "into value".
  auto top = Decode("true", o);
  EXPECT_EQ(top.error().Message(), "json: cannot unmarshal bool into value of type object");
}

TEST(DecodeTest, LenientIgnoresUnknownMembers) {
  Order o;
  // The known member sits between two unknown ones, so the decoder has to skip the whole nested
  // value of "x" and pick up again at "id".
  ASSERT_TRUE(Decode(R"({"x":{"deep":[1,{"y":2}]},"id":"1","z":null})", o).has_value());
  EXPECT_EQ(o.id, "1");
}

TEST(DecodeFirstTest, ReadsOneValueAndReportsWhereItEnds) {
  // The end is a byte offset into the input, just past the first value. The object itself is 10
  // bytes, and a leading blank counts too, which gives 11 in the third case. What follows is not
  // judged: "xyz" after the object passes here, whereas Decode reports a second value or a stray
  // brace as trailing data.
  struct Case {
    const char* name;
    std::string in;
    std::size_t end;
  };
  const Case cases[] = {
      {"alone", R"({"id":"1"})", 10},
      {"closing brace after", R"({"id":"1"}})", 10},
      {"second value after", R"( {"id":"1"} {"id":"2"})", 11},
      {"garbage after", R"({"id":"1"}xyz)", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order o;
    auto r = DecodeFirst(c.in, o);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.end);
    EXPECT_EQ(o.id, "1");
  }
  Order o;
  // The first value must still be complete; an object cut off before its brace fails.
  EXPECT_FALSE(DecodeFirst(R"({"id":"1")", o).has_value());
}

struct Numbers {
  std::int8_t i8 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint64_t u64 = 0;
  int i = 0;
  double d = 0;
  float f = 0;
  static const Fields<Numbers>& JsonFields() {
    static const Fields<Numbers> fields{
        Field<&Numbers::i8>("i8"),   Field<&Numbers::i64>("i64"), Field<&Numbers::u8>("u8"),
        Field<&Numbers::u64>("u64"), Field<&Numbers::i>("i"),     Field<&Numbers::d>("d"),
        Field<&Numbers::f>("f"),
    };
    return fields;
  }
};

TEST(DecodeTest, NumbersMustFitTheirType) {
  // Integers are judged by how they are written, not only by value: 1e2 and 1.0 are whole numbers
  // but are refused. Minus zero is accepted for a signed type and refused for an unsigned one.
  // Floating-point members refuse overflow, such as 1e400 for a double or 1e39 for a float, but
  // accept underflow, so 1e-400 and 1e-50 are fine. A quoted number is a string and never
  // converts.
  struct Case {
    const char* in;
    bool ok;
  };
  const Case cases[] = {
      {R"({"i8":-128})", true},
      {R"({"i8":128})", false},
      {R"({"i64":-9223372036854775808})", true},
      {R"({"i64":9223372036854775807})", true},
      {R"({"i64":9223372036854775808})", false},
      {R"({"i64":-9223372036854775809})", false},
      {R"({"i64":123456789012345678901234567890})", false},
      {R"({"i64":-0})", true},
      {R"({"i64":1e2})", false},
      {R"({"i64":1.0})", false},
      {R"({"u8":255})", true},
      {R"({"u8":256})", false},
      {R"({"u64":18446744073709551615})", true},
      {R"({"u64":18446744073709551616})", false},
      {R"({"u64":-1})", false},
      {R"({"u64":-0})", false},
      {R"({"i":2147483648})", false},
      {R"({"d":1e308})", true},
      {R"({"d":1e400})", false},
      {R"({"d":-1e400})", false},
      {R"({"d":1e-400})", true},
      {R"({"d":5e-324})", true},
      {R"({"f":3.4e38})", true},
      {R"({"f":1e39})", false},
      {R"({"f":1e-50})", true},
      {R"({"d":"1"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Numbers n;
    auto r = Decode(c.in, n);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Message());
    if (!r) {
      // A number out of range has no kind of its own; it is reported like a wrong type.
      EXPECT_EQ(ErrorOf(r.error()).kind(), ErrorKind::kTypeMismatch);
    }
  }
  Numbers n;
  // Reads the accepted extremes together in order to check the stored values, which the loop above
  // does not do.
  ASSERT_TRUE(Decode(R"({"i64":-9223372036854775808,"u64":18446744073709551615,"d":-1e-400,)"
                     R"("f":0.1,"i8":-0})",
                     n)
                  .has_value());
  EXPECT_EQ(n.i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n.u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(n.d, 0.0);
  // Needed beside the comparison above, because -0.0 == 0.0 is true. The underflow of -1e-400 must
  // keep its sign.
  EXPECT_TRUE(std::signbit(n.d));
  EXPECT_EQ(n.f, 0.1F);
  // Negative zero survives as -0 in the double but not in i8, as integers have no such value. The
  // float is written as 0.1, not with the extra digits it would show once widened to double.
  EXPECT_EQ(*Encode(n), R"({"i8":0,"i64":-9223372036854775808,"u8":0,)"
                        R"("u64":18446744073709551615,"i":0,"d":-0,"f":0.1})");
  // JSON has no form for NaN, so the whole Encode fails with an error instead of writing a partial
  // object.
  n.d = std::nan("");
  auto bad = Encode(n);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "json: unsupported value: NaN");
}

// Two of the names differ only in case, and k and s are the letters that have a non-ASCII partner
// under Unicode case folding.
struct Named {
  std::string name;
  std::string upper_name;
  std::string k;
  std::string s;
  static const Fields<Named>& JsonFields() {
    static const Fields<Named> fields{
        Field<&Named::name>("name"),
        Field<&Named::upper_name>("Name"),
        Field<&Named::k>("k"),
        Field<&Named::s>("s"),
    };
    return fields;
  }
};

TEST(DecodeTest, MemberNameMatching) {
  struct Case {
    const char* name;
    std::string in;
    MemberMatch match;
    std::string name_value;
    std::string upper_value;
    std::string k_value;
    std::string s_value;
    bool unknown;
  };
  const Case cases[] = {
      {"exact match", R"({"name":"a","Name":"b"})", MemberMatch::kIgnoreCase, "a", "b", "", "",
       false},
      {"folded match takes the first field", R"({"NAME":"x"})", MemberMatch::kIgnoreCase, "x", "",
       "", "", false},
      {"Kelvin sign folds to k", R"({"\u212a":"x"})", MemberMatch::kIgnoreCase, "", "", "x", "",
       false},
      {"long s folds to s", R"({"\u017f":"x"})", MemberMatch::kIgnoreCase, "", "", "", "x", false},
      {"exact mode refuses other case", R"({"NAME":"x"})", MemberMatch::kExact, "", "", "", "",
       true},
      {"repeats: the last wins", R"({"name":"a","NAME":"b"})", MemberMatch::kIgnoreCase, "b", "",
       "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Strict options turn a name that matches nothing into an error; otherwise it would be skipped
    // and the exact-mode case would look like a success.
    DecodeOptions o = DecodeOptions::Strict();
    o.match = c.match;
    Named n;
    auto r = Decode(c.in, n, o);
    ASSERT_EQ(!r.has_value(), c.unknown);
    if (c.unknown) {
      EXPECT_EQ(ErrorOf(r.error()).kind(), ErrorKind::kUnknownField);
      // After a refusal the fields are not compared.
      continue;
    }
    EXPECT_EQ(n.name, c.name_value);
    EXPECT_EQ(n.upper_name, c.upper_value);
    EXPECT_EQ(n.k, c.k_value);
    EXPECT_EQ(n.s, c.s_value);
  }

  DecodeOptions no_repeats = DecodeOptions::Strict();
  // The same input that gave "b" above is now refused, and the error carries the second name as
  // spelt in the input, "NAME", not the table's "name".
  no_repeats.duplicates = Duplicates::kRefuseIgnoringCase;
  Named n;
  auto r = Decode(R"({"name":"a","NAME":"b"})", n, no_repeats);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(ErrorOf(r.error()).kind(), ErrorKind::kDuplicate);
  EXPECT_EQ(ErrorOf(r.error()).member(), "NAME");
}

// Nearly every member starts out non-empty, so a test can tell a value that was left alone from
// one that was reset. Only bytes lacks kOmitEmpty, so it is written in every case.
struct Holder {
  std::string s = "keep";
  bool b = true;
  std::int64_t n = 7;
  std::optional<std::string> opt = "set";
  std::vector<int> list = {1};
  std::map<std::string, int> map = {{"a", 1}};
  Raw raw;
  Value tree = Value::Int(1);
  std::array<std::uint8_t, 3> bytes = {9, 9, 9};
  static const Fields<Holder>& JsonFields() {
    static const Fields<Holder> fields{
        Field<&Holder::s>("s", kOmitEmpty),       Field<&Holder::b>("b", kOmitEmpty),
        Field<&Holder::n>("n", kOmitEmpty),       Field<&Holder::opt>("opt", kOmitEmpty),
        Field<&Holder::list>("list", kOmitEmpty), Field<&Holder::map>("map", kOmitEmpty),
        Field<&Holder::raw>("raw", kOmitEmpty),   Field<&Holder::tree>("tree", kOmitEmpty),
        Field<&Holder::bytes>("bytes"),
    };
    return fields;
  }
};

TEST(DecodeTest, NullAndAbsentMembers) {
  // Members missing from the input keep whatever the target held before, even an optional that was
  // set.
  Holder absent;
  ASSERT_TRUE(Decode("{}", absent).has_value());
  EXPECT_EQ(absent.s, "keep");
  EXPECT_EQ(absent.opt, "set");
  EXPECT_TRUE(absent.raw.empty());

  Holder h;
  ASSERT_TRUE(Decode(R"({"s":null,"b":null,"n":null,"opt":null,"list":null,"map":null,)"
                     R"("raw":null,"tree":null,"bytes":null})",
                     h)
                  .has_value());
  // Null does different things by type. Strings, booleans, numbers and fixed arrays keep their old
  // value, while optionals, lists and maps are emptied. Raw stores the four letters of null, and a
  // Value becomes null.
  EXPECT_EQ(h.s, "keep");
  EXPECT_TRUE(h.b);
  EXPECT_EQ(h.n, 7);
  EXPECT_FALSE(h.opt.has_value());
  EXPECT_TRUE(h.list.empty());
  EXPECT_TRUE(h.map.empty());
  EXPECT_EQ(h.raw.text, "null");
  EXPECT_TRUE(h.tree.is_null());
  EXPECT_EQ(h.bytes, (std::array<std::uint8_t, 3>{9, 9, 9}));
}

TEST(DecodeTest, ContainersReplaceOrMerge) {
  Holder h;
  // Decoding into a filled target is not uniform: the list is replaced, so the old 1 is gone, but
  // the map is merged, so "a" stays beside the new "b". A fixed array shorter in the input is
  // filled up with zeros: [1] gives 1, 0, 0, with none of the old nines left.
  ASSERT_TRUE(Decode(R"({"list":[4,5],"map":{"b":2},"bytes":[1]})", h).has_value());
  EXPECT_EQ(h.list, (std::vector<int>{4, 5}));
  EXPECT_EQ(h.map, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(h.bytes, (std::array<std::uint8_t, 3>{1, 0, 0}));
  // The fourth element is dropped and decoding still succeeds.
  ASSERT_TRUE(Decode(R"({"bytes":[1,2,3,4]})", h).has_value());
  EXPECT_EQ(h.bytes, (std::array<std::uint8_t, 3>{1, 2, 3}));
  ASSERT_TRUE(Decode(R"({"bytes":[]})", h).has_value());
  EXPECT_EQ(h.bytes, (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(EncodeTest, OmitEmpty) {
  // Puts each kOmitEmpty member in its empty state: empty text, false, zero, absent, no elements,
  // a default Value. The raw member has no text from the start.
  Holder empty;
  empty.s.clear();
  empty.b = false;
  empty.n = 0;
  empty.opt.reset();
  empty.list.clear();
  empty.map.clear();
  empty.tree = Value();
  EXPECT_EQ(*Encode(empty), R"({"bytes":[9,9,9]})");

  Holder full;
  // Raw text is not copied out as it stands: Encode removes the blanks between tokens and, in its
  // default mode, escapes the angle brackets inside the string.
  full.raw.text = R"( { "x" : "<y>" } )";
  full.opt = "";  // present though empty: an optional is empty only when absent
  EXPECT_EQ(*Encode(full), R"({"s":"keep","b":true,"n":7,"opt":"","list":[1],"map":{"a":1},)"
                           R"("raw":{"x":"\u003cy\u003e"},"tree":1,"bytes":[9,9,9]})");
}

// Member names that need escaping, written from the table exactly as Key
// writes them, in each string mode.
struct AwkwardNames {
  int a = 1;
  int b = 2;
  int c = 3;
  static const Fields<AwkwardNames>& JsonFields() {
    static const Fields<AwkwardNames> fields{
        Field<&AwkwardNames::a>("<a&b>"),
        Field<&AwkwardNames::b>("q\"\\\n\x01"),
        Field<&AwkwardNames::c>("\u2028\xff"),
    };
    return fields;
  }
};

TEST(EncodeTest, MemberNamesAreWrittenAsKeyWritesThem) {
  // The Writer spells out the same object by hand, so both ways of writing a name must agree byte
  // for byte in either mode.
  for (const StringMode mode : {StringMode::kEscapeHTML, StringMode::kPlain}) {
    Writer w(WriteOptions{mode});
    w.BeginObject();
    w.Key("<a&b>").Int(1).Key("q\"\\\n\x01").Int(2).Key("\u2028\xff").Int(3);
    w.EndObject();
    // Finish is called on an rvalue, so the writer is given up here and each mode needs a new one.
    EXPECT_EQ(*Encode(AwkwardNames{}, WriteOptions{mode}), *std::move(w).Finish());
  }
  // Plain mode leaves <, & and > alone but still escapes quotes, backslashes, control characters
  // and U+2028. The lone byte 0xff is not valid UTF-8 and comes out as the replacement character.
  EXPECT_EQ(*Encode(AwkwardNames{}, WriteOptions{StringMode::kPlain}),
            R"({"<a&b>":1,"q\"\\\n\u0001":2,"\u2028\ufffd":3})");
}

TEST(RawTest, KeepsMemberTextByteForByte) {
  struct Case {
    const char* name;
    std::string member;
  };
  const Case cases[] = {
      {"object with blanks", R"({ "x" : [1, 2.50] ,"y":{} })"},
      {"string with escapes", R"("a\u00e9\n\ud83d\ude00")"},
      {"number lexeme", "-1.2500E+03"},
      {"literal", "false"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder h;
    // The blanks around the member lie outside its value and must not be captured, while those
    // inside must be. The "n" that follows shows that reading goes on at the right place.
    ASSERT_TRUE(Decode("{\"raw\":  " + c.member + "  ,\"n\":1}", h).has_value());
    EXPECT_EQ(h.raw.text, c.member);
    Holder again;
    // Encode drops blanks from raw text, so the second round only has to be readable, not equal to
    // the first.
    ASSERT_TRUE(Decode(*Encode(h), again).has_value());
  }
}

TEST(EncodeTest, MapKeysSortedBytewise) {
  // An unordered_map has no fixed order, so sorting is what makes the output repeatable. Bytes
  // decide: "Z" (0x5A) precedes "a" (0x61), and "é" starts with 0xC3 in UTF-8 and comes last.
  std::unordered_map<std::string, int> m = {{"b", 1}, {"é", 2}, {"Z", 3}, {"a", 4}, {"", 5}};
  EXPECT_EQ(*Encode(m), R"({"":5,"Z":3,"a":4,"b":1,"é":2})");
  // Elements of vector<bool> are proxies rather than real bool references, so this element type
  // exercises a path of its own. An empty list is written as [].
  std::map<std::string, std::vector<bool>> ordered = {{"y", {true}}, {"x", {}}};
  EXPECT_EQ(*Encode(ordered), R"({"x":[],"y":[true]})");
}

// A type that joins the mapping through its own functions.
struct Secret {
  std::string value;
};
// Writing ignores the value, while reading stores the real text, so the pair is not symmetric:
// decoding an encoded Secret would store the placeholder.
void JsonWrite(Writer& w, const Secret&) { w.String("[redacted]"); }
errs::Result<void> JsonRead(Decoder& d, Secret& s) { return d.ReadString(s.value); }
// Decides what kOmitEmpty means for this type.
bool JsonEmpty(const Secret& s) { return s.value.empty(); }

// A type whose table lives beside it.
struct Login {
  std::string user;
  Secret password;
};
// The pointer only selects the overload by type; it has no name and is not read.
const FieldTable& JsonFields(const Login*) {
  static const Fields<Login> fields{
      Field<&Login::user>("user"),
      Field<&Login::password>("password", kOmitEmpty),
  };
  return fields;
}

TEST(MappingTest, CustomTypesAndFreeTables) {
  Login l;
  ASSERT_TRUE(Decode(R"({"user":"u","password":"p"})", l, DecodeOptions::Strict()).has_value());
  EXPECT_EQ(l.password.value, "p");
  EXPECT_EQ(*Encode(l), R"({"user":"u","password":"[redacted]"})");
  // JsonEmpty now returns true, so the member disappears instead of showing the placeholder.
  l.password.value.clear();
  EXPECT_EQ(*Encode(l), R"({"user":"u"})");
}

struct Twice {
  int a = 0;
  int b = 0;
};

TEST(MappingTest, RepeatedNameInATableIsAProgrammingError) {
  // The check runs in the table's constructor. The extra parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_THROW((Fields<Twice>{Field<&Twice::a>("x"), Field<&Twice::b>("x")}), errs::Panic);
}

// A group of members several bodies share, declared once and embedded.
struct Mail {
  // Optional, so that a body without sendMail can be told apart from one that says false.
  std::optional<bool> send;
  std::string subject;
  static const Fields<Mail>& JsonFields() {
    static const Fields<Mail> fields{
        Field<&Mail::send>("sendMail"),
        Field<&Mail::subject>("mailSubject", kOmitEmpty),
    };
    return fields;
  }
};

struct StatusBody {
  std::string status;
  Mail mail;
  static const Fields<StatusBody>& JsonFields() {
    // Embed takes no name: the entries of Mail's own table are placed among the outer ones, after
    // "status".
    static const Fields<StatusBody> fields{Field<&StatusBody::status>("status"),
                                           Embed<&StatusBody::mail>()};
    return fields;
  }
};

struct MailTwice {
  Mail mail;
  std::string subject;
};

struct Nested {
  StatusBody body;
};

TEST(MappingTest, EmbeddedMembersReadAndWriteAsTheOuterObjects) {
  StatusBody b;
  ASSERT_TRUE(Decode(R"({"status":"done","sendMail":true,"mailSubject":"Hallo"})", b,
                     DecodeOptions::Strict())
                  .has_value());
  EXPECT_EQ(b.status, "done");
  EXPECT_EQ(b.mail.send, true);
  EXPECT_EQ(b.mail.subject, "Hallo");
  EXPECT_EQ(*Encode(b), R"({"status":"done","sendMail":true,"mailSubject":"Hallo"})");
  // The kOmitEmpty set in Mail's table still applies when it is embedded.
  b.mail.subject.clear();
  EXPECT_EQ(*Encode(b), R"({"status":"done","sendMail":true})");

  // The embedded struct's name is no member of the outer object.
  auto nested = Decode(R"({"mail":{"sendMail":true}})", b, DecodeOptions::Strict());
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(ErrorOf(nested.error()).member(), "mail");
  auto type = Decode(R"({"sendMail":"ja"})", b);
  ASSERT_FALSE(type.has_value());
  // The field is plain "sendMail", with no trace of the struct member that holds it.
  EXPECT_EQ(ErrorOf(type.error()).field(), "sendMail");
}

TEST(MappingTest, EmbeddingIsOneLevelAndNamesStayUnique) {
  // The embedded group already brings "mailSubject", so the outer field of that name collides with
  // it.
  EXPECT_THROW(
      (Fields<MailTwice>{Embed<&MailTwice::mail>(), Field<&MailTwice::subject>("mailSubject")}),
      errs::Panic);
  // StatusBody embeds Mail itself, so embedding it again would make two levels. This table fails
  // although no name is repeated.
  EXPECT_THROW((Fields<Nested>{Embed<&Nested::body>()}), errs::Panic);
}

}  // namespace
}  // namespace kalvento::jsonx
