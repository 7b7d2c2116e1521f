// The qualified releases in two steps over TLS for batch runs, product
// types and weighing protocols, each stored in PostgreSQL: the approver
// named by the account signed in through the sign-in service, card
// signatures made with real ECDSA keys whose certificates a test card
// authority issued and the installation trusts, and the server's card
// station over the simulated card.

#include <date/tz.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/wiring/release_parts.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/weighing/service.h"
#include "internal/httpapi/order_routes_test_support.h"
#include "internal/httpapi/qes_station_test_support.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/weighing_test_support.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/open.h"
#include "internal/integrations/release/product_type_verifier.h"
#include "internal/integrations/release/qes_verifier.h"
#include "internal/integrations/release/signer.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/pem.h"
#include "internal/platform/ossl/x509.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::httpapi::releases {
namespace qesreleasetest {

namespace bp = domain::batchproduction;
namespace bfx = domain::batchproduction::fixtures;
namespace pd = domain::products;
namespace wg = domain::weighing;
namespace release = integrations::release;
using fixtures::CodeIn;
using fixtures::FaultOf;
using fixtures::Served;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- card keys -------------------------------------------------------------

ossl::CertificateTemplate CardTemplate(std::string_view common_name, bool ca) {
  using namespace std::chrono;
  static int serial = 1;
  ossl::CertificateTemplate t;
  t.serial = std::string(1, static_cast<char>(serial++));
  t.common_name = std::string(common_name);
  t.organization = "Testpraxis";
  t.not_before = sys_seconds(sys_days(year(2020) / 1 / 1));
  t.not_after = sys_seconds(sys_days(year(2099) / 1 / 1));
  t.is_ca = ca;
  t.key_usage =
      ca ? ossl::kKeyUsageCertSign | ossl::kKeyUsageCRLSign : ossl::kKeyUsageDigitalSignature;
  return t;
}

// A pharmacist's card: its key and its certificate (standard base64 of DER).
struct Card {
  ossl::ECPrivateKey key;
  std::string chain0;

  // The card's value over data, ECDSA-SHA256 in DER, standard base64.
  std::string Sign(std::string_view data) const {
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    std::size_t n = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    EXPECT_EQ(EVP_DigestSignInit(m, nullptr, EVP_sha256(), nullptr, key.native()), 1);
    EXPECT_EQ(EVP_DigestSign(m, nullptr, &n, bytes, data.size()), 1);
    std::string sig(n, '\0');
    EXPECT_EQ(
        EVP_DigestSign(m, reinterpret_cast<unsigned char*>(sig.data()), &n, bytes, data.size()), 1);
    EVP_MD_CTX_free(m);
    sig.resize(n);
    return encoding::kStdBase64.Encode(sig);
  }
};

// The authority that issues the cards of the tests.
class CardAuthority {
 public:
  CardAuthority()
      : key_(ossl::ECPrivateKey::GenerateP256().value()),
        cert_(
            ossl::CreateCertificate(CardTemplate("Test Kartenausgeber", true), key_, nullptr, key_)
                .value()) {}

  std::shared_ptr<const release::TrustStore> Trust() const {
    return release::TrustStore::FromPEM(ossl::EncodePEM("CERTIFICATE", cert_.DER())).value();
  }
  // A card for common_name.
  Card Issue(std::string_view common_name) const {
    ossl::ECPrivateKey key = ossl::ECPrivateKey::GenerateP256().value();
    const ossl::Certificate cert =
        ossl::CreateCertificate(CardTemplate(common_name, false), key, &cert_, key_).value();
    return Card{std::move(key), encoding::kStdBase64.Encode(cert.DER())};
  }
  // A card whose certificate's subject names an organisation and nobody.
  Card IssueWithoutCN() const {
    Card card = Issue("Anna Beispiel");
    const std::string der = encoding::kStdBase64.DecodeStrict(card.chain0).value();
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Testpraxis"), -1, -1, 0);
    X509_set_subject_name(cert, name);
    X509_NAME_free(name);
    EXPECT_GT(X509_sign(cert, key_.native(), EVP_sha256()), 0);
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    card.chain0 = encoding::kStdBase64.Encode(std::string(reinterpret_cast<char*>(out), n));
    OPENSSL_free(out);
    X509_free(cert);
    return card;
  }
  // A card for common_name that signed its own certificate.
  static Card SelfIssued(std::string_view common_name) {
    ossl::ECPrivateKey key = ossl::ECPrivateKey::GenerateP256().value();
    const ossl::Certificate cert =
        ossl::CreateCertificate(CardTemplate(common_name, false), key, nullptr, key).value();
    return Card{std::move(key), encoding::kStdBase64.Encode(cert.DER())};
  }

