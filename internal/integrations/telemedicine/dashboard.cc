// The general surface of a pharmacy's dashboard session: views, writes,
// documents, the path checks that keep callers on the dashboard's own
// routes, and the paging crawl's request and stop rules.

#include <utility>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/rules.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::telemedicine {
namespace {

constexpr std::string_view kViewsPrefix = "/api/v1/views/";
constexpr std::string_view kPrescriptionsView = "/api/v1/views/prescriptions/prescriptions/";

struct Pagination {
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  static const jsonx::Fields<Pagination>& JsonFields() {
    static const jsonx::Fields<Pagination> f{jsonx::Field<&Pagination::page>("page"),
                                             jsonx::Field<&Pagination::page_size>("pageSize")};
    return f;
  }
};

struct FiltersBody {
  std::vector<FilterItem> items{};
  static const jsonx::Fields<FiltersBody>& JsonFields() {
    static const jsonx::Fields<FiltersBody> f{jsonx::Field<&FiltersBody::items>("items")};
    return f;
  }
};

struct ViewRequestBody {
  Pagination pagination{};
  std::optional<FiltersBody> filters{};
  static const jsonx::Fields<ViewRequestBody>& JsonFields() {
    static const jsonx::Fields<ViewRequestBody> f{
        jsonx::Field<&ViewRequestBody::pagination>("pagination"),
        jsonx::Field<&ViewRequestBody::filters>("filters", jsonx::kOmitEmpty)};
    return f;
  }
};

bool ViewNameCharacter(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '_' || ch == '/';
}

errs::Error Unavailable(const errs::Error& cause) {
  return errs::Errorf("%w: %w", kErrUpstreamUnavailable, cause);
}

}  // namespace

const jsonx::Fields<FilterItem>& FilterItem::JsonFields() {
  static const jsonx::Fields<FilterItem> f{jsonx::Field<&FilterItem::field>("field"),
                                           jsonx::Field<&FilterItem::op>("operator"),
                                           jsonx::Field<&FilterItem::value>("value")};
  return f;
}

errs::Result<std::string> ViewRequest(int page, int page_size,
                                      const std::optional<std::vector<FilterItem>>& filters) {
  ViewRequestBody body;
  body.pagination = {.page = page, .page_size = page_size};
  if (filters) body.filters = FiltersBody{.items = *filters};
  return jsonx::Encode(body);
}

errs::Error UnusablePath(std::string_view path) {
  return apperr::Internal(errs::ErrorfRuntime(kNotAPath, path));
}

errs::Result<std::string> ViewPath(std::string_view view) {
  const bool refused =
      view.empty() || view.find("..") != std::string_view::npos || view.starts_with('/') ||
      std::any_of(view.begin(), view.end(), [](char ch) { return !ViewNameCharacter(ch); });
  if (refused) return errs::Fail(UnusablePath(view));
  return std::string(kViewsPrefix) + std::string(view) + "/";
}

errs::Result<void> CheckWritePath(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//") ||
      path.find("..") != std::string_view::npos || path.find("://") != std::string_view::npos) {
    return errs::Fail(UnusablePath(path));
  }
  return {};
}

errs::Result<void> CheckDocumentPath(std::string_view path) { return CheckWritePath(path); }

errs::Result<std::string> DocumentLink(std::string_view answer) {
  std::string text(textfold::TrimSpace(answer));
  if (text.starts_with('"')) {
    std::string decoded;
    if (jsonx::Decode(text, decoded)) text = std::string(textfold::TrimSpace(decoded));
  }
  auto url = urlx::Parse(text);
  if (!url || url->scheme != "https" || url->host.empty()) {
    return errs::Fail(
        errs::Errorf("%w: the document route answered no usable link", kErrUpstreamUnavailable));
  }
  return url->String();
}

