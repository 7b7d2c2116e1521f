/*
 * Runs the pairing steps against a real directory and an in-memory server, with no network. Each
 * step gets a newly built PairingSteps for a chosen instant, so progress carries over only through
 * the files in dir and the state of FakeServer. The workstation's clock is the argument of At and
 * the server's clock is server.time; moving them separately shows which one decides. Recorded
 * paths and bodies prove what was asked, and an empty directory proves that a refused Begin wrote
 * nothing.
 */
#include "internal/services/network/networkjoin/pairing_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/pairing_abandon.h"
#include "internal/services/bootstrap/pairing_test_support.h"

namespace kalvento::networkjoin {
namespace {

namespace bs = bootstrap;
namespace fx = bootstrap::fixtures;
namespace ns = networksetup;
namespace wf = workstationforms;

// The server's network-setup paths as far as pairing needs them: the time
// from its own clock, a candidate for every prepare and poll, and the
// calls it received.
struct FakeServer {
  // Stays where it is until a test moves it, whatever instant At is given.
  clock::Instant time = fx::kPairingNow;
  bool approved = false;
  // Filled together with bodies, one entry per call, so the same index in both belongs to the same
  // request.
  std::vector<std::string> paths;
  std::vector<std::string> bodies;

  // The returned function holds a pointer to this server, so the FakeServer must outlive every
  // PairingSteps built with it.
  ServerCall Call() {
    return [this](const ctx::Context&, const bs::ServerConnection&, std::string_view path,
                  const std::string& body) -> errs::Result<std::string> {
      // Recorded before any answer is built, so a request that then fails to decode is still
      // counted.
      paths.emplace_back(path);
      bodies.push_back(body);
      if (path == kTimePath) return jsonx::Encode(fx::WindowAt(time));
      ns::Candidate candidate;
      if (path == kPreparePath) {
        ns::EnrollmentRequest request;
        // Decoding the real request makes a malformed enrollment body fail the step under test
        // instead of being answered anyway.
        KV_TRY(jsonx::Decode(body, request));
        // The values are positional and must follow the member order of ns::Candidate. The id,
        // device and instance are echoed from the request, and the expiry is derived from the
        // candidate id, so both sides agree on the window.
        candidate = {request.candidate_id,
                     "apotheke-1",
                     "Apotheke am Markt",
                     "user-1",
                     request.device.id,
                     request.device.instance_id,
                     request.device.name,
                     *ns::CandidateExpiry(request.candidate_id),
                     approved,
                     false};
        last = candidate;
      } else {
        // Any path other than time and prepare lands here and gets the last prepared candidate
        // with the present value of approved. Before a first prepare that candidate is still
        // empty.
        candidate = last;
        candidate.approved = approved;
      }
      return jsonx::Encode(candidate);
    };
  }
  ns::Candidate last;
};

class PairingStepsTest : public fx::PairingDir {
 protected:
  // Creates the directory but leaves it empty, which the is_empty checks below rely on.
  void SetUp() override { ASSERT_TRUE(keyvault::EnsurePrivateDirectory(dir).has_value()); }

  // The steps as one request at that instant would run them.
  PairingSteps At(clock::Instant now) {
    return PairingSteps(ctx::Background(), dir, ossl::SecretBytes(fx::kMasterKey), now,
                        server.Call());
  }
  // A valid request apart from the two arguments. The account origin is left unset so that Begin
  // has to take it from the server's answer.
  std::unique_ptr<wf::PairingBeginBody> Body(std::string instance_id, std::string secret) {
    auto body = std::make_unique<wf::PairingBeginBody>();
    body->server_connection = document;
    body->device_name = "Kasse 1";
    body->user.email = "anna@example.test";
    body->user.password = ossl::SecretBytes(std::string("Anna-1"));
    body->instance_id = std::move(instance_id);
    body->instance_secret = std::move(secret);
    return body;
  }
  static std::string Code(const errs::Error& err) {
    // An error that carries no fault code yields its message, so a failed comparison prints what
    // went wrong.
    auto fault = apperr::From(err);
    return fault ? std::string(fault->code().String()) : err.Message();
  }
  // The field faults of a validation.failed answer, as "field=code".
  static std::vector<std::string> Fields(const errs::Error& err) {
    // Stays empty when the error has no field list, so comparing it with expected faults fails
    // instead of crashing. The order of the faults is kept and matters to the comparison.
    std::vector<std::string> out;
    auto fault = apperr::From(err);
    if (!fault || !fault->params()) return out;
    const apperr::ParamValue* fields = fault->params()->Find("fields");
    if (fields == nullptr || !std::holds_alternative<apperr::Fields>(*fields)) return out;
    for (const auto& f : std::get<apperr::Fields>(*fields)) {
      out.push_back(f.field.String() + "=" + std::string(f.code.String()));
    }
    return out;
  }
  ns::UserCredentials User() {
    ns::UserCredentials user;
    user.email = "anna@example.test";
    user.password = ossl::SecretBytes(std::string("Anna-1"));
    return user;
  }