 private:
  ossl::ECPrivateKey key_;
  ossl::Certificate cert_;
};

// ---- the families ----------------------------------------------------------

using weighing_fixtures::ServiceClock;
using OneLineOrders = weighing_fixtures::WeighingOrders;

// What one family is asked and answers.
struct Family {
  const char* name;
  std::string base;    // "/api/v1/batch-production/AB12-D01" and so on
  const char* prefix;  // of its fault codes
  int filed;           // the status of a filed signature
};

// A prepare answer's members.
struct PreparedAnswer {
  std::string subject;
  std::string signed_at;
  std::string payload;
  std::string ticket;
  std::string bytes;  // the payload decoded
};

std::string Member(std::string_view body, std::string_view name) {
  const std::string mark = "\"" + std::string(name) + "\":\"";
  const std::size_t at = body.find(mark);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + mark.size();
  return std::string(body.substr(from, body.find('"', from) - from));
}

// A finish body: the submission and the agent's result (value, algorithm,
// certificate chain; no certificate when chain0 is null).
std::string FinishBody(const PreparedAnswer& p, std::string_view value,
                       const char* chain0 = nullptr, std::string_view signed_at = {},
                       std::string_view payload = {}) {
  std::string body = R"({"signedAt":")" + std::string(signed_at.empty() ? p.signed_at : signed_at) +
                     R"(","payload":")" + std::string(payload.empty() ? p.payload : payload) +
                     R"(","ticket":")" + p.ticket + R"(","signature":{"value":")" +
                     std::string(value) + R"(","algorithm":"ECDSA-SHA256")";
  if (chain0 != nullptr) {
    // The subject text names the approver whatever the certificate says:
    // it must never count.
    body += R"(,"certificate":{"subject":"CN=Anna Beispiel","serial":"01","chain":[")" +
            std::string(chain0) + R"("]})";
  }
  return body + "}}";
}

class ApiReleaseQESTest : public ApiOrdersTest {
 protected:
  void SetUp() override {
    ApiOrdersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
    signer_ = release::NewSigner(std::string(32, 'k')).value();
    auto authority = app::wiring::ReleaseAuthorityOver(
        service_, sessions_,
        *kalvento::auth::NewThrottle(kalvento::auth::Kind::kPassword,
                                     {kalvento::auth::WithThrottleClock(f_.clock.Func())}));
    ASSERT_TRUE(authority) << authority.error().Message();
    authority_ = std::move(*authority);
    Wire(/*simulated=*/false);
    cookie_.clear();
    ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  }

