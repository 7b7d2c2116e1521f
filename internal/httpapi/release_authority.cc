#include "internal/httpapi/release_authority.h"

#include <utility>

#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/throttle.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
namespace {

namespace approvals = domain::approvals;
namespace release = integrations::release;

void AddFieldFault(apperr::ValidationError& faults, std::string_view field, apperr::Code code) {
  faults.Add(*apperr::FieldByName(field), code);
}

// Whom a drawn signature may be filed under: the session's own account,
// valid for the session's pharmacy, with a name to sign with.
bool AcceptedDrawnApprover(const release::ReleaseApprover& approver, const auth::Session& session) {
  if (approver.account.id != session.subject) return false;
  if (!approver.account.ValidFor(session.tenant)) return false;
  return !textfold::TrimSpace(approver.name).empty();
}

// The approvals fault of an identifier list as the request's field fault.
void AddApprovalFault(apperr::ValidationError& faults, const errs::Error& err,
                      std::string_view field) {
  const auto fault = errs::As<approvals::Error>(err);
  const std::string code = fault ? fault->code() : "";
  const apperr::Field f = *apperr::FieldByName(field);
  if (code == "approval.batch_size_invalid") {
    faults.AddWithParams(
        f, "validation.out_of_range",
        apperr::MustParams({{"min", std::int64_t{1}},
                            {"max", static_cast<std::int64_t>(approvals::kMaxBatchSize)}}));
  } else if (code == "approval.duplicate_identifier") {
    faults.Add(f, "validation.not_unique");
  } else if (code == "approval.input_too_long") {
    faults.AddWithParams(
        f, "validation.too_long",
        apperr::MustParams(
            {{"limit", static_cast<std::int64_t>(approvals::kMaxIdentifierLength)}}));
  } else {
    faults.Add(f, "validation.malformed");
  }
}

inline constexpr char kBatchNumber[] = "batchNumber";
inline constexpr char kOrderNumber[] = "orderNumber";

template <const char* kMember>
struct CollectiveOutcomeView {
  std::string identifier;
  bool ok = false;
  static const jsonx::Fields<CollectiveOutcomeView>& JsonFields() {
    using T = CollectiveOutcomeView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::identifier>(kMember),
        jsonx::Field<&T::ok>("ok"),
    };
    return fields;
  }
};

template <class Outcome>
struct CollectiveView {
  bool ok = false;
  bool partial = false;
  std::string method;
  std::int64_t signed_count = 0;
  std::int64_t failed_count = 0;
  std::vector<Outcome> outcomes;
  static const jsonx::Fields<CollectiveView>& JsonFields() {
    using T = CollectiveView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::partial>("partial"),
        jsonx::Field<&T::method>("method"),
        jsonx::Field<&T::signed_count>("signedCount"),
        jsonx::Field<&T::failed_count>("failedCount"),
        jsonx::Field<&T::outcomes>("outcomes"),
    };
    return fields;
  }
};

template <class Outcome>
CollectiveView<Outcome> CollectiveViewOf(const approvals::BatchResult& result,
                                         approvals::Method method) {
  CollectiveView<Outcome> v{.ok = result.OK(),
                            .partial = result.Partial(),
                            .method = std::string(MethodWord(method)),
                            .signed_count = result.signed_count,
                            .failed_count = result.failed_count,
                            .outcomes = {}};
  for (const approvals::Outcome& o : result.outcomes) v.outcomes.push_back({o.identifier, o.ok});
  return v;
}

}  // namespace

std::string_view MethodWord(approvals::Method method) {
  switch (method) {
    case approvals::Method::kQES:
      return "qes";
    case approvals::Method::kDrawn:
      return "drawn";
    case approvals::Method::kInternal:
      break;
  }
  return "internal";
}

std::vector<std::string> ReadCollectiveIdentifiers(const std::vector<std::string>& identifiers,
                                                   std::string_view field,
                                                   apperr::ValidationError& faults) {
  errs::Result<std::vector<std::string>> normalised =
      approvals::NormaliseIdentifiers(identifiers, field);
  if (!normalised) {
    AddApprovalFault(faults, normalised.error(), field);
    return {};
  }
  return std::move(*normalised);
}

