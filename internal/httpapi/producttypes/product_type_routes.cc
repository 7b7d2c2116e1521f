/*
 * Turns each product-type request into calls on the type service, and the result into JSON or a
 * fault. The handlers here first obtain a ProductTypeCall with tenant, session and, where asked,
 * key; an empty optional means the refusal has already been written and the handler must stop.
 * Release by password reserves a throttle attempt before it reads the body. The qualified release
 * runs as prepare and finish, which share their opening checks and reach the service through a
 * records object. RegisterProductTypes binds the patterns to the handlers.
 */
#include "internal/httpapi/producttypes/product_type_routes.h"

#include <cmath>
#include <utility>
#include <vector>

#include "internal/domain/products/error.h"
#include "internal/domain/products/key.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/producttypes/product_type_views.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::httpapi::producttypes {
namespace {

namespace bp = domain::batchproduction;
namespace pd = domain::products;

// The body of a release by password. A member not listed in JsonFields is refused, so
// {"password":"x","method":"qes"} gives 400 naming "method".
struct ProductTypeReleaseRequest {
  ossl::SecretBytes password;

  static const jsonx::Fields<ProductTypeReleaseRequest>& JsonFields() {
    static const jsonx::Fields<ProductTypeReleaseRequest> fields{
        jsonx::Field<&ProductTypeReleaseRequest::password>("password"),
    };
    return fields;
  }
};

// ---- handlers --------------------------------------------------------------

void HandleList(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  // False, because the list route has no key in its path.
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, false);
  if (!call) return;
  errs::Result<std::vector<pd::ProductType>> types = d.types->List(r.context, call->tenant);
  if (!types) {
    response::Error(w, ProductTypeFault(types.error()));
    return;
  }
  WriteProductTypes(w, *types);
}

// Takes the service's result as it is, so create and get share one path for faults and differ only
// in the success status.
void AnswerProductType(httpx::ResponseWriter& w, int status,
                       const errs::Result<pd::ProductType>& pt) {
  if (!pt) {
    response::Error(w, ProductTypeFault(pt.error()));
    return;
  }
  WriteProductType(w, status, *pt);
}

void HandleCreate(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, false);
  if (!call) return;
  // The reader answers a bad body itself, for example 400 for an unknown member, and nothing is
  // stored.
  const std::optional<pd::CreateInput> input = ReadProductTypeCreate(w, r);
  if (!input) return;
  AnswerProductType(w, 201, d.types->Create(r.context, call->tenant, *input, ProductTypeNow(d)));
}

void HandleGet(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  AnswerProductType(w, 200, d.types->Get(r.context, call->tenant, call->key));
}

void HandleRemove(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  // A released type comes back as 409 producttype.already_released and an absent one as 404; only
  // a real removal reaches the 204.
  if (errs::Result<void> removed = d.types->Remove(r.context, call->tenant, call->key); !removed) {
    response::Error(w, ProductTypeFault(removed.error()));
    return;
  }
  response::NoContent(w);
}

void HandleSuperseded(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  // A key without archived revisions is no failure: it gives an empty list with count 0, even if
  // the product type was never created. Archived revisions stay readable after the open one is
  // removed.
  errs::Result<std::vector<pd::ProductType>> revisions =
      d.types->Superseded(r.context, call->tenant, call->key);
  if (!revisions) {
    response::Error(w, ProductTypeFault(revisions.error()));
    return;
  }
  WriteProductTypeRevisions(w, *revisions);
}

// Releases with the pharmacist's password. The attempt is reserved before
// the body is read, so that a blocked client is refused before anything of
// its request is looked at; the service counts every refusal of the
// approval, a blank password included.
void HandleRelease(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  // Service, approver and throttle are checked before the caller, so a release that could not be
  // confirmed answers 503 whoever asks. BeginProductTypeCall checks the service again, which then
  // passes.
  if (!ProductTypeServiceOf(w, d)) return;
  if (!d.approvals || !d.throttle) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  // Release receives the address of this attempt, so it must live until that call has returned.
  releases::ReleaseAttempt attempt;
  if (errs::Result<void> reserved = attempt.ReservePassword(r, d.throttle); !reserved) {
    return releases::AnswerApprovalRefusal(w, reserved.error());
  }
  ProductTypeReleaseRequest in;
  // A body that fails to decode leaves here before the service sees the attempt, and it does not
  // count as a failed password.
  if (!response::DecodeJSON(w, r, in)) return;
  // The approval holds a view of the password and borrowed pointers to the approver and the
  // attempt; `in`, `attempt` and `d` must all outlive the call.
  errs::Result<pd::ProductType> released =
      d.types->Release(r.context, call->tenant, call->key,
                       pd::PasswordApproval{.passwords = d.approvals.get(),
                                            .session = call->session,
                                            .password = in.password.view(),
                                            .attempt = &attempt},
                       ProductTypeNow(d));
  // The service's error is translated first, so that the approval refusal is written from a fault
  // of this family.
  if (!released) return releases::AnswerApprovalRefusal(w, ProductTypeFault(released.error()));
  WriteProductType(w, 200, *released);
}