  // Every family over the same trust, demonstration or not.
  void Wire(bool simulated) {
    Rebuild();
    const release::QESVerifierOptions options{.trust = trust_, .simulated = simulated};
    std::shared_ptr<const domain::qes::Handshake> handshake =
        domain::qes::NewHandshake(
            signer_, {domain::qes::WithClock(f_.clock.Func()),
                      domain::qes::WithSignatureCheck(std::make_shared<release::TrustedValueCheck>(
                          signer_, simulated, trust_))})
            .value();
    issued_ = std::make_shared<QESIssuedPayloads>(handshake->TTL(), f_.clock.Func());
    const QESSigning signing{.handshake = handshake, .issued = issued_};

    batch::BatchProductionDeps& b = f_.options.batch_production;
    runs_ = std::make_shared<bp::fixtures::HookedRuns>(
        std::make_shared<repository::batches::Repository>(*st_));
    b.batches = runs_;
    b.verifiers = bp::Verifiers{.internal = signer_,
                                .qes = release::NewQESVerifier(signer_, options).value()};
    b.now = f_.clock.Func();
    b.location = bfx::Berlin();
    b.releaser =
        bp::NewReleaser(std::make_unique<bp::FuncClock>(f_.clock.Func()), signer_, nullptr);
    b.release = authority_;
    b.qes = signing;

    types_ = pd::NewTypeService(
                 repository::products::NewProductTypeRepository(*st_), signer_,
                 pd::Verifiers{.internal = release::NewProductTypeVerifier(signer_).value(),
                               .qes = release::NewProductTypeQESVerifier(signer_, options).value()},
                 date::locate_zone("Europe/Berlin"))
                 .value();
    producttypes::ProductTypeDeps& p = f_.options.product_types;
    p.types = types_.get();
    p.now = f_.clock.Func();
    p.identify = authority_.identify;
    p.qes = signing;

    journal_ = std::make_shared<repository::weighing::Repository>(*st_);
    weighing_ =
        wg::Service::New(
            wg::ServiceDeps{
                .orders = orders_,
                .scan_orders = orders_,
                .protocols = journal_,
                .captures = journal_.get(),
                .clock = std::make_shared<ServiceClock>(f_.clock.Func()),
                .releases = signer_,
                .payloads = signer_,
                .qualified = release::NewProtocolQESCheck(signer_, options).value(),
                .rehearsing = [this](const ctx::Context&,
                                     const tenant::ID&) { return errs::Result<bool>(test_mode_); },
            })
            .value();
    weighing::WeighingDeps& w = f_.options.weighing;
    w.service = weighing_;
    weighing_fixtures::ComposeCompletions(
        f_.options, [](const ctx::Context&, const tenant::ID&) -> errs::Result<wg::Tolerance> {
          return wg::Tolerance::Relative(100);
        });
    w.release = authority_;
    w.qes = signing;
  }

  // One record of each family, ready to be released.
  std::vector<Family> Families() {
    EXPECT_TRUE(runs_->Save(ctx_, nord_, bfx::OpenRun("AB12", 1)));
    const Served type = Call(
        "POST", "/api/v1/product-types",
        R"({"productName":"Bedrocan Flos","kind":"flower","thc":"22","correctionFactor":"1,0",)"
        R"("fillWeightGrams":1,"packageCount":10,"responsible":"Dr. Weber","documents":)"
        R"({"plausibility":{"startingMaterial":"Blüten"},"manufacture":{"steps":"Abfüllen"},)"
        R"("inspection":{"method":"Organoleptik"}}})");
    EXPECT_EQ(type.status, 201) << type.body;
    const Served weighed =
        Call("POST", "/api/v1/scan/weight",
             R"({"orderNumber":"A-1","operator":"Anna Apo","confirmedAgeMs":1000,"source":"scale",)"
             R"("value":10.05,"stability":"stable"})",
             {{"X-Station-Id", "kasse-1"}});
    EXPECT_EQ(weighed.status, 201) << weighed.body;
    return {
        {"batch", "/api/v1/batch-production/AB12-D01", "batch", 200},
        {"product type", "/api/v1/product-types/bedrocan%20flos", "producttype", 200},
        {"protocol", "/api/v1/protocols/A-1", "weighing", 201},
    };
  }

  Served Prepare(const Family& f, std::string body = "{}") {
    return Call("POST", f.base + "/qes/prepare", std::move(body));
  }
  PreparedAnswer Prepared(const Family& f) {
    const Served s = Prepare(f);
    EXPECT_EQ(s.status, 200) << f.name << ": " << s.body;
    PreparedAnswer p{Member(s.body, "subject"), Member(s.body, "signedAt"),
                     Member(s.body, "payload"), Member(s.body, "ticket"), ""};
    p.bytes = encoding::kStdBase64.DecodeStrict(p.payload).value_or("");
    return p;
  }
  Served Finish(const Family& f, const std::string& body) {
    return Call("POST", f.base + "/qes/finish", body);
  }
  // A finish with Anna's card over the prepared bytes.
  Served FinishSigned(const Family& f, const PreparedAnswer& p) {
    return Finish(f, FinishBody(p, anna_.Sign(p.bytes), anna_.chain0.c_str()));
  }

