#include "internal/domain/products/release.h"

#include <string>

#include "internal/domain/products/error.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::products {
namespace {

namespace bp = batchproduction;

std::string_view KindWord(bp::Kind k) {
  if (k == bp::Kind::kFlower) return "flower";
  if (k == bp::Kind::kExtract) return "extract";
  return "unknown";
}

std::string_view RouteWord(bp::Route r) {
  if (r == bp::Route::kInhalation) return "inhalation";
  if (r == bp::Route::kPeroral) return "peroral";
  return "none";
}

errs::Error KeyFault(std::string_view code, const ProductType& pt, std::string field = {}) {
  return NewError(
      Fault{.code = std::string(code), .key = pt.key.String(), .field = std::move(field)});
}

errs::Result<void> TenantValid(const tenant::ID& tenant, const ProductType& pt) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(NewError(Fault{
        .code = std::string(kCodeTenantUnknown), .key = pt.key.String(), .cause = valid.error()}));
  }
  return {};
}

// Steps shared by both ways of releasing: a valid tenant, a product type not
// yet released or signed, a pharmacist and instant, and some document text.
errs::Result<void> Releasable(const tenant::ID& tenant, std::string_view pharmacist,
                              clock::Instant signed_at, const ProductType& pt) {
  KV_TRY(TenantValid(tenant, pt));
  if (pt.Released() || pt.signature) {
    return errs::Fail(NewError(Fault{.code = std::string(kCodeAlreadyReleased),
                                     .key = pt.key.String(),
                                     .existing_doc_nr = pt.doc_nr_manufacture}));
  }
  if (textfold::TrimSpace(pharmacist).empty() || clock::IsZero(signed_at)) {
    return errs::Fail(KeyFault(kCodePharmacistRequired, pt, "pharmacist"));
  }
  if (pt.content.Empty()) return errs::Fail(KeyFault(kCodeContentRequired, pt, "documents"));
  return {};
}

Integrity Outcome(std::string_view status, std::string_view reason, Integrity base = {}) {
  base.status = std::string(status);
  base.reason = std::string(reason);
  return base;
}

}  // namespace

const SignatureVerifier* Verifiers::ForKind(SignatureKind kind) const {
  if (kind == SignatureKind::kInternal) return internal.get();
  if (kind == SignatureKind::kQES) return qes.get();
  return nullptr;
}

std::string ContentHash(const Content& content) {
  ossl::SHA256Hash h;
  for (const std::string& field : content.Fields()) {
    h.Update(std::to_string(field.size()));
    h.Update(":");
    h.Update(field);
  }
  return encoding::EncodeHex(h.Sum());
}

errs::Result<std::string> ReleasePayload(std::int64_t version, const tenant::ID& tenant,
                                         std::string_view signed_by, clock::Instant signed_at,
                                         const ProductType& pt) {
  KV_TRY(TenantValid(tenant, pt));
  if (version != 1 && version != 2) return errs::Fail(KeyFault(kCodePayloadVersionUnknown, pt));
  const std::string_view by = textfold::TrimSpace(signed_by);
  if (by.empty() || clock::IsZero(signed_at)) {
    return errs::Fail(KeyFault(kCodePharmacistRequired, pt, "pharmacist"));
  }
  // Signed bytes keep "<", ">" and "&" as they are.
  jsonx::Writer w(jsonx::WriteOptions{.strings = jsonx::StringMode::kPlain});
  w.BeginObject();
  w.Key("schema").String(kPayloadSchema);
  w.Key("payloadVersion").Int(version);
  w.Key("tenant").String(tenant.String());
  w.Key("key").String(pt.key.String());
  w.Key("docNrPlausibilitaet").String(pt.doc_nr_plausibility);
  w.Key("docNrHerstellung").String(pt.doc_nr_manufacture);
  w.Key("docNrPruefung").String(pt.doc_nr_inspection);
  w.Key("contentHash").String(ContentHash(pt.content));
  if (version == 2) {
    const Profile p = pt.profile.Normalized();
    w.Key("profile").BeginObject();
    w.Key("kind").String(KindWord(p.kind));
    w.Key("applikationsart").String(RouteWord(p.application_route));
    w.Key("thc").String(p.thc);
    w.Key("cbd").String(p.cbd);
    w.Key("waage").String(p.scale);
    w.Key("korrekturfaktor").String(p.correction_factor);
    w.EndObject();
  }
  w.Key("signedBy").String(by);
  w.Key("signedAt").String(clock::FormatMillis(signed_at));
  w.EndObject();
  auto payload = std::move(w).Finish();
  if (!payload) {
    return errs::Fail(NewError(Fault{
        .code = std::string(kCodeInternal), .key = pt.key.String(), .cause = payload.error()}));
  }
  return std::move(*payload);
}