// ---- qualified release in two steps ----------------------------------------

constexpr releases::QESFamily kProductTypeQES{
    .kind = "product-type-release",
    .failed = "producttype.qes_failed",
    .ticket_invalid = "producttype.qes_ticket_invalid",
    .payload_mismatch = "producttype.qes_payload_mismatch",
    .identity_mismatch = "producttype.qes_identity_mismatch",
    .fault = ProductTypeFault,
};

// The product type a qualified release of one request reads and files
// through the service, which refuses one released or changed meanwhile.
class ProductTypeQESRecords final : public domain::qes::Records {
 public:
  // Owns its tenant but only refers to the service, which must outlive the object, including every
  // shared pointer to it.
  ProductTypeQESRecords(const pd::TypeService& types, tenant::ID tenant)
      : types_(types), tenant_(std::move(tenant)) {}

  // The subject is the key as text and is parsed again here. Signer and time go into the payload,
  // so both must be known before there is anything to sign.
  errs::Result<std::string> Payload(const ctx::Context& c, std::string_view subject,
                                    const domain::qes::Signature& partial) override {
    KV_ASSIGN_OR_RETURN(const pd::Key key, pd::ParseKey(subject));
    return types_.SigningPayload(c, tenant_, key, partial.signed_by, partial.signed_at);
  }

  // Builds the payload afresh from the signer and time of the finished signature and files it
  // together with the signature. A failing step returns its error at once and leaves released_
  // empty.
  errs::Result<void> Commit(const ctx::Context& c, std::string_view subject,
                            const domain::qes::Signature& signature) override {
    KV_ASSIGN_OR_RETURN(const pd::Key key, pd::ParseKey(subject));
    KV_ASSIGN_OR_RETURN(
        const std::string payload,
        types_.SigningPayload(c, tenant_, key, signature.signed_by, signature.signed_at));
    pd::QESResult result{.value = signature.value,
                         .algorithm = signature.algorithm,
                         .container = "raw",
                         .certificate = std::nullopt};
    // The certificate is optional; without one the result keeps nullopt instead of a certificate
    // with empty fields.
    if (signature.certificate) {
      result.certificate = pd::Certificate{.subject = signature.certificate->subject,
                                           .serial = signature.certificate->serial,
                                           .chain = signature.certificate->chain};
    }
    KV_ASSIGN_OR_RETURN(
        pd::ProductType released,
        types_.ReleaseQES(c, tenant_, key, pd::ReleaseRequest{.pharmacist = signature.signed_by},
                          signature.signed_at, payload, result));
    // Kept for HandleQESFinish, which writes this product type as its answer.
    released_ = std::move(released);
    return {};
  }

  // Empty until Commit has succeeded.
  const std::optional<pd::ProductType>& released() const { return released_; }

 private:
  const pd::TypeService& types_;
  const tenant::ID tenant_;
  std::optional<pd::ProductType> released_;
};

// The checks both steps take first; nothing once answered.
std::optional<ProductTypeCall> StartProductTypeQES(const ProductTypeDeps& d,
                                                   httpx::ResponseWriter& w,
                                                   const httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return std::nullopt;
  // Asks for no key yet: the identifier and the handshake are checked first, so a server without
  // the qualified release answers 503 even for a malformed key. The key is then filled in below.
  std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, false);
  if (!call) return std::nullopt;
  if (!d.identify || !d.qes.handshake) {
    response::Error(w, chain::Unavailable());
    return std::nullopt;
  }
  errs::Result<pd::Key> key = ProductTypeKeyOf(r);
  if (!key) {
    response::Error(w, key.error());
    return std::nullopt;
  }
  call->key = std::move(*key);
  return call;
}

// Hands over the clock itself, because the two QES steps take a function to call; ProductTypeNow
// takes a single reading instead.
clock::NowFunc ProductTypeClock(const ProductTypeDeps& d) {
  return d.now ? d.now : clock::NowFunc(clock::Now);
}

void HandleQESPrepare(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = StartProductTypeQES(d, w, r);
  if (!call) return;
  releases::QESPrepareRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  // The approver's name comes from the identifier, not from the body, and an unidentified caller
  // has been answered when this is empty.
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::QESApproverOf(w, r, *d.identify);
  if (!approver) return;
  // The key travels as text and becomes the subject that ProductTypeQESRecords parses again.
  releases::PrepareQES(w, r, kProductTypeQES, d.qes, call->tenant, call->key.String(),
                       approver->name, in.certificate_name,
                       std::make_shared<ProductTypeQESRecords>(*d.types, call->tenant),
                       ProductTypeClock(d));
}