  std::string Fault(const Family& f, std::string_view code) const {
    return std::string(f.prefix) + "." + std::string(code);
  }

  CardAuthority authority_ca_;
  std::shared_ptr<const release::TrustStore> trust_ = authority_ca_.Trust();
  Card anna_ = authority_ca_.Issue("Anna Beispiel");
  std::shared_ptr<const release::Signer> signer_;
  ReleaseAuthority authority_;
  std::shared_ptr<QESIssuedPayloads> issued_;
  std::shared_ptr<bp::fixtures::HookedRuns> runs_;
  std::shared_ptr<const pd::TypeService> types_;
  std::shared_ptr<OneLineOrders> orders_ = std::make_shared<OneLineOrders>();
  std::shared_ptr<repository::weighing::Repository> journal_;
  std::shared_ptr<const wg::Service> weighing_;
  bool test_mode_ = false;
};

TEST_F(ApiReleaseQESTest, EachFamilyPreparesAndFilesACardSignature) {
  f_.clock.Advance(std::chrono::milliseconds(70));
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.name);
    const Served prepared = Prepare(f, R"({"certificateName":"Dr. med. ANNA beispiel"})");
    ASSERT_EQ(prepared.status, 200) << prepared.body;
    EXPECT_THAT(prepared.body, HasSubstr(R"("signedAt":"2026-03-02T09:00:00.070Z",)"));
    EXPECT_THAT(prepared.body, HasSubstr(R"("expiresInSeconds":600})"));
    const PreparedAnswer p = Prepared(f);
    EXPECT_FALSE(p.bytes.empty());
    // The card station may sign what this pharmacy's prepare handed out.
    EXPECT_TRUE(issued_->Issued(nord_, p.bytes));
    const Served filed = FinishSigned(f, p);
    EXPECT_EQ(filed.status, f.filed) << filed.body;
    EXPECT_THAT(filed.body, HasSubstr("Anna Beispiel"));
    // Filed once: the record is released now.
    const Served again = FinishSigned(f, p);
    EXPECT_EQ(FaultOf(again.status, again.body), "409 " + Fault(f, "already_released"));
  }
  const Served run = Call("GET", "/api/v1/batch-production/AB12-D01");
  EXPECT_EQ(run.header.Get("X-Kalvento-Release-Integrity"), "verified");
  EXPECT_THAT(run.body, HasSubstr(R"("kind":"qes-hba")"));
}

TEST_F(ApiReleaseQESTest, SubjectsAndTheNamesOnTheCard) {
  const std::vector<Family> families = Families();
  EXPECT_EQ(Prepared(families[0]).subject, "defektur-release:AB12-D01");
  EXPECT_EQ(Prepared(families[1]).subject, "product-type-release:bedrocan flos");
  EXPECT_EQ(Prepared(families[2]).subject, "protokoll:A-1");
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Prepare(f, R"({"certificateName":"  "})").status, 200);
    const Served other = Prepare(f, R"({"certificateName":"Dr. Max Beispielmann"})");
    EXPECT_EQ(FaultOf(other.status, other.body), "403 " + Fault(f, "qes_identity_mismatch"));
    EXPECT_THAT(other.body, Not(HasSubstr("ticket")));
  }
}

