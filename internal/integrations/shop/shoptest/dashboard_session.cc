/*
 * Speaks to the simulated dashboard over HTTP and turns its answers into JSON values, documents or
 * customer mails. View and Write check the name or path and go through Send, which adds the status
 * mapping and the JSON parsing to Exchange, the one place that uses the transport. Document calls
 * Exchange twice, for the link and then for the file behind it, and RenderOrderMail reads the
 * order through View. The methods only read the options, and calls share no other state of the
 * session.
 */
#include "internal/integrations/shop/shoptest/dashboard_session.h"

#include <utility>

#include "internal/integrations/shop/shoptest/platform_internal.h"
#include "internal/integrations/shop/wire.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::shoptest {

using jsonx::Value;

namespace {

constexpr std::size_t kMaxAnswerBytes = 4 << 20;
constexpr std::size_t kMaxLinkBytes = 8192;
constexpr std::size_t kMaxDocumentBytes = 32 << 20;

const errs::Error kErrTemplate = errs::New("dashboard: customer mail template cannot be resolved");

errs::Error NotAPath(std::string_view path) {
  return apperr::Internal(
      errs::Errorf("dashboard: %q is not a path on this instance", std::string(path)));
}

// The name is put in the middle of a URL path, so only letters, digits, '-', '_' and slashes after
// the first character pass; a '?', '#' or '%' is refused. "orders/open" passes, "/orders" does
// not.
bool IsViewName(std::string_view view) {
  if (view.empty() || view.front() == '/' || view.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char ch : view) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '/';
    if (!ok) return false;
  }
  return true;
}

// The path is appended to the base URL. Unlike a view name it may carry a query, but "://" is
// refused anywhere, even inside that query.
bool IsDashboardPath(std::string_view path) {
  return path.starts_with("/") && !path.starts_with("//") &&
         path.find("..") == std::string_view::npos && path.find("://") == std::string_view::npos;
}

errs::Error Unreachable() { return apperr::New("partner.unreachable").Wrap(kErrUnreachable); }

errs::Error Unreachable(std::string_view detail) {
  return apperr::New("partner.unreachable")
      .Wrap(errs::Errorf("%w: %s", kErrUnreachable, std::string(detail)));
}

// The fault of a status the dashboard answered; none for 2xx.
std::optional<errs::Error> FaultOf(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  switch (status) {
    case 401:
      return apperr::New("partner.key_rejected");
    case 403:
      return apperr::New("partner.forbidden");
    case 404:
      return apperr::NotFound("document.not_found");
    case 429:
      return apperr::New("partner.rate_limited");
    // Redirects and other statuses not listed, such as 302 or 500, end here.
    default:
      return Unreachable();
  }
}

// Goes on behind the inserted value, so a value that contains the key is not expanded again and
// the loop ends. The key must not be empty, since an empty one is found at every position.
void Replace(std::string& text, std::string_view key, std::string_view value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

}  // namespace

std::map<std::string, OrderMail, std::less<>> DefaultMailTemplates() {
  return {
      {"storno",
       {"Ihre Bestellung {orderNr} wurde storniert",
        "Hallo {firstName} {lastName},\nIhre Bestellung {orderNr} wurde storniert."}},
      {"abholbereit",
       {"Ihre Bestellung {orderNr} ist abholbereit",
        "Hallo {firstName} {lastName},\nIhre Bestellung {orderNr} liegt zur Abholung bereit."}},
  };
}

DashboardSessionOptions DashboardOptionsFor(const Platform& platform) {
  DashboardSessionOptions o;
  o.base_url = platform.DashboardURL();
  o.pharmacy_id = platform.pharmacy_id();
  o.http = platform.Transport();
  return o;
}

// Returns any status as an answer and leaves its meaning to the caller, because the dashboard and
// the storage host are judged differently. Only a request that cannot be built, a failed round
// trip or a failed read is an error.
errs::Result<DashboardSession::Answer> DashboardSession::Exchange(
    const ctx::Context& c, std::string_view method, std::string url,
    std::optional<std::string> body, std::size_t limit, bool with_cookie) const {
  const bool has_body = body.has_value();
  auto request = httpx::NewClientRequest(method, url, std::move(body));
  if (!request) return errs::Fail(Unreachable());
  request->header.Set("Accept", "application/json");
  if (has_body) request->header.Set("Content-Type", "application/json");
  if (with_cookie) request->header.Set("Cookie", options_.cookie);
  auto response = options_.http->RoundTrip(c, std::move(*request));
  if (!response) {
    // The context's own error goes first, so that a call stopped by its caller does not look like
    // an outage.
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return errs::Fail(Unreachable());
  }
  Answer answer{response->status, {}};
  auto read = httpx::ReadAll(*response->body, limit);
  // Closed before the read is checked, so that a failed read closes it too.
  response->body->Close();
  if (!read) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return errs::Fail(Unreachable());
  }
  answer.body = std::move(*read);
  return answer;
}

