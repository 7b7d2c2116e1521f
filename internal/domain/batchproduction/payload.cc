#include <string>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::batchproduction {
namespace {

// UTC with exactly three fraction digits (cut off, not rounded); the unset
// instant is null.
void Stamp(jsonx::Writer& w, clock::Instant t) {
  if (clock::IsZero(t)) {
    w.Null();
  } else {
    w.String(clock::FormatMillis(t));
  }
}

void KindWord(jsonx::Writer& w, Kind k) {
  if (k == Kind::kFlower) {
    w.String("Blüte");
  } else if (k == Kind::kExtract) {
    w.String("Extrakt");
  } else {
    w.Null();
  }
}

void RouteWord(jsonx::Writer& w, Route r) {
  if (r == Route::kInhalation) {
    w.String("inhalativ");
  } else if (r == Route::kPeroral) {
    w.String("peroral");
  } else {
    w.Null();
  }
}

void WriteBatch(jsonx::Writer& w, const Batch& b) {
  const Product& p = b.product;
  w.BeginObject();
  w.Key("defekturNr").String(b.nr.String());
  w.Key("charge").String(b.charge.String());
  w.Key("productName").String(p.name);
  w.Key("productKey").String(p.key);
  w.Key("productId").String(p.id);
  w.Key("pzn").String(p.pzn);
  w.Key("category").String(p.category);
  w.Key("kind");
  KindWord(w, p.kind);
  w.Key("korrekturfaktor").String(b.correction_factor);
  w.Key("applikationsart");
  RouteWord(w, b.application_route);
  w.Key("wirkstoffgehaltSoll").String(b.target_content);
  w.Key("genetik").String(p.genetics);
  w.Key("produzent").String(p.producer);
  w.Key("thc").String(p.thc);
  w.Key("cbd").String(p.cbd);
  w.Key("irradiated").Bool(p.irradiated);
  w.Key("fillWeightMg").Int(b.fill_weight);
  w.Key("packageCount").Int(b.package_count);
  w.Key("totalWeightMg").Int(b.total_weight);
  w.Key("herstelldatum");
  Stamp(w, b.produced_at);
  w.Key("verwendbarBis");
  Stamp(w, b.usable_until);
  w.Key("operator").String(b.operator_name);
  w.Key("pruefung").String(b.inspection);
  w.Key("lagerort").String(b.storage_location);
  w.Key("notes").String(b.notes);
  w.Key("produkttypRef");
  if (!b.product_type_ref) {
    w.Null();
  } else {
    const ProductTypeRef& r = *b.product_type_ref;
    w.BeginObject();
    w.Key("key").String(r.key);
    w.Key("docNrPlausibilitaet").String(r.doc_nr_plausibility);
    w.Key("docNrHerstellung").String(r.doc_nr_manufacture);
    w.Key("docNrPruefung").String(r.doc_nr_inspection);
    w.Key("freigegebenVon").String(r.released_by);
    w.Key("freigegebenAm");
    Stamp(w, r.released_at);
    w.EndObject();
  }
  w.Key("createdAt");
  Stamp(w, b.created_at);
  w.EndObject();
}

void WriteApproval(jsonx::Writer& w, const Signature& s, bool drawn) {
  w.BeginObject();
  w.Key("status").String("freigegeben");
  w.Key("signedBy").String(textfold::TrimSpace(s.signed_by));
  w.Key("signedAt");
  Stamp(w, s.signed_at);
  w.Key("account");
  if (!s.account) {
    w.Null();
  } else {
    const Account& a = *s.account;
    w.BeginObject();
    w.Key("id").String(a.id);
    w.Key("username").String(a.username);
    w.Key("role").String(String(a.role));
    w.Key("source").String(String(a.source));
    w.Key("tenant").String(a.tenant);
    w.EndObject();
  }
  if (drawn) {
    w.Key("method").String("drawn");
    w.Key("drawing").BeginObject().Key("image").String(s.drawing->image).EndObject();
  }
  w.EndObject();
}

}  // namespace

errs::Result<std::string> ReleasePayload(const tenant::ID& tenant, const Batch& batch,
                                         const Signature& signature) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(
        NewError(Fault{.code = "tenant.unknown", .nr = batch.nr, .cause = valid.error()}));
  }
  if (textfold::TrimSpace(signature.signed_by).empty() || clock::IsZero(signature.signed_at)) {
    return errs::Fail(CodeError("batch.pharmacist_required", batch.nr));
  }
  std::int64_t version = 2;
  const bool drawn = signature.kind == SignatureKind::kDrawn || signature.drawing.has_value();
  if (drawn) {
    const bool complete = signature.kind == SignatureKind::kDrawn &&
                          signature.payload_version == 3 &&
                          signatures::Validate(signature.drawing).has_value() &&
                          signature.account && signature.account->ValidFor(tenant);
    if (!complete) return errs::Fail(CodeError("batch.release_integrity_invalid", batch.nr));
    version = 3;
  }
  jsonx::Writer w(jsonx::WriteOptions{.strings = jsonx::StringMode::kEscapeHTML});
  w.BeginObject();
  w.Key("schema").String("kalvento.defektur.release");
  w.Key("payloadVersion").Int(version);
  w.Key("tenant").String(tenant.String());
  w.Key("batch");
  WriteBatch(w, batch);
  w.Key("approval");
  WriteApproval(w, signature, drawn);
  w.EndObject();
  auto out = std::move(w).Finish();
  if (!out) {
    return errs::Fail(
        NewError(Fault{.code = "internal.error", .nr = batch.nr, .cause = out.error()}));
  }
  return std::move(*out);
}

}  // namespace kalvento::domain::batchproduction