  FakeServer server;
  // Thirty-two bytes are 256 bits, which unpadded base64 writes as 43 characters; the short case
  // cuts this to 42.
  const std::string secret = encoding::kRawURLBase64.Encode(fx::Bytes(32, 0x40));
};

TEST_F(PairingStepsTest, BeginRefusesAMissingOrMalformedInstallationAtItsFields) {
  struct Case {
    const char* name;
    std::string instance_id;
    std::string secret;
    std::vector<std::string> fields;
  };
  // Each malformed case keeps the other field valid, so exactly one fault is expected. The id
  // "kasse 1" fails for its space, where "kasse-1" is accepted elsewhere.
  const std::vector<Case> cases{
      {"none",
       "",
       "",
       {"account.instanceId=validation.required", "account.instanceSecret=validation.required"}},
      {"bad id", "kasse 1", secret, {"account.instanceId=validation.malformed"}},
      {"short secret",
       "kasse-1",
       secret.substr(0, 42),
       {"account.instanceSecret=validation.malformed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto begun = At(fx::kPairingNow).Begin(*Body(c.instance_id, c.secret));
    ASSERT_FALSE(begun);
    EXPECT_EQ(Code(begun.error()), "validation.failed");
    EXPECT_EQ(Fields(begun.error()), c.fields);
  }
  // Nothing was written and the server was not asked.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // The account check comes before the time request, so not even that call may appear.
  EXPECT_TRUE(server.paths.empty());
}

TEST_F(PairingStepsTest, BeginSendsTheInstallationAndTheServersAccountOrigin) {
  auto begun = At(fx::kPairingNow).Begin(*Body("kasse-1", secret));
  ASSERT_TRUE(begun) << begun.error().Message();
  EXPECT_EQ(begun->phase, "pending");
  ASSERT_TRUE(begun->candidate);
  EXPECT_EQ(begun->candidate->instance_id, "kasse-1");
  // The account origin came from the server's time answer.
  EXPECT_EQ(server.paths, (std::vector<std::string>{std::string(kTimePath), std::string(kTimePath),
                                                    std::string(kPreparePath)}));
  // The last body belongs to the prepare call, the only one of the three that carries the
  // enrollment.
  ns::EnrollmentRequest sent;
  ASSERT_TRUE(jsonx::Decode(server.bodies.back(), sent));
  EXPECT_EQ(sent.instance_secret, secret);
  // Body sets no origin, so this value can only have come from the time window through the pending
  // record.
  EXPECT_EQ(sent.account_origin, "https://accounts.example.com");
}

TEST_F(PairingStepsTest, RenewalIsDecidedByTheClocks) {
  ASSERT_TRUE(At(fx::kPairingNow).Begin(*Body("kasse-1", secret)));
  const std::string first = server.last.id;
  // One second past the end of a window that opened at kPairingNow, so both clocks see it as ended
  // once they are set here.
  const auto later = fx::kPairingNow + ns::kCandidateWindow + std::chrono::seconds(1);

  // Renewing a live window is refused, whatever this machine's clock says.
  auto early = At(later).Prepare(User(), /*renew=*/true);
  // Only the workstation's clock is late; server.time is still kPairingNow, so the window is live
  // for Prepare.
  ASSERT_FALSE(early);
  EXPECT_EQ(Code(early.error()), "request.invalid_parameter");

  // Poll asks nothing once this machine's clock has passed the window.
  const std::size_t asked = server.paths.size();
  auto polled = At(fx::kPairingNow + std::chrono::minutes(1)).Poll();
  ASSERT_TRUE(polled) << polled.error().Message();
  EXPECT_EQ(polled->phase, "pending");
  auto stale = At(later).Poll();
  ASSERT_TRUE(stale) << stale.error().Message();
  EXPECT_EQ(stale->phase, "renewal-required");
  EXPECT_EQ(stale->reason, "expired");
  // Two polls but one more request: the poll after one minute reached the server, the late one was
  // answered from the record alone.
  EXPECT_EQ(server.paths.size(), asked + 1);

  // Prepare answers renewal-required once the server's clock has passed
  // it; renew then draws a fresh attempt and asks for a new candidate.
  server.time = later;
  // The same late instant as the refused renewal above; what changed is server.time.
  auto prepared = At(later).Prepare(User(), /*renew=*/false);
  ASSERT_TRUE(prepared) << prepared.error().Message();
  EXPECT_EQ(prepared->phase, "renewal-required");
  // Prepare had to ask for the time to learn that the window had ended, but must stop before
  // asking for a candidate.
  EXPECT_NE(server.paths.back(), kPreparePath);
  auto renewed = At(later).Prepare(User(), /*renew=*/true);
  ASSERT_TRUE(renewed) << renewed.error().Message();
  EXPECT_EQ(renewed->phase, "pending");
  ASSERT_TRUE(renewed->candidate);
  // Renewal has to draw a new id, since the expiry is derived from the id and the old one would
  // remain expired.
  EXPECT_NE(renewed->candidate->id, first);
  EXPECT_EQ(server.paths.back(), kPreparePath);
  // The instant at which the first candidate was stale is inside the renewed window, so Poll asks
  // the server again.
  auto live = At(later).Poll();
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(live->phase, "pending");
}

TEST_F(PairingStepsTest, AStepWithoutBeginIsRefusedAndAFailingServerIsUnavailable) {
  auto polled = At(fx::kPairingNow).Poll();
  ASSERT_FALSE(polled);
  // With an empty directory the pending record cannot be loaded, and that surfaces as a storage
  // fault.
  EXPECT_EQ(Code(polled.error()), "setup.storage_unavailable");

  PairingSteps silent(ctx::Background(), dir, ossl::SecretBytes(fx::kMasterKey), fx::kPairingNow,
                      [](const ctx::Context&, const bs::ServerConnection&, std::string_view,
                         const std::string&) -> errs::Result<std::string> { return "{"; });
  // The lone brace is cut-off JSON, so the time answer fails to decode in Call.
  auto begun = silent.Begin(*Body("kasse-1", secret));
  ASSERT_FALSE(begun);
  EXPECT_EQ(Code(begun.error()), "internal.unavailable");
}

TEST_F(PairingStepsTest, AFileWithoutAReachableServerIsRefusedWithItsReasonAndRecordsNothing) {
  struct Case {
    const char* name;
    std::string file;
    std::string code;
  };
  // The cases follow the order of checks in ConnectionFileFault: not JSON, no known format,
  // another version number, and last a right format and version with the remaining members
  // missing.
  const std::vector<Case> cases{
      {"plain text", "Einkaufsliste: Milch, Brot", "setup.file_malformed"},
      {"another JSON file", R"({"name":"Kasse"})", "setup.file_format_unknown"},
      {"a later version", R"({"format":"kalvento-server-connection","version":2})",
       "setup.file_version_unsupported"},
      {"its members broken", R"({"format":"kalvento-server-connection","version":1})",
       "setup.file_malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = Body("kasse-1", secret);
    body->server_connection = c.file;
    auto begun = At(fx::kPairingNow).Begin(*body);
    ASSERT_FALSE(begun);
    EXPECT_EQ(Code(begun.error()), c.code);
  }
  // The file is judged before the first call, so none of the four cases may reach the server.
  EXPECT_TRUE(server.paths.empty());

  // A valid file whose server does not answer: named, and nothing is
  // recorded, so that another file can be chosen.
  PairingSteps away(ctx::Background(), dir, ossl::SecretBytes(fx::kMasterKey), fx::kPairingNow,
                    [](const ctx::Context&, const bs::ServerConnection& to, std::string_view,
                       const std::string&) -> errs::Result<std::string> {
                      return errs::Fail(Unreachable(to.origin, errs::New("connection refused")));
                    });
  auto begun = away.Begin(*Body("kasse-1", secret));
  ASSERT_FALSE(begun);
  EXPECT_EQ(Code(begun.error()), "internal.unavailable");
  auto fault = apperr::From(begun.error());
  // The parameters survive only because Call returns the transport's error as it is instead of
  // wrapping it in one of its own.
  ASSERT_TRUE(fault && fault->params());
  const apperr::ParamValue* named = fault->params()->Find("server");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(std::get<std::string>(*named).starts_with("https://"));
  // Holds because Begin asks for the time before it creates the pending record.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // The right file then begins on the same directory.
  auto again = At(fx::kPairingNow).Begin(*Body("kasse-1", secret));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->phase, "pending");
}

TEST_F(PairingStepsTest, APendingPairingIsPutAsideWholeAndAnotherFileBegins) {
  ASSERT_TRUE(At(fx::kPairingNow).Begin(*Body("kasse-1", secret)));
  auto pending = bs::InspectActivation(dir, fx::kMasterKey, "desktop");
  ASSERT_TRUE(pending);
  // Begin alone leaves the installation waiting; it becomes active only through Redeem.
  EXPECT_EQ(pending->state, bs::kStateAwaitingPairing);

  auto aside = bs::AbandonPairing(dir, fx::kMasterKey, fx::kPairingNow);
  // The value is the directory the records were moved to, used below to look for them.
  ASSERT_TRUE(aside) << aside.error().Message();
  auto chosen = bs::InspectActivation(dir, fx::kMasterKey, "desktop");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->state, bs::kStateAwaitingChoice);
  // Kept, not deleted.
  for (std::string_view name : {bs::kPairingPendingFile, bs::kAttemptFile, bs::kAttemptOwnerFile}) {
    EXPECT_TRUE(std::filesystem::exists(*aside + "/" + std::string(name))) << name;
  }
  // Nothing more to put aside on an installation awaiting its choice.
  EXPECT_FALSE(bs::AbandonPairing(dir, fx::kMasterKey, fx::kPairingNow));

  // Another instance id than the first time, so the candidate shows that the new record was used
  // and not the one put aside.
  auto again = At(fx::kPairingNow).Begin(*Body("kasse-2", secret));
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_TRUE(again->candidate);
  EXPECT_EQ(again->candidate->instance_id, "kasse-2");
}

}  // namespace
}  // namespace kalvento::networkjoin
