#include "internal/domain/qes/qes.h"

#include <gtest/gtest.h>

namespace kalvento::domain::qes {
namespace {

using namespace std::chrono_literals;

TEST(QESNamesTest, FormatMomentPrintsUTCWithMilliseconds) {
  const clock::Instant t =
      clock::Instant(std::chrono::sys_days(2026y / 3 / 1)) + 13h + 5min + 7s + 40ms + 999999ns;
  EXPECT_EQ(FormatMoment(t), "2026-03-01T13:05:07.040Z");
  EXPECT_EQ(FormatMoment(clock::Instant(std::chrono::sys_days(2026y / 3 / 1))),
            "2026-03-01T00:00:00.000Z");
}

TEST(QESNamesTest, SameSigner) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Dr. med. Erika Muster", "erika muster", true},
      {"Prof. Dr. rer. nat. h. c. Erika Muster", "ERIKA MUSTER", true},
      {"Erika Muster hc", "Erika Muster", true},
      {"Erika h Muster", "Erika Muster", false},
      {"Erika c Muster", "Erika Muster", false},
      {"Muster Erika", "Erika Muster", false},
      {"Jürgen Öz", "JÜRGEN ÖZ", true},
      {"", "Erika Muster", true},
      // Titles alone name nobody: they match no one, not everyone.
      {"Dr.", "Erika Muster", false},
      {"Dr. med.", "Erika Muster", false},
      {"Erika Muster", "Prof. Dr.", false},
      {"Prof. Dr.", "Prof. Dr.", false},
      {"h. c.", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameSigner(c.a, c.b), c.same);
  }
}

TEST(QESNamesTest, SignatureFrom) {
  const clock::Instant t = clock::Instant(std::chrono::sys_days(2026y / 3 / 1));
  auto s = SignatureFrom(" v ", "  ", Certificate{.subject = "CN=X", .chain = {"a"}}, "Erika", t);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value, " v ");
  EXPECT_EQ(s->algorithm, "RSA-SHA256");
  EXPECT_EQ(s->type, "qes-hba");
  // The subject text is never taken for the holder; "a" is no certificate.
  EXPECT_EQ(s->CertificateName(), "");
  auto blank = SignatureFrom("  ", "RSA-SHA256", std::nullopt, "Erika", t);
  ASSERT_FALSE(blank);
  EXPECT_EQ(CodeOf(blank.error()), "qes.failed");
  EXPECT_EQ(blank.error().Message(), "qes: qes.failed");
}

class NoRecords final : public Records {
 public:
  errs::Result<void> Commit(const ctx::Context&, std::string_view, const Signature&) override {
    return {};
  }
  errs::Result<std::string> Payload(const ctx::Context&, std::string_view,
                                    const Signature&) override {
    ++calls;
    return std::string("p");
  }
  int calls = 0;
};

class NoTickets final : public TicketSigner {
 public:
  errs::Result<std::string> SignTicket(std::string_view) const override {
    ++const_cast<NoTickets*>(this)->calls;
    return std::string("t");
  }
  errs::Result<bool> VerifyTicket(std::string_view, std::string_view) const override {
    return true;
  }
  int calls = 0;
};

TEST(QESFlowConstructionTest, RefusesMissingParts) {
  auto signer = std::make_shared<NoTickets>();
  auto records = std::make_shared<NoRecords>();
  EXPECT_EQ(NewHandshake(nullptr).error().Message(), "qes: a handshake needs a signer");
  EXPECT_EQ(NewHandshake(signer, {WithClock(nullptr)}).error().Message(), "qes: no clock");
  auto handshake = NewHandshake(signer).value();
  EXPECT_EQ(NewFlow(" ", handshake.get(), records).error().Message(),
            "qes: a flow needs the kind of record it signs");
  EXPECT_EQ(NewFlow("protokoll", nullptr, records).error().Message(),
            "qes: a flow needs a handshake, or the client chooses the moment");
  EXPECT_EQ(NewFlow("protokoll", handshake.get(), nullptr).error().Message(),
            "qes: a flow needs the records it signs");
  EXPECT_EQ(
      NewFlow("protokoll", handshake.get(), records, {WithFlowClock(nullptr)}).error().Message(),
      "qes: no clock");

  auto flow = NewFlow("protokoll", handshake.get(), records).value();
  auto blank = flow.Prepare(ctx::Background(), "  ", "Erika");
  ASSERT_FALSE(blank);
  EXPECT_EQ(CodeOf(blank.error()), "qes.subject_invalid");
  auto unsigned_ = flow.Prepare(ctx::Background(), "2026-AB-123", " ");
  ASSERT_FALSE(unsigned_);
  EXPECT_EQ(unsigned_.error().Message(), "qes: qes.signer_required (protokoll:2026-AB-123)");
  EXPECT_EQ(records->calls, 0);
  EXPECT_EQ(signer->calls, 0);
}

}  // namespace
}  // namespace kalvento::domain::qes