void AnswerCollectiveRelease(httpx::ResponseWriter& w, const httpx::Request& r,
                             approvals::Queue& queue, const tenant::ID& pharmacy,
                             const std::vector<std::string>& identifiers, approvals::Method method,
                             CollectiveRecords records, const approvals::ApproveFunc& approve) {
  approvals::BatchResult result;
  errs::Result<void> ran = queue.Do(r.context, pharmacy, [&]() -> errs::Result<void> {
    result = approvals::Run(r.context, identifiers, approve);
    return {};
  });
  if (!ran) {
    response::Error(w, apperr::New("internal.error").Wrap(ran.error()));
    return;
  }
  if (records == CollectiveRecords::kProtocols) {
    return response::JSON(w, 200,
                          CollectiveViewOf<CollectiveOutcomeView<kOrderNumber>>(result, method));
  }
  response::JSON(w, 200, CollectiveViewOf<CollectiveOutcomeView<kBatchNumber>>(result, method));
}

ReleaseProof ReadReleaseProof(const std::optional<std::string>& method, std::string_view password,
                              std::string_view signature_image, bool allow_qes,
                              apperr::ValidationError& faults) {
  errs::Result<approvals::Method> parsed = approvals::ParseMethod(method);
  if (!parsed || (*parsed == approvals::Method::kQES && !allow_qes)) {
    AddFieldFault(faults, "method", "validation.malformed");
    return ReleaseProof{};
  }
  ReleaseProof proof{.method = *parsed, .drawing = std::nullopt};
  if (*parsed == approvals::Method::kDrawn) {
    // Any password beside a drawing is refused, blanks included: a drawn
    // release must not look as if a password had been checked.
    if (!password.empty()) AddFieldFault(faults, "password", "validation.malformed");
    if (signature_image.empty()) {
      AddFieldFault(faults, "signatureImage", "validation.required");
      return proof;
    }
    errs::Result<domain::signatures::Drawing> drawing =
        domain::signatures::ParseDrawing(signature_image);
    if (!drawing) {
      AddFieldFault(faults, "signatureImage", "validation.malformed");
      return proof;
    }
    proof.drawing = std::move(*drawing);
    return proof;
  }
  if (textfold::TrimSpace(password).empty()) {
    AddFieldFault(faults, "password", "validation.required");
  }
  if (!signature_image.empty()) AddFieldFault(faults, "signatureImage", "validation.malformed");
  return proof;
}

std::optional<release::ReleaseApprover> AuthenticateRelease(
    httpx::ResponseWriter& w, const httpx::Request& r, std::string_view password,
    approvals::Method method, const ReleaseAuthority& authority,
    const std::optional<auth::Session>& session) {
  if (method != approvals::Method::kDrawn) {
    if (!authority.reauth || !authority.approvals) {
      response::Error(w, apperr::New("internal.unavailable"));
      return std::nullopt;
    }
    return ConfirmPharmacist(w, r, password, authority, session);
  }
  if (!authority.identify) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  if (!session) {
    response::Error(w, apperr::New("auth.required"));
    return std::nullopt;
  }
  errs::Result<release::ReleaseApprover> approver =
      authority.identify->Identify(r.context, *session, SessionKeyFrom(r.context));
  if (!approver) {
    response::Error(w, approver.error());
    return std::nullopt;
  }
  if (!AcceptedDrawnApprover(*approver, *session)) {
    response::Error(w, apperr::Forbidden("authz.forbidden"));
    return std::nullopt;
  }
  return std::move(*approver);
}

std::optional<release::ReleaseApprover> ConfirmPharmacist(
    httpx::ResponseWriter& w, const httpx::Request& r, std::string_view password,
    const ReleaseAuthority& authority, const std::optional<auth::Session>& session) {
  if (!authority.reauth) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  std::optional<auth::Reservation> reservation =
      ReserveAttempt(w, r, authority.approvals, auth::Kind::kPassword);
  if (!reservation) return std::nullopt;
  const ReleaseOnReturn release_unsettled(*reservation);
  if (!session) {
    // Nobody to re-authenticate: the attempt is released, not counted.
    response::Error(w, apperr::New("auth.required"));
    return std::nullopt;
  }
  errs::Result<release::ReleaseApprover> approver =
      authority.reauth->Confirm(r.context, *session, password);
  if (!approver) {
    SettleFailure(*reservation, approver.error());
    WriteRetryAfter(w, approver.error());
    response::Error(w, approver.error());
    return std::nullopt;
  }
  reservation->Succeed();
  return std::move(*approver);
}

}  // namespace kalvento::httpapi
