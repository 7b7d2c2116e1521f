// The two-step qualified signature flow with this seam's ticket signer and
// value check.

#include <gtest/gtest.h>

#include "internal/domain/qes/qes.h"
#include "internal/integrations/release/open.h"
#include "internal/integrations/release/release_test_support.h"

namespace kalvento::integrations::release {
namespace {

namespace qes = domain::qes;
using fixtures::KeyType;
using namespace std::chrono_literals;

// A record whose payload names subject, signer and moment; counts the calls.
class PayloadRecords final : public qes::Records {
 public:
  // Keeps the subject exactly as the flow passes it, so a test can see that the record gets
  // "A-D01" and not the prefixed "defektur-release:A-D01" that the ticket is bound to.
  errs::Result<void> Commit(const ctx::Context&, std::string_view subject,
                            const qes::Signature& signature) override {
    committed.emplace_back(subject);
    last = signature;
    return {};
  }
  // Builds the payload from its arguments alone, so asking again for the same subject, signer and
  // moment gives the same text. Finish relies on that when it compares a completion's payload with
  // a fresh one.
  errs::Result<std::string> Payload(const ctx::Context&, std::string_view subject,
                                    const qes::Signature& partial) override {
    ++payload_calls;
    return std::string(subject) + "|" + partial.signed_by + "|" +
           qes::FormatMoment(partial.signed_at);
  }
  int payload_calls = 0;
  std::vector<std::string> committed;
  qes::Signature last;
};

// The clock lambdas capture `this`, so a fixture must stay where it was constructed and outlive
// each flow made from it. Moving `now` shifts the time for the handshake and the flow together.
struct FlowFixture {
  explicit FlowFixture(bool simulated = false) {
    signer = NewSigner(std::string(32, 'f')).value();
    // The handshake and its value check share one signer: the key behind the tickets is also the
    // one that simulated values are checked with.
    handshake =
        qes::NewHandshake(
            signer, {qes::WithClock([this] { return now; }),
                     qes::WithSignatureCheck(std::make_shared<ValueCheck>(signer, simulated))})
            .value();
    records = std::make_shared<PayloadRecords>();
  }
  qes::Flow NewTestFlow() {
    // The flow gets the handshake as a raw pointer; the fixture's shared_ptr keeps it alive.
    return qes::NewFlow("defektur-release", handshake.get(), records,
                        {qes::WithFlowClock([this] { return now; })})
        .value();
  }
  // A completion of the prepared record signed with key.
  qes::Completion Signed(const qes::Prepared& p, const fixtures::CardKey& key,
                         std::string_view subject = "CN=Erika Muster") const {
    // Left unchanged, this completion is acceptable, so a test that alters one field knows what
    // caused the refusal. The subject text and the chain are set separately and may name different
    // people.
    return qes::Completion{
        .subject = "A-D01",
        .signed_by = "Erika Muster",
        .account_name = "Dr. Erika Muster",
        .signed_at = p.signed_at,
        .payload = p.payload,
        .ticket = p.ticket,
        .value = fixtures::SignBase64(key, "SHA256", p.payload),
        .algorithm = "RSA-SHA256",
        .certificate = qes::Certificate{.subject = std::string(subject), .chain = {key.chain0}}};
  }

