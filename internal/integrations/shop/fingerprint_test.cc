/*
 * Pins the intake fingerprint to a fixed document and digest, then probes it by changing an order
 * in one way at a time. Each case starts from a fresh copy of the same two-line order, so no
 * change leaks into the next one. The later tests drop the lines with WithoutLines and check how
 * long the digest outlives them: while the order's identity holds, and until lines are read again.
 */
#include "internal/integrations/shop/fingerprint.h"

#include <gtest/gtest.h>

#include "internal/integrations/shop/wire.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::shop {
namespace {

using domain::inventory::Kind;

Order Approved() {
  Order o;
  o.pharmacy_id = 7;
  o.number = "A-1";
  o.id = "shop-1";
  o.status = "confirmed";
  o.payment = "paid";
  o.delivery_type = "PICKUP";
  o.prescription = "open";
  o.customer = {.first_name = "Erika", .last_name = "Muster & Co"};
  o.created_at = *clock::ParseRFC3339("2025-03-03T10:00:00Z");
  o.lines = {{.name = "Blüte <22>",
              .thc = "22",
              .cbd = "<1",
              .slug = "b-22",
              .pzn = "0001",
              .kind = Kind::kFlower,
              .amount = Num::Of(2.5),
              .price_per_gram = Num::Of(9)},
             {.name = "Extrakt", .amount = Num::Of(10)}};
  return o;
}

TEST(IntakeFingerprintTest, GoldenDocumentAndDigest) {
  // The digest was computed apart from this code: sha256sum over the bytes
  // of the document below.
  EXPECT_EQ(IntakeDocument(Approved()),
            R"({"Pharmacy":7,"FirstName":"Erika","LastName":"Muster \u0026 Co",)"
            R"("Prescription":"open","Lines":[{"Name":"Blüte \u003c22\u003e","Slug":"b-22",)"
            R"("PZN":"0001","Kind":"flower","THC":"22","CBD":"\u003c1","Amount":2.5},)"
            R"({"Name":"Extrakt","Slug":"","PZN":"","Kind":"undeclared","THC":"","CBD":"",)"
            R"("Amount":10}]})");
  EXPECT_EQ(IntakeFingerprint(Approved()),
            "c2fa9709d9741953b066067197cefbaee5a59ebf072bdc410ece0c3e43653c88");
}

TEST(IntakeFingerprintTest, WhatTheApprovalVouchesFor) {
  const std::string base = IntakeFingerprint(Approved());
  // An empty base would let a case compare "" with "" and prove nothing, so the length is settled
  // first.
  ASSERT_EQ(base.size(), 64u);
  struct Case {
    const char* name;
    void (*change)(Order&);
    bool same;
  } cases[] = {
      {"number", [](Order& o) { o.number = "A-2"; }, true},
      {"shop id, status, payment, delivery",
       [](Order& o) {
         o.id = "x";
         o.status = "inprocess";
         o.payment = "unpaid";
         o.delivery_type = "DELIVERY";
       },
       true},
      {"price", [](Order& o) { o.lines[0].price_per_gram = Num::Of(10); }, true},
      {"THC text", [](Order& o) { o.lines[0].thc = "22.0"; }, false},
      {"prescription", [](Order& o) { o.prescription = "ok"; }, false},
      {"customer", [](Order& o) { o.customer.first_name = "Erik"; }, false},
      {"pharmacy", [](Order& o) { o.pharmacy_id = 8; }, false},
      {"amount", [](Order& o) { o.lines[1].amount = Num::Of(10.5); }, false},
      {"kind", [](Order& o) { o.lines[1].kind = Kind::kExtract; }, false},
      {"line order", [](Order& o) { std::swap(o.lines[0], o.lines[1]); }, false},
  };
  // Texts count as written: "22.0" is another THC text than "22", though the number is the same.
  // The price may change freely, the order of the lines may not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order o = Approved();
    c.change(o);
    EXPECT_EQ(IntakeFingerprint(o) == base, c.same);
  }
}

TEST(IntakeFingerprintTest, EmptyWithoutUsableLines) {
  struct Case {
    const char* name;
    void (*change)(Order&);
  } cases[] = {
      {"amount 0", [](Order& o) { o.lines[1].amount = Num::Of(0); }},
      {"negative amount", [](Order& o) { o.lines[1].amount = Num::Of(-1); }},
      {"no amount", [](Order& o) { o.lines[0].amount = Num{}; }},
      {"no name", [](Order& o) { o.lines[1].name.clear(); }},
      {"no lines, no evidence", [](Order& o) { o.lines.clear(); }},
  };
  // One unusable line is enough: in the first four cases the other line stays valid, yet the
  // result is empty for the whole order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order o = Approved();
    c.change(o);
    EXPECT_EQ(IntakeFingerprint(o), "");
  }
}

TEST(WithoutLinesTest, KeepsTheFingerprintWhileTheIdentityHolds) {
  Order full = Approved();
  // Two different instants, so that the checks can tell the time that is reset from the one that
  // is kept.
  full.lines_read_at = *clock::ParseRFC3339("2025-03-04T00:00:00Z");
  full.lines_proven_at = *clock::ParseRFC3339("2025-03-05T00:00:00Z");
  const Order listed = WithoutLines(full);
  EXPECT_TRUE(listed.lines.empty());
  EXPECT_TRUE(clock::IsZero(listed.lines_read_at));
  EXPECT_EQ(listed.lines_proven_at, full.lines_proven_at);
  EXPECT_EQ(IntakeFingerprint(listed), IntakeFingerprint(full));
  // The list form of a list form keeps it too.
  EXPECT_EQ(IntakeFingerprint(WithoutLines(listed)), IntakeFingerprint(full));

  // The same instant written in another zone is the same identity.
  Order moved = listed;
  // 12:00 at +02:00 is 10:00 UTC, the creation time Approved() sets. The status changes as well,
  // because the evidence is not bound to it.
  moved.created_at = ParseTimestamp("2025-03-03T12:00:00+02:00");
  moved.status = "inprocess";
  EXPECT_EQ(IntakeFingerprint(moved), IntakeFingerprint(full));

  struct Case {
    const char* name;
    void (*change)(Order&);
  } cases[] = {
      {"number", [](Order& o) { o.number = "A-2"; }},
      {"shop id", [](Order& o) { o.id = "shop-2"; }},
      {"first name", [](Order& o) { o.customer.first_name = "Eva"; }},
      {"last name", [](Order& o) { o.customer.last_name = "Muster"; }},
      {"prescription", [](Order& o) { o.prescription = "ok"; }},
      {"pharmacy", [](Order& o) { o.pharmacy_id = 1; }},
      {"creation time", [](Order& o) { o.created_at += std::chrono::seconds(1); }},
  };
  // The list form has no lines to digest, so once one identity field differs there is nothing left
  // to answer from. One second more in the creation time is already another identity.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Order o = listed;
    c.change(o);
    EXPECT_EQ(IntakeFingerprint(o), "");
  }
}

TEST(WithoutLinesTest, NoEvidenceWithoutAFingerprint) {
  Order o = Approved();
  o.lines[0].amount = Num::Of(0);
  EXPECT_FALSE(WithoutLines(o).intake_evidence.has_value());
  // Lines read again replace the evidence: the fingerprint follows them.
  Order relisted = WithoutLines(Approved());
  // The copy still carries the evidence of the old lines; with lines present the digest must come
  // from them.
  relisted.lines = {{.name = "Andere", .amount = Num::Of(1)}};
  EXPECT_NE(IntakeFingerprint(relisted), IntakeFingerprint(Approved()));
}

}  // namespace
}  // namespace kalvento::integrations::shop
