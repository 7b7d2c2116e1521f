#include "internal/httpapi/releases/release_authority.h"

#include <utility>

#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::releases {
namespace {

namespace approvals = domain::approvals;
namespace release = integrations::release;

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

void AnswerCollectiveOutcome(httpx::ResponseWriter& w, const approvals::BatchResult& result,
                             approvals::Method method, CollectiveRecords records) {
  if (records == CollectiveRecords::kProtocols) {
    return response::JSON(w, 200,
                          CollectiveViewOf<CollectiveOutcomeView<kOrderNumber>>(result, method));
  }
  response::JSON(w, 200, CollectiveViewOf<CollectiveOutcomeView<kBatchNumber>>(result, method));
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
  killpoint::Reached(records == CollectiveRecords::kProtocols
                         ? "protocol release: before the answer"
                         : "batch run release: before the answer");
  AnswerCollectiveOutcome(w, result, method, records);
}

ReleaseAttempt::~ReleaseAttempt() {
  if (reservation_) reservation_->Release();
}

void ReleaseAttempt::Approved() {
  if (reservation_) reservation_->Succeed();
}

void ReleaseAttempt::Refused(const errs::Error& refusal) {
  if (reservation_) chain::SettleFailure(*reservation_, refusal);
}

errs::Result<void> ReleaseAttempt::Reserve(const httpx::Request& r,
                                           const ReleaseAuthority& authority,
                                           approvals::Method method) {
  if (!AuthoritiesOf(authority).Offers(method) ||
      (method != approvals::Method::kDrawn && !authority.approvals)) {
    return errs::Fail(apperr::New("internal.unavailable"));
  }
  if (method == approvals::Method::kDrawn) return {};
  return ReservePassword(r, authority.approvals);
}

errs::Result<void> ReleaseAttempt::ReservePassword(
    const httpx::Request& r, const std::optional<kalvento::auth::Throttle>& throttle) {
  KV_ASSIGN_OR_RETURN(reservation_,
                      chain::ReserveAttemptOf(r, throttle, kalvento::auth::Kind::kPassword));
  return {};
}

domain::approvals::Authorities AuthoritiesOf(const ReleaseAuthority& authority) {
  return domain::approvals::Authorities{.passwords = authority.reauth.get(),
                                        .sign_ins = authority.identify.get()};
}

domain::approvals::ApprovalRequest ApprovalRequestOf(const httpx::Request& r,
                                                     approvals::Method method,
                                                     std::string_view password,
                                                     ReleaseAttempt& attempt) {
  return domain::approvals::ApprovalRequest{.method = method,
                                            .session = chain::SessionFrom(r.context),
                                            .activity_key = chain::SessionKeyFrom(r.context),
                                            .password = password,
                                            .attempt = &attempt};
}

void AnswerApprovalRefusal(httpx::ResponseWriter& w, const errs::Error& err) {
  chain::WriteRetryAfter(w, err);
  response::Error(w, err);
}

std::optional<release::ReleaseApprover> AuthenticateRelease(httpx::ResponseWriter& w,
                                                            const httpx::Request& r,
                                                            std::string_view password,
                                                            approvals::Method method,
                                                            const ReleaseAuthority& authority) {
  ReleaseAttempt attempt;
  if (errs::Result<void> reserved = attempt.Reserve(r, authority, method); !reserved) {
    AnswerApprovalRefusal(w, reserved.error());
    return std::nullopt;
  }
  errs::Result<release::ReleaseApprover> approver = domain::approvals::Approve(
      r.context, AuthoritiesOf(authority), ApprovalRequestOf(r, method, password, attempt));
  if (!approver) {
    AnswerApprovalRefusal(w, approver.error());
    return std::nullopt;
  }
  return std::move(*approver);
}

}  // namespace kalvento::httpapi::releases