errs::Result<Value> DashboardSession::Send(const ctx::Context& c, std::string_view method,
                                           std::string_view path, const Value& request) const {
  KV_ASSIGN_OR_RETURN(Answer answer, Exchange(c, method, options_.base_url + std::string(path),
                                              internal::Text(request), kMaxAnswerBytes, true));
  // Checked before parsing, so that an error page that is no JSON still gives the fault of its
  // status.
  if (auto fault = FaultOf(answer.status)) return errs::Fail(*fault);
  auto value = jsonx::Parse(answer.body);
  if (!value) return errs::Fail(apperr::New("partner.unexpected_response").Wrap(value.error()));
  return std::move(*value);
}

errs::Result<Value> DashboardSession::View(const ctx::Context& c, std::string_view view,
                                           const Value& request) {
  if (!IsViewName(view)) return errs::Fail(NotAPath(view));
  return Send(c, "POST",
              "/api/v1/views/" + std::string(view) + "/" + std::to_string(options_.pharmacy_id),
              request);
}

errs::Result<Value> DashboardSession::Write(const ctx::Context& c, std::string_view path,
                                            const Value& request) {
  if (!IsDashboardPath(path)) return errs::Fail(NotAPath(path));
  return Send(c, "PUT", path, request);
}

errs::Result<std::string> DashboardSession::Document(const ctx::Context& c, std::string_view path) {
  if (!IsDashboardPath(path)) return errs::Fail(NotAPath(path));
  KV_ASSIGN_OR_RETURN(Answer route, Exchange(c, "GET", options_.base_url + std::string(path),
                                             std::nullopt, kMaxLinkBytes, true));
  if (auto fault = FaultOf(route.status)) return errs::Fail(*fault);
  // The link comes as a JSON string or as bare text.
  std::string link(textfold::TrimSpace(route.body));
  // Parsing takes off the quotes and resolves escapes; a bare link is no JSON and stays as it is.
  if (auto quoted = jsonx::Parse(link); quoted && quoted->is_string()) link = quoted->text();
  auto url = urlx::Parse(link);
  if (!url || url->scheme != "https" || url->host.empty()) {
    return errs::Fail(Unreachable("the document route answered no usable link"));
  }
  // The storage host gets no dashboard cookie.
  KV_ASSIGN_OR_RETURN(Answer stored,
                      Exchange(c, "GET", link, std::nullopt, kMaxDocumentBytes, false));
  // Stricter than FaultOf: only 200 counts, and a 404 here is unreachable, not document.not_found.
  if (stored.status != 200) {
    return errs::Fail(Unreachable("the storage host answered " + std::to_string(stored.status)));
  }
  if (stored.body.empty()) {
    return errs::Fail(Unreachable("the storage host answered an empty document"));
  }
  // A member is not moved implicitly on return; without the move a large document would be copied.
  return std::move(stored.body);
}

errs::Result<OrderMail> DashboardSession::RenderOrderMail(const ctx::Context& c,
                                                          std::string_view number,
                                                          std::string_view shop_id,
                                                          std::string_view template_id,
                                                          const std::optional<std::string>& subject,
                                                          const std::optional<std::string>& text) {
  if (template_id.empty() && !subject && !text) return OrderMail{};
  const auto unresolvable = [] {
    return errs::Fail(apperr::New("partner.unexpected_response").Wrap(kErrTemplate));
  };
  OrderMail mail;
  if (!template_id.empty()) {
    auto it = options_.templates.find(template_id);
    if (it == options_.templates.end()) return unresolvable();
    mail = it->second;
  }
  // An override replaces its part even when it is empty. Without a template the part not given
  // stays empty, so a subject alone fails the next check.
  if (subject) mail.subject = *subject;
  if (text) mail.text = *text;
  // Tested before the order is asked for, so that an unusable mail costs no request. The sizes are
  // in bytes, with the placeholders not yet filled.
  if (textfold::TrimSpace(mail.subject).empty() || textfold::TrimSpace(mail.text).empty() ||
      mail.subject.size() > 1000 || mail.text.size() > 100000) {
    return unresolvable();
  }
  KV_ASSIGN_OR_RETURN(
      const Value answer,
      View(c, kOrdersView,
           DashboardRequest(1, 15, {DashboardFilter("orderNr", "=", std::string(number))}, false)));
  const Value* data = answer.is_object() ? answer.Find("data") : nullptr;
  const Value* rows = data != nullptr && data->is_object() ? data->Find("data") : nullptr;
  // No row or several rows leave the order in doubt. The pointer leads into answer, which must
  // outlive it.
  if (rows == nullptr || !rows->is_array() || rows->array().size() != 1) return unresolvable();
  auto order = DecodeOrderRecord(internal::Text(rows->array().front()));
  // The number alone does not decide: without the matching shop id the mail could be filled with
  // the customer of another order.
  if (!order || order->id != shop_id) return unresolvable();
  for (std::string* part : {&mail.subject, &mail.text}) {
    Replace(*part, "{orderNr}", order->number);
    Replace(*part, "{firstName}", order->customer.first_name);
    Replace(*part, "{lastName}", order->customer.last_name);
  }
  return mail;
}

}  // namespace kalvento::integrations::shop::shoptest
