/*
 * These tests pin the observable contract of the line protocols: which dialects exist and what
 * they send, how bytes become lines, how a line becomes a reading or an error, and how a reading
 * is printed again. The parse tests are tables of literal lines fed through a named dialect, so a
 * new line shape is covered by adding a row. Error texts are compared in full, so rewording a
 * message breaks these tests as surely as changing an error kind.
 */
#include "devices/scale/dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"

namespace kalvento::devices::scale {
namespace {

using fixtures::G;
using fixtures::Named;

// The order matters because the first dialect is the default. A dialect without a zero command
// makes the driver's Zero fail as not supported, and a tare without an ack pattern counts as done
// once it is written.
TEST(Dialects, AreListedInOrderWithTheirRequests) {
  std::vector<std::string> names;
  for (const Dialect& d : Dialects()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mtsics", "kcp", "sbi", "pnj"}));
  EXPECT_EQ(Named("mtsics").request, "SI\r\n");
  // The hex escape ends before P, which is no hex digit, so the request is ESC, P, CR, LF.
  EXPECT_EQ(Named("sbi").request, "\x1bP\r\n");
  EXPECT_EQ(Named("pnj").request, "O8\r\n");
  EXPECT_EQ(Named("pnj").default_baud_rate, 1200);
  EXPECT_TRUE(Named("sbi").measured && Named("pnj").measured && !Named("kcp").measured);
  EXPECT_FALSE(Named("sbi").zero.has_value());
  EXPECT_FALSE(Named("sbi").tare->ack.present());
}

TEST(Framer, CutsLinesAtAnyTerminator) {
  Framer f;
  // The second CR and the LF after it enclose nothing, and blank lines are not reported, so only A
  // and B come out.
  auto a = f.Push("A\r\r\nB\n");
  EXPECT_EQ(a.lines, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(a.err);
  // A CR ending one chunk and the LF opening the next are one terminator.
  EXPECT_TRUE(f.Push("C\r").lines == std::vector<std::string>{"C"});
  // D has no terminator yet, so it stays buffered until the CR that opens the next push.
  EXPECT_TRUE(f.Push("\nD").lines.empty());
  EXPECT_EQ(f.Push("\rE\n").lines, (std::vector<std::string>{"D", "E"}));
  EXPECT_TRUE(f.Push("\r\n\n").lines.empty());
}

TEST(Framer, RefusesTheByteAfterTheLongestLine) {
  Framer f;
  // Exactly 512 bytes still fit: the terminator does not count towards the limit, even when it
  // arrives in a later push.
  auto full = f.Push(std::string(512, 'x'));
  EXPECT_FALSE(full.err);
  EXPECT_EQ(f.Push("\n").lines, (std::vector<std::string>{std::string(512, 'x')}));

  // The 513th y overflows. The line cut before it is still delivered beside the error, while
  // everything behind it in the same push is lost, including the complete line "lost".
  auto head = f.Push("ok\n" + std::string(513, 'y') + "zzz\nlost\n");
  EXPECT_EQ(head.lines, (std::vector<std::string>{"ok"}));
  ASSERT_TRUE(errs::Is(head.err, kErrLineTooLong));
  EXPECT_EQ(head.err.Message(),
            "scale: line too long: no terminator within 512 bytes \u2014 wrong baud rate?");
  // The framer starts afresh: the dropped bytes leave nothing behind.
  EXPECT_EQ(f.Push("S S 1 g\n").lines, (std::vector<std::string>{"S S 1 g"}));
}

// Both parse tests share this row type. The accepting table leaves kind null; the refusing test
// dereferences it, so each row there must set it.
struct ParseCase {
  std::string_view dialect;
  std::string_view line;
  std::string_view want;  // Reading::String, or the error text
  const errs::Error* kind = nullptr;
};

// Spacing is part of the grammar. An sbi line with "!" or four blanks after the number reads as
// unstable and yields no weight. In pnj the slash inside "1.2/3" is left out of the value, giving
// 1.23, and a blank status column leaves the stability unstated.
TEST(Parse, ReadsEachDialectsLines) {
  const ParseCase cases[] = {
      {"mtsics", "S S     100.00 g", "100.00 g stable"},
      {"mtsics", "S D     100.00 g", "100.00 g unstable"},
      {"kcp", "S S    -12.5 mg", "-12.5 mg stable"},
      {"mtsics", "S +", "overload"},
      {"mtsics", "S I", "busy"},
      {"mtsics", "S -", "underload"},
      {"sbi", "N     +123.45 g  ", "123.45 g stable net"},
      {"sbi", "G  +  100.000 g  ", "100.000 g stable gross"},
      {"sbi", "PT  -  1.5 kg", "-1.5 kg stable tare"},
      {"sbi", "High", "overload"},
      {"sbi", "Stat  L", "underload"},
      {"sbi", "+  100.000 !  ", "unstable"},
      {"sbi", "+  100.000    ", "unstable"},
      {"pnj", "+  220.00 g S", "220.00 g stable"},
      {"pnj", "-    1.2/3 g U", "-1.23 g unstable"},
      {"pnj", "+    5.00 g  ", "5.00 g"},
  };
  for (const ParseCase& c : cases) {
    auto r = Named(c.dialect).Parse(c.line, clock::Instant{});
    // ASSERT leaves the test here, because the lines below dereference the result.
    ASSERT_TRUE(r.has_value()) << c.dialect << " " << c.line << ": " << r.error().Message();
    EXPECT_EQ(r->String(), c.want) << c.dialect << " " << c.line;
    // The raw text must be kept exactly as received, trailing blanks included.
    EXPECT_EQ(r->raw, c.line);
  }
}

// The kinds matter to the driver, which gives up at once on a unit failure but reads on after an
// ordinary malformed line. One blank can change the kind: sbi with three blanks after the number
// is an unknown unit, whereas four mean an unstable reading.
TEST(Parse, RefusesWithTheRightKind) {
  const ParseCase cases[] = {
      {"mtsics", "S X 1.00 g", R"(scale: malformed line: mtsics cannot read "S X 1.00 g")",
       &kErrMalformedLine},
      {"mtsics", "S S     1.00 lb",
       R"(mtsics: scale: unsupported unit: balance is set to pounds ("lb"); switch it to grams (line "S S     1.00 lb"))",
       &kErrUnsupportedUnit},
      {"mtsics", "S S", R"(scale: malformed line: mtsics: no weight in "S S")", &kErrMalformedLine},
      {"mtsics", "S S 1.2.3 g",
       R"(mtsics: scale: malformed line: "1.2.3" has two decimal points (line "S S 1.2.3 g"))",
       &kErrMalformedLine},
      {"sbi", "Q  +1.00 g", R"(scale: malformed line: sbi: unknown quantity "Q" in "Q  +1.00 g")",
       &kErrMalformedLine},
      {"sbi", "+  100.000   ",
       R"(sbi: scale: unknown unit: the balance printed no unit (line "+  100.000   "))",
       &kErrUnknownUnit},
      {"pnj", "+0000.000 g E",
       R"(scale: malformed line: scale: the balance reported invalid data: pnj reported invalid data "+0000.000 g E")",
       &kErrReportedInvalid},
      {"pnj", "+  100.000lb S",
       R"(pnj: scale: unsupported unit: balance is set to pounds ("lb"); switch it to grams (line "+  100.000lb S"))",
       &kErrUnsupportedUnit},
      {"pnj", "+ 100.000 lb S", R"(scale: malformed line: pnj cannot read "+ 100.000 lb S")",
       &kErrMalformedLine},
  };
  for (const ParseCase& c : cases) {
    auto r = Named(c.dialect).Parse(c.line, clock::Instant{});
    ASSERT_FALSE(r.has_value()) << c.dialect << " " << c.line;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(errs::Is(r.error(), *c.kind)) << c.line;
  }
}

TEST(Render, EachDialectReadsBackWhatItPrints) {
  Reading stable;
  // -50000 with 3 decimals is -50.000 g.
  stable.value = Weight::FromParts(-50000, 3, Unit::kGram);
  stable.stability = Stability::kStable;
  stable.quantity = Quantity::kNet;
  EXPECT_EQ(RenderSICS(stable), "S S    -50.000 g");
  EXPECT_EQ(RenderSBI(stable), "N  -   50.000 g  ");
  EXPECT_EQ(RenderPNJ(stable), "-  50.000 g S");
  // Only value and stability are compared, since the SICS and PNJ lines carry no mark for a net
  // weight.
  for (const Dialect& d : Dialects()) {
    auto back = d.Parse(d.render(stable), clock::Instant{});
    ASSERT_TRUE(back.has_value()) << d.name << ": " << back.error().Message();
    EXPECT_EQ(back->value.String(), "-50.000 g") << d.name;
    EXPECT_EQ(back->stability, Stability::kStable) << d.name;
  }
  Reading moving = stable;
  moving.stability = Stability::kUnstable;
  EXPECT_EQ(RenderSICS(moving), "S D    -50.000 g");
  // SBI prints "!" in place of the unit while the weight moves, so this line does not give the
  // weight back when parsed.
  EXPECT_EQ(RenderSBI(moving), "N  -   50.000 !  ");
  EXPECT_EQ(RenderPNJ(moving), "-  50.000 g U");

  Reading over;
  over.condition = Condition::kOverload;
  EXPECT_EQ(RenderSICS(over), "S +");
  EXPECT_EQ(RenderSBI(over), "H");
  // PNJ prints an overload as its invalid-data line, which Parse refuses, so the condition does
  // not survive a round trip.
  EXPECT_EQ(RenderPNJ(over), "+0000.000 g E");
  over.condition = Condition::kBusy;
  EXPECT_EQ(RenderSBI(over), "");
  EXPECT_EQ(Named("mtsics").tare->reply(stable), "T S    -50.000 g");
}

}  // namespace
}  // namespace kalvento::devices::scale