void HandleQESFinish(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = StartProductTypeQES(d, w, r);
  if (!call) return;
  releases::QESFinishRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<releases::QESSubmission> submission = releases::ReadQESSubmission(in);
  if (!submission) return response::Error(w, submission.error());
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::QESApproverOf(w, r, *d.identify);
  if (!approver) return;
  // Held in a local because the released product type is read from it once FinishQES is done.
  auto records = std::make_shared<ProductTypeQESRecords>(*d.types, call->tenant);
  if (!releases::FinishQES(w, r, kProductTypeQES, d.qes, call->key.String(), approver->name,
                           *submission, in.signature, records, ProductTypeClock(d))) {
    return;
  }
  // The dereference relies on FinishQES returning true only after Commit has filled released().
  WriteProductType(w, 200, *records->released());
}

}  // namespace

bool ProductTypeServiceOf(httpx::ResponseWriter& w, const ProductTypeDeps& deps) {
  if (deps.types) return true;
  response::Error(w, chain::Unavailable());
  return false;
}

// Writes to session only on success. The tenant comes from the session alone, so no path or body
// value can choose another pharmacy.
std::optional<tenant::ID> ProductTypeCaller(httpx::ResponseWriter& w, const httpx::Request& r,
                                            kalvento::auth::Session& session) {
  std::optional<kalvento::auth::Session> found = chain::SessionFrom(r.context);
  if (!found) {
    response::Error(w, chain::AuthRequired());
    return std::nullopt;
  }
  // All conditions give the same 403, which is also what a platform administrator's session gets.
  if (found->scope != authz::Scope::kTenant || found->tenant.IsZero() ||
      found->tenant.IsPlatform() || !found->BindsTenant(found->tenant)) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  session = std::move(*found);
  return session.tenant;
}

// Refuses instead of normalising: "Bedrocan Flos" or a doubled space gives 422 although "bedrocan
// flos" exists. The parser's own error is replaced by this one code.
errs::Result<pd::Key> ProductTypeKeyOf(const httpx::Request& r) {
  errs::Result<pd::Key> key = pd::ParseKey(r.PathValue("key"));
  if (!key) return errs::Fail(apperr::New("producttype.key_invalid"));
  return key;
}

// Without with_key the key stays default-constructed, so a handler that passes false must not read
// call.key unless it fills it in itself.
std::optional<ProductTypeCall> BeginProductTypeCall(const ProductTypeDeps& deps,
                                                    httpx::ResponseWriter& w,
                                                    const httpx::Request& r, bool with_key) {
  if (!ProductTypeServiceOf(w, deps)) return std::nullopt;
  ProductTypeCall call;
  std::optional<tenant::ID> tenant = ProductTypeCaller(w, r, call.session);
  if (!tenant) return std::nullopt;
  call.tenant = std::move(*tenant);
  if (with_key) {
    errs::Result<pd::Key> key = ProductTypeKeyOf(r);
    if (!key) {
      response::Error(w, key.error());
      return std::nullopt;
    }
    call.key = std::move(*key);
  }
  return call;
}

clock::Instant ProductTypeNow(const ProductTypeDeps& deps) {
  return deps.now ? deps.now() : clock::Now();
}

void RegisterProductTypes(chain::APIMux& mux, const ProductTypeDeps& deps) {
  using Handler = void (*)(const ProductTypeDeps&, httpx::ResponseWriter&, httpx::Request&);
  // The names in braces must match the PathValue calls for "key" and "document". One handler
  // serves GET and POST of a document and tells them apart by the print intent.
  const std::pair<const char*, Handler> routes[] = {
      {"GET /api/v1/product-types", HandleList},
      {"POST /api/v1/product-types", HandleCreate},
      {"GET /api/v1/product-types/{key}", HandleGet},
      {"DELETE /api/v1/product-types/{key}", HandleRemove},
      {"POST /api/v1/product-types/{key}/release", HandleRelease},
      {"POST /api/v1/product-types/{key}/qes/prepare", HandleQESPrepare},
      {"POST /api/v1/product-types/{key}/qes/finish", HandleQESFinish},
      {"GET /api/v1/product-types/{key}/superseded", HandleSuperseded},
      {"GET /api/v1/product-types/{key}/documents/{document}", HandleProductTypeDocument},
      {"POST /api/v1/product-types/{key}/documents/{document}", HandleProductTypeDocument},
  };
  for (const auto& [pattern, handle] : routes) {
    // Each closure copies deps, so the routes do not need the caller's struct afterwards, and
    // later changes to it do not reach them. The type service is copied as a bare pointer and must
    // outlive the mux.
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi::producttypes