errs::Result<ProductType> Release(const tenant::ID& tenant, std::string_view pharmacist,
                                  const Signer* signer, clock::Instant signed_at,
                                  const ProductType& pt) {
  KV_TRY(Releasable(tenant, pharmacist, signed_at, pt));
  if (signer == nullptr) return errs::Fail(KeyFault(kCodeSignerMissing, pt));
  const std::string by(textfold::TrimSpace(pharmacist));
  ProductType out = pt;
  out.status = Status::kReleased;
  out.updated_at = signed_at;
  KV_ASSIGN_OR_RETURN(const std::string payload,
                      ReleasePayload(kPayloadVersion, tenant, by, signed_at, out));
  auto signed_value = signer->SignRelease(payload);
  if (!signed_value) {
    return errs::Fail(NewError(Fault{.code = std::string(kCodeSignatureFailed),
                                     .key = pt.key.String(),
                                     .cause = signed_value.error()}));
  }
  if (signed_value->value.empty()) return errs::Fail(KeyFault(kCodeSignatureFailed, pt));
  out.signature = Signature{.kind = SignatureKind::kInternal,
                            .algorithm = signed_value->algorithm,
                            .value = signed_value->value,
                            .signed_by = by,
                            .signed_at = signed_at,
                            .payload_version = kPayloadVersion};
  return out;
}

errs::Result<ProductType> AttachQES(const tenant::ID& tenant, std::string_view pharmacist,
                                    clock::Instant signed_at, const ProductType& pt,
                                    std::string_view signed_payload, const QESResult& result) {
  KV_TRY(Releasable(tenant, pharmacist, signed_at, pt));
  const std::string by(textfold::TrimSpace(pharmacist));
  KV_ASSIGN_OR_RETURN(const std::string payload,
                      ReleasePayload(kPayloadVersion, tenant, by, signed_at, pt));
  if (payload != signed_payload) return errs::Fail(KeyFault(kCodeQESPayloadMismatch, pt));
  if (textfold::TrimSpace(result.value).empty()) return errs::Fail(KeyFault(kCodeQESFailed, pt));
  std::string algorithm(textfold::TrimSpace(result.algorithm));
  if (algorithm.empty()) algorithm = kDefaultQESAlgorithm;
  ProductType out = pt;
  out.status = Status::kReleased;
  out.updated_at = signed_at;
  out.signature = Signature{.kind = SignatureKind::kQES,
                            .algorithm = std::move(algorithm),
                            .value = result.value,
                            .signed_by = by,
                            .signed_at = signed_at,
                            .payload_version = kPayloadVersion,
                            .container = std::string(textfold::TrimSpace(result.container)),
                            .certificate = result.certificate};
  return out;
}

Integrity VerifyRelease(const tenant::ID& tenant, const Verifiers& verifiers,
                        const ProductType& pt) {
  if (!tenant.Validate()) return Outcome(kIntegrityInvalid, kCodeTenantUnknown);
  if (!pt.signature) {
    if (pt.Released()) return Outcome(kIntegrityInvalid, kCodeReleaseIntegrityInvalid);
    return Outcome(kIntegrityUnsigned, "");
  }
  const Signature& s = *pt.signature;
  Integrity base;
  base.kind = s.kind;
  base.signed_by = std::string(textfold::TrimSpace(s.signed_by));
  base.signed_at = s.signed_at;
  const bool known_kind = s.kind == SignatureKind::kInternal || s.kind == SignatureKind::kQES;
  if (!pt.Released() || !known_kind || base.signed_by.empty() || clock::IsZero(s.signed_at) ||
      s.value.empty()) {
    return Outcome(kIntegrityInvalid, kCodeReleaseIntegrityInvalid, base);
  }
  auto payload = ReleasePayload(s.payload_version, tenant, s.signed_by, s.signed_at, pt);
  if (!payload) {
    if (CodeOf(payload.error()) == kCodePayloadVersionUnknown) {
      return Outcome(kIntegrityUnverifiable, kCodeReleaseUnverifiable, base);
    }
    return Outcome(kIntegrityInvalid, kCodeReleaseIntegrityInvalid, base);
  }
  const SignatureVerifier* verifier = verifiers.ForKind(s.kind);
  if (verifier == nullptr) return Outcome(kIntegrityUnverifiable, kCodeReleaseUnverifiable, base);
  auto valid = verifier->Verify(*payload, s);
  if (!valid) return Outcome(kIntegrityUnverifiable, kCodeReleaseUnverifiable, base);
  if (*valid) return Outcome(kIntegrityVerified, "", base);
  return Outcome(kIntegrityInvalid, kCodeReleaseIntegrityInvalid, base);
}

}  // namespace kalvento::domain::products
