/*
 * Checks the DNS decoder against datagrams built byte by byte, then the text form of names. Each
 * table row pairs a message with the exact error text, record count and response flag expected,
 * plus an optional look into the records. One loop decodes every row and compares in that order,
 * so a row's closure runs only once the record count is known to match. The builders from the test
 * support header assemble the wire bytes; expected offsets in the error texts follow from that
 * layout.
 */
#include "internal/platform/dnswire/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "internal/platform/dnswire/dnswire_test_support.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::dnswire::message_test {
namespace {

using testing::Header;
using testing::Name;
using testing::Record;

// Builds a name of n one-letter labels. Each takes two bytes, a length of 1 and the letter, so 128
// of them fill 256 bytes before the closing zero. The limit tested with it counts labels: 128
// pass, 129 fail.
std::string Labels(int n) {
  std::vector<std::string> labels(n, "x");
  return Name(labels);
}

// Rows are initialised by position, so the order of these fields matters and only trailing ones
// can be left out.
struct Case {
  const char* name;
  // Held as a string because messages contain zero bytes. Literals with a zero inside are given an
  // explicit length, since a bare literal would end at the first one.
  std::string message;
  // Compared as a whole, including any context put in front, such as "question 0: " or "PTR rdata:
  // ".
  std::string error;  // "" for none
  // Records expected even when decoding fails: a bad second answer still leaves 1.
  std::size_t records = 0;
  bool response = true;
  // May index records up to the count above without testing the size.
  std::function<void(const std::vector<DNSRecord>&)> check = nullptr;
};

TEST(DnsMessage, DecodesAndRefuses) {
  // A valid record of 10.0.0.1. Placed after a TXT record whose string claims 3 bytes but has 2,
  // it supplies further message bytes, so that string must be stopped by the end of its rdata and
  // not by the end of the message.
  const std::string a_rr =
      Record(Name({"p", "local"}), kDNSTypeA, 1, 120, std::string("\x0a\x00\x00\x01", 4));
  // Question names at 12 ("p.local.") and 25 (a pointer to 12); the answer's
  // owner at 31 points at 25.
  const std::string pointer_chain = Header(0x8400, 2, 1) + Name({"p", "local"}) +
                                    std::string(4, '\0') + std::string("\xc0\x0c", 2) +
                                    std::string(4, '\0') + std::string("\xc0\x19", 2) +
                                    std::string("\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04", 10) +
                                    std::string("\x0a\x00\x00\x02", 4);
  // The header takes 12 bytes, so the first name starts at 12 and the pointer c0 0c there aims at
  // itself. With owner "p" (3 bytes) and the 10 fixed bytes of a record, rdata starts at 25, the
  // offset named in the forward PTR row.
  const Case cases[] = {
      {"eleven bytes", std::string(11, '\0'),
       "printer: malformed DNS message: 11 bytes is shorter than a header"},
      {"empty response", Header(0x8000, 0, 0), ""},
      {"empty query", Header(0x0000, 0, 0), "", 0, false},
      {"128 labels", Header(0x8000, 0, 1) + Record(Labels(128), 99, 1, 0, ""), "", 1, true,
       [](const auto& r) { EXPECT_EQ(r[0].name.labels.size(), 128u); }},
      {"129 labels", Header(0x8000, 0, 1) + Record(Labels(129), 99, 1, 0, ""),
       "printer: malformed DNS message: name has more than 128 labels"},
      {"pointer at itself", Header(0x8000, 0, 1) + std::string("\xc0\x0c", 2),
       "printer: malformed DNS message: compression pointer at 12 aims at 12, not backwards"},
      {"pointer forward", Header(0x8000, 0, 1) + std::string("\xc0\x20", 2),
       "printer: malformed DNS message: compression pointer at 12 aims at 32, not backwards"},
      {"pointer to a pointer further back", pointer_chain, "", 1, true,
       [](const auto& r) {
         // Two jumps resolve the owner: 31 to 25, then 25 to 12.
         EXPECT_EQ(r[0].name.String(), "p.local.");
         EXPECT_EQ(r[0].addr.String(), "10.0.0.2");
       }},
      {"pointer in the last byte", Header(0x8000, 0, 1) + "\xc0",
       "printer: malformed DNS message: truncated compression pointer"},
      {"label type 0x40", Header(0x8000, 0, 1) + "\x40",
       "printer: malformed DNS message: reserved label type 0x40"},
      {"label type 0x80", Header(0x8000, 0, 1) + "\x80",
       "printer: malformed DNS message: reserved label type 0x80"},
      {"label past the end", Header(0x8000, 0, 1) + "\x05" + "ab",
       "printer: malformed DNS message: label runs past the end of the message"},
      {"name past the end", Header(0x8000, 0, 1) + "\x02" + "ab",
       "printer: malformed DNS message: name runs past the end of the message"},
      {"question name", Header(0x0000, 1, 0) + "\x41",
       "question 0: printer: malformed DNS message: reserved label type 0x41", 0, false},
      {"question end", Header(0x8000, 2, 0) + Name({"a"}) + std::string(4, '\0') + Name({"b"}) +
                           std::string(3, '\0'),
       "printer: malformed DNS message: question 1 ends past the message"},
      {"questions skipped", Header(0x8000, 1, 1) + Name({"q"}) + std::string(4, '\0') + a_rr, "",
       1},
      {"second answer a short AAAA",
       Header(0x8000, 0, 2) + a_rr + Record(Name({"p", "local"}), kDNSTypeAAAA, 1, 0, "abcd"),
       "printer: malformed DNS message: AAAA rdata is 4 bytes, want 16", 1, true,
       [](const auto& r) { EXPECT_EQ(r[0].addr.String(), "10.0.0.1"); }},
      {"AAAA", Header(0x8000, 0, 1) + Record(Name({"p"}), kDNSTypeAAAA, 1, 0,
                                             std::string("\xfd\x81", 2) + std::string(13, '\0') +
                                                 "\x02"),
       "", 1, true, [](const auto& r) { EXPECT_EQ(r[0].addr.String(), "fd81::2"); }},
      {"A of 5 bytes", Header(0x8000, 0, 1) + Record(Name({"p"}), kDNSTypeA, 1, 0, "12345"),
       "printer: malformed DNS message: A rdata is 5 bytes, want 4"},
      {"SRV of 6 bytes", Header(0x8000, 0, 1) + Record(Name({"p"}), kDNSTypeSRV, 1, 0, "123456"),
       "printer: malformed DNS message: SRV rdata is 6 bytes"},
      {"SRV of 7 bytes to the root",
       Header(0x8000, 0, 1) +
           Record(Name({"p"}), kDNSTypeSRV, 1, 0, std::string("\x00\x01\x00\x02\x02\x77\x00", 7)),
       "", 1, true,
       [](const auto& r) {
         EXPECT_EQ(r[0].srv.priority, 1);
         EXPECT_EQ(r[0].srv.weight, 2);
         // The bytes 02 77 in network order: 2 * 256 + 119 = 631.
         EXPECT_EQ(r[0].srv.port, 631);
         // The seventh byte is the zero that ends a root name, so 7 bytes is the shortest SRV
         // payload and 6 is refused.
         EXPECT_TRUE(r[0].srv.target.labels.empty());
       }},
      {"SRV target past the end",
       Header(0x8000, 0, 1) +
           Record(Name({"p"}), kDNSTypeSRV, 1, 0, std::string("\x00\x01\x00\x02\x02\x77\x03", 7)),
       "SRV rdata: printer: malformed DNS message: label runs past the end of the message"},
      {"PTR compressed into the message",
       Header(0x8000, 0, 1) + Record(Name({"_ipp", "_tcp", "local"}), kDNSTypePTR, 1, 0,
                                     std::string("\x06Office\xc0\x0c", 9)),
       "", 1, true,
       [](const auto& r) { EXPECT_EQ(r[0].ptr.String(), "Office._ipp._tcp.local."); }},
      {"PTR aims forward",
       Header(0x8000, 0, 1) + Record(Name({"p"}), kDNSTypePTR, 1, 0, std::string("\xc0\x30", 2)),
       "PTR rdata: printer: malformed DNS message: compression pointer at 25 aims at 48, not "
       "backwards"},
      {"TXT with an empty string", Header(0x8000, 0, 1) +
                                        Record(Name({"p"}), kDNSTypeTXT, 1, 0,
                                               std::string("\x00\x03\x61\x3d\x62", 5)),
       "", 1, true,
       [](const auto& r) { EXPECT_EQ(r[0].txt, (std::vector<std::string>{"", "a=b"})); }},
      {"TXT string past its rdata",
       Header(0x8000, 0, 2) + Record(Name({"p"}), kDNSTypeTXT, 1, 0, "\x03" "ab") + a_rr,
       "printer: malformed DNS message: TXT string runs past its rdata"},
      {"type 47 and class 0x8001",
       Header(0x8000, 0, 1) + Record(Name({"p"}), 47, 0x8001, 7, "\x01\x02\x03"), "", 1, true,
       [](const auto& r) {
         EXPECT_EQ(r[0].type, 47);
         // The top bit must survive, not be masked down to 1.
         EXPECT_EQ(r[0].dns_class, 0x8001);
         EXPECT_EQ(r[0].ttl, 7u);
         // A type without a payload decoder still succeeds; its three data bytes are stepped over
         // and leave the payload fields at their defaults.
         EXPECT_TRUE(r[0].txt.empty());
         EXPECT_FALSE(r[0].addr.IsValid());
       }},
      {"record header past the end", Header(0x8000, 0, 1) + Name({"p"}) + std::string(9, '\0'),
       "printer: malformed DNS message: record header ends past the message"},
      {"rdata past the end", Header(0x8000, 0, 1) + Name({"p"}) +
                                 std::string("\x00\x01\x00\x01\x00\x00\x00\x00\x00\x05", 10) +
                                 "1234",
       "printer: malformed DNS message: rdata of 5 bytes runs past the message"},
      {"answers, authority and additional in order",
       Header(0x8000, 0, 1, 1, 1) + Record(Name({"a"}), 99, 1, 0, "") +
           Record(Name({"b"}), 99, 1, 0, "") + Record(Name({"c"}), 99, 1, 0, "") + "trailing",
       "", 3, true,
       [](const auto& r) {
         // One record per section shows the order. The bytes of "trailing" after the last counted
         // record cause no error.
         EXPECT_EQ(r[0].name.String() + r[1].name.String() + r[2].name.String(), "a.b.c.");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DNSMessage got = ParseDNSMessage(c.message);
    if (c.error.empty()) {
      EXPECT_FALSE(got.error) << got.error.Message();
    } else {
      EXPECT_EQ(got.error.Message(), c.error);
      // The sentinel must be found through added context too.
      EXPECT_TRUE(errs::Is(got.error, kErrMalformedDNS));
    }
    // A fatal check: a wrong count ends the whole test here, before a closure could index a
    // missing record.
    ASSERT_EQ(got.records.size(), c.records);
    // A failure without records leaves the flag unchecked; eleven bytes, for instance, do not hold
    // a full header, while that row keeps the default of true.
    if (c.records > 0 || c.error.empty()) {
      EXPECT_EQ(got.response, c.response);
    }
    if (c.check) c.check(got.records);
  }
}

TEST(DnsMessage, PresentsNames) {
  // The dot inside the label is escaped, so it cannot pass for a separator; byte 7 becomes three
  // digits, 007.
  EXPECT_EQ((DNSName{{"a.b\x07"}}).String(), "a\\.b\\007.");
  // 0xc3 is 195 in decimal, the zero byte gives 000, and the space, 0x20, is the lowest byte
  // printed as it is.
  EXPECT_EQ((DNSName{{"back\\slash", std::string("\xc3\x00 ", 3)}}).String(),
            "back\\\\slash.\\195\\000 .");
  EXPECT_EQ(DNSName{}.String(), ".");
  EXPECT_EQ((DNSName{{"Office Printer", "_ipp", "_tcp", "local"}}).String(),
            "Office Printer._ipp._tcp.local.");
}

}  // namespace
}  // namespace kalvento::dnswire::message_test