  // The fraction 123456789 ns must show up as ".123" in the formatted moment: digits below a
  // millisecond do not reach the payload.
  clock::Instant now = clock::Instant(std::chrono::sys_days(2026y / 3 / 1)) + 123456789ns;
  std::shared_ptr<const Signer> signer;
  std::shared_ptr<const qes::Handshake> handshake;
  std::shared_ptr<PayloadRecords> records;
};

TEST(QESFlowTest, PreparesAndFinishesACardSignature) {
  FlowFixture f;
  auto flow = f.NewTestFlow();
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  // The blanks around both arguments must be gone from the prefixed subject and from the payload
  // checked below.
  auto prepared = flow.Prepare(ctx::Background(), " A-D01 ", " Erika Muster ").value();
  EXPECT_EQ(prepared.subject, "defektur-release:A-D01");
  EXPECT_EQ(qes::FormatMoment(prepared.signed_at), "2026-03-01T00:00:00.123Z");
  EXPECT_EQ(prepared.payload, "A-D01|Erika Muster|2026-03-01T00:00:00.123Z");
  // Half of the ten-minute ticket lifetime passes between the two steps, so Finish cannot depend
  // on both happening at the same instant.
  f.now += 5min;
  auto finished = flow.Finish(ctx::Background(), f.Signed(prepared, key));
  ASSERT_TRUE(finished) << finished.error().Message();
  EXPECT_EQ(f.records->committed, std::vector<std::string>{"A-D01"});
  EXPECT_EQ(finished->type, "qes-hba");
  // The account name carries a title while the certificate's common name does not, so this shows
  // which of the two CertificateName returns.
  EXPECT_EQ(finished->CertificateName(), "Erika Muster");
}

// Both bounds are inclusive: a ticket holds up to exactly 10 minutes after its moment and
// tolerates a clock up to 2 seconds behind it. One nanosecond past the lifetime is already
// refused.
TEST(QESFlowTest, TicketAgeBounds) {
  FlowFixture f;
  // Calls the handshake directly, so the subject needs the prefix that the flow would otherwise
  // put in front.
  const qes::Claims claims{"defektur-release:A-D01", "Erika Muster", f.now};
  const std::string ticket = f.handshake->Issue(claims).value();
  struct Case {
    const char* name;
    std::chrono::nanoseconds clock_offset;
    bool ok;
  };
  const Case cases[] = {
      {"exactly the lifetime", 10min, true},
      {"a nanosecond older", 10min + 1ns, false},
      {"two seconds ahead", -2s, true},
      {"three seconds ahead", -3s, false},
  };
  const clock::Instant start = f.now;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each offset counts from the same start, not from the previous case, so the cases can be
    // reordered.
    f.now = start + c.clock_offset;
    auto verified = f.handshake->Verify(ticket, claims);
    EXPECT_EQ(static_cast<bool>(verified), c.ok);
    if (!c.ok) {
      EXPECT_EQ(qes::CodeOf(verified.error()), "qes.ticket_invalid");
    }
  }
  EXPECT_EQ(f.handshake->TTL(), std::chrono::nanoseconds(10min));
}

// Each case starts from a good completion and spoils one aspect. The error code says which check
// refused, and the number of payload calls says whether that happened before or after Finish asked
// the record for its payload again.
TEST(QESFlowTest, RefusesInTheOrderOfItsChecks) {
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  // Same name as `key` but a different key pair, so only the value check can tell them apart.
  const auto other_key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const auto nameless = fixtures::MakeCardKey(KeyType::kRSA, "");
  const auto stranger = fixtures::MakeCardKey(KeyType::kRSA, "Max Mustermann");
  const auto titles = fixtures::MakeCardKey(KeyType::kRSA, "Prof. Dr. med.");
  struct Case {
    const char* name;
    std::function<void(qes::Completion&, const qes::Prepared&)> change;
    const char* code;
    // 1: asked in Prepare only; 2: asked again in Finish.
    int payload_calls;
  };
  const Case cases[] = {
      {"another subject", [](qes::Completion& c, const qes::Prepared&) { c.subject = "A-D02"; },
       "qes.ticket_invalid", 1},
      {"another signer",
       [](qes::Completion& c, const qes::Prepared&) { c.signed_by = "Max Mustermann"; },
       "qes.ticket_invalid", 1},
      {"another moment",
       [](qes::Completion& c, const qes::Prepared& p) { c.signed_at = p.signed_at + 1ms; },
       "qes.ticket_invalid", 1},
      {"one payload byte", [](qes::Completion& c, const qes::Prepared&) { c.payload += "x"; },
       "qes.payload_mismatch", 2},
      {"value of another key",
       [&](qes::Completion& c, const qes::Prepared& p) {
         // The certificate still belongs to `key`. The refusal comes after the second payload
         // call, so the value is verified only once the payload is known to match.
         c.value = fixtures::SignBase64(other_key, "SHA256", p.payload);
       },
       "qes.failed", 2},
      {"value of blanks", [](qes::Completion& c, const qes::Prepared&) { c.value = "  "; },
       "qes.failed", 1},
      {"no certificate", [](qes::Completion& c, const qes::Prepared&) { c.certificate.reset(); },
       "qes.identity_mismatch", 1},
      {"certificate without common name",
       [&](qes::Completion& c, const qes::Prepared& p) {
         // Chain and value are exchanged together: the value fits the new certificate, which
         // leaves the missing name as the only ground for refusal.
         c.certificate->chain = {nameless.chain0};
         c.value = fixtures::SignBase64(nameless, "SHA256", p.payload);
       },
       "qes.identity_mismatch", 1},
      {"certificate naming only titles",
       [&](qes::Completion& c, const qes::Prepared& p) {
         // A common name made up of titles alone must not count as a name that agrees with the
         // approver.
         c.certificate->chain = {titles.chain0};
         c.value = fixtures::SignBase64(titles, "SHA256", p.payload);
       },
       "qes.identity_mismatch", 1},
      {"subject text names the approver, the certificate another",
       [&](qes::Completion& c, const qes::Prepared& p) {
         // The subject text still names the approver. The refusal shows that the name is taken
         // from the certificate itself and not from the text sent along with it.
         c.certificate->chain = {stranger.chain0};
         c.value = fixtures::SignBase64(stranger, "SHA256", p.payload);
       },
       "qes.identity_mismatch", 1},
      {"simulated value outside a demonstration",
       [](qes::Completion& c, const qes::Prepared&) { c.value = "SIM1:00"; }, "qes.failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case resets the call counter and the list of commits, which the
    // checks below read as absolute values.
    FlowFixture f;
    auto flow = f.NewTestFlow();
    auto prepared = flow.Prepare(ctx::Background(), "A-D01", "Erika Muster").value();
    qes::Completion completion = f.Signed(prepared, key);
    c.change(completion, prepared);
    auto finished = flow.Finish(ctx::Background(), completion);
    ASSERT_FALSE(finished);
    EXPECT_EQ(qes::CodeOf(finished.error()), c.code) << finished.error().Message();
    EXPECT_EQ(f.records->payload_calls, c.payload_calls);
    EXPECT_TRUE(f.records->committed.empty());
  }
}

TEST(QESFlowTest, ASimulatedValuePassesOnlyInADemonstration) {
  FlowFixture f(/*simulated=*/true);
  auto flow = f.NewTestFlow();
  auto prepared = flow.Prepare(ctx::Background(), "A-D01", "Erika Muster").value();
  // No certificate and no algorithm are given: on a demonstration a simulated value passes without
  // them, whereas the table above refuses a card value that has no certificate.
  qes::Completion c{.subject = "A-D01",
                    .signed_by = "Erika Muster",
                    .account_name = "Erika Muster",
                    .signed_at = prepared.signed_at,
                    .payload = prepared.payload,
                    .ticket = prepared.ticket,
                    .value = "SIM1:" + f.signer->Mac(kSimulatedCardTag, prepared.payload)};
  EXPECT_TRUE(flow.Finish(ctx::Background(), c));
  // Only the MAC covers the extra "x"; the completion's payload stays as prepared. The code is
  // therefore qes.failed and not qes.payload_mismatch.
  c.value = "SIM1:" + f.signer->Mac(kSimulatedCardTag, prepared.payload + "x");
  auto wrong = flow.Finish(ctx::Background(), c);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(qes::CodeOf(wrong.error()), "qes.failed");
}

TEST(QESFlowTest, WithoutAValueCheckNothingIsFiled) {
  FlowFixture f;
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  // Same signer and clock as the fixture's handshake, but no signature check. Its tickets hold and
  // the card value is genuine, yet Finish must refuse rather than file a value that was not
  // checked.
  auto bare = qes::NewHandshake(f.signer, {qes::WithClock([&] { return f.now; })}).value();
  auto flow = qes::NewFlow("defektur-release", bare.get(), f.records,
                           {qes::WithFlowClock([&] { return f.now; })})
                  .value();
  auto prepared = flow.Prepare(ctx::Background(), "A-D01", "Erika Muster").value();
  auto finished = flow.Finish(ctx::Background(), f.Signed(prepared, key));
  ASSERT_FALSE(finished);
  EXPECT_EQ(qes::CodeOf(finished.error()), "qes.failed");
  EXPECT_TRUE(f.records->committed.empty());
}

}  // namespace
}  // namespace kalvento::integrations::release