TEST_F(ApiReleaseQESTest, FinishRefusesWhatDoesNotHoldAndFilesNothing) {
  const Card stranger = authority_ca_.Issue("Max Beispielmann");
  const Card nameless = authority_ca_.IssueWithoutCN();
  const Card forged = CardAuthority::SelfIssued("Anna Beispiel");
  struct Case {
    const char* name;
    std::function<std::string(const PreparedAnswer&)> body;
    const char* status_and_code;  // the family's code after its prefix
  };
  const Case cases[] = {
      {"one millisecond later",
       [&](const PreparedAnswer& p) {
         std::string moment = p.signed_at;
         moment[moment.size() - 2] = static_cast<char>(moment[moment.size() - 2] + 1);
         return FinishBody(p, anna_.Sign(p.bytes), anna_.chain0.c_str(), moment);
       },
       "409 qes_ticket_invalid"},
      {"other bytes",
       [&](const PreparedAnswer& p) {
         return FinishBody(p, anna_.Sign("other"), anna_.chain0.c_str(), {},
                           encoding::kStdBase64.Encode("other"));
       },
       "409 qes_payload_mismatch"},
      {"an empty value",
       [&](const PreparedAnswer& p) { return FinishBody(p, "", anna_.chain0.c_str()); },
       "502 qes_failed"},
      {"a value of another key",
       [&](const PreparedAnswer& p) {
         return FinishBody(p, stranger.Sign(p.bytes), anna_.chain0.c_str());
       },
       "502 qes_failed"},
      {"no chain", [&](const PreparedAnswer& p) { return FinishBody(p, anna_.Sign(p.bytes)); },
       "403 qes_identity_mismatch"},
      {"a certificate of another person",
       [&](const PreparedAnswer& p) {
         return FinishBody(p, stranger.Sign(p.bytes), stranger.chain0.c_str());
       },
       "403 qes_identity_mismatch"},
      {"a certificate without CN",
       [&](const PreparedAnswer& p) {
         return FinishBody(p, nameless.Sign(p.bytes), nameless.chain0.c_str());
       },
       "403 qes_identity_mismatch"},
      {"a certificate no card authority issued",
       [&](const PreparedAnswer& p) {
         return FinishBody(p, forged.Sign(p.bytes), forged.chain0.c_str());
       },
       "502 qes_failed"},
  };
  for (const Family& f : Families()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      const Served s = Finish(f, c.body(Prepared(f)));
      const std::string expected(c.status_and_code);
      EXPECT_EQ(FaultOf(s.status, s.body), expected.substr(0, 4) + Fault(f, expected.substr(4)))
          << s.body;
    }
    SCOPED_TRACE(f.name);
    // Ten minutes and a millisecond after the prepare.
    const PreparedAnswer late = Prepared(f);
    f_.clock.Advance(std::chrono::minutes(10) + std::chrono::milliseconds(1));
    const Served s = FinishSigned(f, late);
    EXPECT_EQ(FaultOf(s.status, s.body), "409 " + Fault(f, "qes_ticket_invalid"));
    // Nothing was filed: a proper finish still goes through.
    EXPECT_EQ(FinishSigned(f, Prepared(f)).status, f.filed);
  }
}

TEST_F(ApiReleaseQESTest, FinishBodiesAreReadBeforeAnybodyIsAsked) {
  const Family f = Families()[0];
  const PreparedAnswer p = Prepared(f);
  Served s = Finish(f, FinishBody(p, "x", nullptr, "2025-03-04 09:05:06"));
  EXPECT_EQ(FaultOf(s.status, s.body), "422 validation.failed") << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"field":"signedAt","code":"validation.malformed",)"
                                R"("params":{"pattern":"YYYY-MM-DDTHH:MM:SS.sssZ"}})"));
  s = Finish(f, R"({"signedAt":"2026-03-02T10:00:00+01:00","payload":"****","ticket":" "})");
  EXPECT_EQ(FaultOf(s.status, s.body), "422 validation.failed");
  EXPECT_THAT(s.body, Not(HasSubstr(R"("field":"signedAt")")));
  EXPECT_THAT(s.body, HasSubstr(R"({"field":"payload","code":"validation.malformed"})"));
  EXPECT_THAT(s.body, HasSubstr(R"({"field":"ticket","code":"validation.required"})"));
  s = Finish(f, R"({"signedAt":"x","stationId":"kasse-1"})");
  EXPECT_EQ(s.status, 400) << s.body;
}