errs::Result<std::string> FetchDocument(const ctx::Context& c, const HTTPClient& client,
                                        std::string_view link) {
  const ClientLimit limited(c, client.timeout);

  // Every hop is an https target without credentials; the transport then
  // refuses any address that is not public before connecting.
  auto target = transport::ParseTarget(link);
  if (!target) return errs::Fail(Unavailable(target.error()));
  for (int hop = 0;; ++hop) {
    httpx::ClientRequest request;
    request.method = "GET";
    request.url = *target;
    auto response = client.transport->RoundTrip(limited.context(), std::move(request));
    if (!response) return errs::Fail(Unavailable(response.error()));
    if (transport::IsRedirectStatus(response->status)) {
      const std::string location = response->header.Get("Location");
      response->body->Close();
      if (hop >= kDocumentRedirects || location.empty()) {
        return errs::Fail(Unavailable(transport::kErrRedirectInvalid));
      }
      auto next = transport::NextTarget(*target, location);
      if (!next) return errs::Fail(Unavailable(next.error()));
      auto checked = transport::ParseTarget(next->String());
      if (!checked) return errs::Fail(Unavailable(checked.error()));
      target = std::move(*checked);
      continue;
    }
    // One byte past the cap tells a document that is too large from one
    // that fills it exactly; a cut document is never handed on.
    auto body = httpx::ReadUpTo(*response->body, kDocumentLimit + 1);
    response->body->Close();
    if (body && body->size() > kDocumentLimit) {
      return errs::Fail(Unavailable(transport::kErrResponseTooLarge));
    }
    if (response->status != 200) {
      return errs::Fail(errs::Errorf("%w: the storage host answered %d", kErrUpstreamUnavailable,
                                     response->status));
    }
    if (!body || body->empty()) {
      return errs::Fail(
          errs::Errorf("%w: the storage host answered an empty document", kErrUpstreamUnavailable));
    }
    return std::move(*body);
  }
}

errs::Result<jsonx::Value> DashboardSession::View(const ctx::Context& c, std::string_view view,
                                                  const jsonx::Value& request) {
  KV_ASSIGN_OR_RETURN(const std::string prefix, ViewPath(view));
  jsonx::Value answer;
  auto done = session_->sign_in.Gated(c, [&] {
    return session_->exchange.PostJSONProbe(c, prefix + session_->state.conn.State().pharmacy_id,
                                            jsonx::Encode(request), DecodeInto(answer));
  });
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return answer;
}

errs::Result<jsonx::Value> DashboardSession::Write(const ctx::Context& c, std::string_view path,
                                                   const jsonx::Value& body) {
  return Send(c, path, body, false);
}

errs::Result<jsonx::Value> DashboardSession::Create(const ctx::Context& c, std::string_view path,
                                                    const jsonx::Value& body) {
  return Send(c, path, body, true);
}

errs::Result<jsonx::Value> DashboardSession::Send(const ctx::Context& c, std::string_view path,
                                                  const jsonx::Value& body, bool create) {
  KV_TRY(CheckWritePath(path));
  jsonx::Value answer;
  Exchange& exchange = session_->exchange;
  auto done = session_->sign_in.Gated(c, [&] {
    if (create) return exchange.PostJSONProbe(c, path, jsonx::Encode(body), DecodeInto(answer));
    return exchange.CallJSON(c, "PUT", path, jsonx::Encode(body), DecodeInto(answer));
  });
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return answer;
}

errs::Result<std::string> DashboardSession::Document(const ctx::Context& c, std::string_view path) {
  KV_TRY(CheckDocumentPath(path));
  std::string answer;
  auto done = session_->sign_in.Gated(c, [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(answer, session_->exchange.GetRaw(c, path, kDocumentRouteLimit));
    return {};
  });
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  // The storage host is not the dashboard: the gate is free again while
  // the document travels.
  KV_ASSIGN_OR_RETURN(const std::string link, DocumentLink(answer));
  return FetchDocument(c, session_->state.opts.http_client, link);
}

PrescriptionCrawl PrescriptionCrawlOf(std::string_view status, std::string_view order_number) {
  const std::string wanted(textfold::TrimSpace(status));
  const std::string number(textfold::TrimSpace(order_number));
  PrescriptionCrawl crawl;
  crawl.prefix = std::string(kPrescriptionsView);
  std::vector<FilterItem> items;
  if (!wanted.empty()) {
    items.push_back({.field = "status", .op = "=", .value = jsonx::Value::String(wanted)});
  }
  if (!number.empty()) {
    items.push_back({.field = "orderNr", .op = "=", .value = jsonx::Value::String(number)});
  }
  if (!items.empty()) crawl.filters = std::move(items);
  crawl.bound = !number.empty() ? 1 : (!wanted.empty() ? 60 : 20);
  return crawl;
}

std::string RowStatus(const RawPrescription& row) {
  for (const std::string* member : {&row.reservation, &row.reservation_status, &row.status}) {
    std::string_view trimmed = textfold::TrimSpace(*member);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

bool FilterHonoured(const std::vector<RawPrescription>& rows, std::string_view wanted) {
  const std::string_view status = textfold::TrimSpace(wanted);
  return std::all_of(rows.begin(), rows.end(),
                     [&](const RawPrescription& row) { return RowStatus(row) == status; });
}

}  // namespace kalvento::integrations::telemedicine