TEST_F(ApiReleaseQESTest, RoutesRefuseWhatTheFamilyCannotServe) {
  const std::vector<Family> families = Families();
  // Another method.
  Served s = Call("GET", "/api/v1/batch-production/AB12-D01/qes/prepare");
  EXPECT_EQ(FaultOf(s.status, s.body), "405 request.method_not_allowed");
  EXPECT_EQ(s.header.Get("Allow"), "POST");
  // Malformed path values.
  EXPECT_EQ(CodeIn(Call("POST", "/api/v1/batch-production/AB%2012/qes/prepare", "{}").body),
            "batch.number_invalid");
  EXPECT_EQ(CodeIn(Call("POST", "/api/v1/product-types/%20/qes/prepare", "{}").body),
            "producttype.key_invalid");
  // A rehearsal releases nothing.
  test_mode_ = true;
  s = Prepare(families[2]);
  EXPECT_EQ(FaultOf(s.status, s.body), "409 weighing.rehearsal");
  test_mode_ = false;
  // Without a session nobody is asked.
  const std::string session = cookie_;
  cookie_.clear();
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Prepare(f).status, 401);
  }
  // A session that no account signed in for names no approver.
  cookie_ = Token(authz::Role::kPharmacist);
  EXPECT_EQ(CodeIn(Prepare(families[0]).body), "accountservice.sign_in_required");
  cookie_ = session;
  // Without the handshake every family is unavailable.
  f_.options.batch_production.qes.handshake = nullptr;
  f_.options.product_types.qes.handshake = nullptr;
  f_.options.weighing.qes.handshake = nullptr;
  Rebuild();
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    const Served off = Prepare(f);
    EXPECT_EQ(FaultOf(off.status, off.body), "503 internal.unavailable");
  }
}

TEST_F(ApiReleaseQESTest, ARunChangedWhileItsSignatureIsFiledStaysOpen) {
  const Family f = Families()[0];
  const PreparedAnswer p = Prepared(f);
  runs_->before_update = [this] {
    auto weighed =
        runs_->Update(ctx_, nord_, bp::ParseNr("AB12-D01").value(),
                      [this](bp::Batch stored) -> errs::Result<bp::Batch> {
                        KV_TRY(stored.RecordWeighing(std::vector<bp::Milligrams>(10, 5000),
                                                     f_.clock.Func()() + std::chrono::seconds(1)));
                        return stored;
                      });
    EXPECT_TRUE(weighed) << weighed.error().Message();
  };
  const Served s = FinishSigned(f, p);
  EXPECT_EQ(FaultOf(s.status, s.body), "409 batch.release_changed_under_signature");
  const Served run = Call("GET", "/api/v1/batch-production/AB12-D01");
  EXPECT_THAT(run.body, HasSubstr(R"("status":"open",)"));
  EXPECT_THAT(run.body, HasSubstr(R"("weighedAmountsMg":[5000,)"));
  // Nothing was filed: the same signature is filed over the run as it
  // stands now (its weights are not what a release signs).
  const Served again = FinishSigned(f, p);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, HasSubstr(R"("weighedAmountsMg":[5000,)"));
}

// The server's card station signs what the prepare handed out; on a
// demonstration its simulated signature is filed.
TEST_F(ApiReleaseQESTest, ThroughTheCardStationOnADemonstration) {
  Wire(/*simulated=*/true);
  f_.options.qes_station.issued = issued_;
  f_.options.qes_station.station = qesstationtest::SimulatedStation::New({}, "");
  const Family f = Families()[0];
  const PreparedAnswer p = Prepared(f);
  const Served card =
      Call("POST", "/api/v1/qes-station/sign", R"({"payload":")" + p.payload + R"("})");
  ASSERT_EQ(card.status, 200) << card.body;
  ASSERT_THAT(card.body, HasSubstr(R"("ok":true)"));
  const std::string value = Member(card.body, "value");
  const Served filed = Finish(f, FinishBody(p, value));
  ASSERT_EQ(filed.status, 200) << filed.body;
  EXPECT_EQ(filed.header.Get("X-Kalvento-Release-Integrity"), "verified");
  // Outside a demonstration the same value is no qualified signature.
  Wire(/*simulated=*/false);
  const Family next{"batch", "/api/v1/batch-production/AB12-D02", "batch", 200};
  EXPECT_TRUE(runs_->Save(ctx_, nord_, bfx::OpenRun("AB12", 2)));
  const PreparedAnswer q = Prepared(next);
  const Served refused = Finish(next, FinishBody(q, value));
  EXPECT_EQ(FaultOf(refused.status, refused.body), "502 batch.qes_failed");
}

}  // namespace qesreleasetest
}  // namespace kalvento::httpapi::releases
