#include "internal/integrations/shop/partner.h"

#include <charconv>
#include <utility>

#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_office.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/integrations/shop/partner_source.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace partneranswer {

apperr::Error Refused() { return apperr::New("partner.unexpected_response").Wrap(kErrRefused); }

std::string TrimmedCopy(std::string_view s) { return std::string(textfold::TrimSpace(s)); }

std::string TextOf(const jsonx::Value& v) {
  jsonx::Writer w;
  jsonx::Write(w, v);
  auto text = std::move(w).Finish();
  return text ? std::move(*text) : std::string();
}

const jsonx::Value* Present(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = object.is_object() ? object.Find(name) : nullptr;
  return v == nullptr || v->is_null() ? nullptr : v;
}

IntMember IntOf(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = Present(object, name);
  if (v == nullptr) return {};
  if (!v->is_number()) return {std::nullopt, false};
  std::int64_t n = 0;
  const std::string& t = v->text();
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return {std::nullopt, false};
  return {n, true};
}

StringMember StringOf(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = Present(object, name);
  if (v == nullptr) return {};
  if (!v->is_string()) return {{}, false};
  return {v->text(), true};
}

}  // namespace partneranswer

void JsonWrite(jsonx::Writer& w, const APIKey&) { w.String(ossl::SecretBytes::kRedacted); }

errs::Error MakeNotSentRefusal(errs::Error cause) {
  return errs::Error(std::make_shared<NotSentRefusal>(std::move(cause)));
}

errs::Result<void> WaitFor(const ctx::Context& c, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds{0}) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return {};
  }
  if (errs::Error err = ctx::Sleep(c, d)) return errs::Fail(err);
  return {};
}

errs::Result<jsonx::Value> ReadEnvelope(std::string_view body) {
  auto envelope = jsonx::Parse(body);
  jsonx::Value* member = nullptr;
  if (envelope && envelope->is_object()) {
    // The last member of the name is the one a decoder keeps.
    for (auto& m : envelope->object()) {
      if (m.name == "data") member = &m.value;
    }
  }
  if (member == nullptr) return errs::Fail(partneranswer::Refused());
  return std::move(*member);
}

apperr::Error FaultFor(int status) {
  if (status == 400 || status == 401) return apperr::New("partner.key_rejected");
  if (status == 403) return apperr::New("partner.forbidden");
  if (status == 429) return apperr::New("partner.rate_limited");
  if (status >= 500) return apperr::New("partner.upstream");
  return apperr::New("partner.unexpected_response");
}

errs::Result<void> RefusePartnerTransition(PartnerVersion, orders::Status from, orders::Status to) {
  if (!from.IsKnown()) return {};
  const bool fulfilled = from == orders::kStatusPickupReady || from == orders::kStatusDelivered ||
                         from == orders::kStatusComplete;
  const bool to_fulfilled = to == orders::kStatusPickupReady || to == orders::kStatusDelivered ||
                            to == orders::kStatusComplete || to == orders::kStatusCanceled;
  if (!to.IsKnown() || from == orders::kStatusCanceled || (fulfilled && !to_fulfilled)) {
    return errs::Fail(apperr::New("partner.transition_refused").Wrap(kErrTransitionRefused));
  }
  return {};
}

namespace {

using partneranswer::TrimmedCopy;

apperr::Error NotConfigured() { return apperr::New("partner.not_configured"); }

}  // namespace

errs::Result<PartnerClient::Checked> CheckPartnerOptions(PartnerOptions options) {
  KV_TRY(options.pharmacy.Validate());
  const std::string_view key = textfold::TrimSpace(options.api_key.view());
  if (key.empty()) return errs::Fail(NotConfigured());
  if (!options.now)
    return errs::Fail(apperr::Internal(errs::New("shop: the client needs a clock")));
  std::string base_text = TrimmedCopy(options.base_url);
  while (!base_text.empty() && base_text.back() == '/') base_text.pop_back();
  auto base = urlx::Parse(base_text);
  if (!base || base->host.empty()) return errs::Fail(NotConfigured());
  // The key may only travel encrypted and never to a host named by
  // credentials inside the address.
  if (base->scheme != "https" || base->user) return errs::Fail(NotConfigured());
  PartnerClient::Checked checked;
  checked.key = APIKey(key);
  checked.base = std::move(*base);
  checked.options = std::move(options);
  return checked;
}

PartnerClient::PartnerClient(Checked checked)
    : owner_(std::move(checked.options.pharmacy)),
      base_(std::move(checked.base)),
      key_(std::move(checked.key)),
      catalog_(TrimmedCopy(checked.options.catalog_path)),
      version_(checked.options.version),
      rehearsing_(std::move(checked.options.rehearsing)),
      now_(std::move(checked.options.now)),
      pace_(checked.options.pace ? std::move(checked.options.pace) : WaitFunc(WaitFor)),
      refresh_clock_(checked.options.refresh_clock ? std::move(checked.options.refresh_clock)
                                                   : clock::Now) {
  if (checked.options.http) {
    http_ = std::move(checked.options.http);
  } else {
    http_ = std::make_shared<transport::Transport>(transport::Transport::New());
    timeout_ = kDefaultRequestTimeout;
  }
}

errs::Result<std::unique_ptr<PartnerClient>> NewPartnerClient(PartnerOptions options) {
  KV_ASSIGN_OR_RETURN(PartnerClient::Checked checked, CheckPartnerOptions(std::move(options)));
  return std::make_unique<PartnerClient>(std::move(checked));
}

namespace {

// The client, the cache and the parts over them in one allocation, so that
// the parts can hold plain references to the two.
struct PartnerBlock {
  PartnerBlock(PartnerClient::Checked checked, std::chrono::nanoseconds list_window,
               std::shared_ptr<OrderSnapshotStore> snapshots, OrderHistoryWindow history)
      : client(std::move(checked)),
        cache(client.owner(), client.now(), list_window, std::move(snapshots)),
        orders(client, cache),
        refresh(client, cache, history),
        office(client, cache) {}

  PartnerClient client;
  OrderCache cache;
  PartnerOrderSource orders;
  PartnerRefresh refresh;
  PartnerOffice office;
};

}  // namespace

errs::Result<PartnerParts> NewPartner(PartnerOptions options) {
  const std::chrono::nanoseconds list_window = options.list_window;
  std::shared_ptr<OrderSnapshotStore> snapshots = std::move(options.snapshots);
  const OrderHistoryWindow history = options.history;
  KV_ASSIGN_OR_RETURN(PartnerClient::Checked checked, CheckPartnerOptions(std::move(options)));
  auto block = std::make_shared<PartnerBlock>(std::move(checked), list_window, std::move(snapshots),
                                              history);
  return PartnerParts{.client = std::shared_ptr<PartnerClient>(block, &block->client),
                      .cache = std::shared_ptr<OrderCache>(block, &block->cache),
                      .orders = std::shared_ptr<PartnerOrderSource>(block, &block->orders),
                      .refresh = std::shared_ptr<PartnerRefresh>(block, &block->refresh),
                      .office = std::shared_ptr<PartnerOffice>(block, &block->office)};
}

std::string PartnerClient::String() const {
  return "shop.PartnerClient{owner=" + owner_.String() + " base=" + base_.Redacted() +
         " key=" + key_.String() + "}";
}

errs::Result<httpx::ClientRequest> PartnerClient::Request(std::string_view method,
                                                          std::string_view path,
                                                          const urlx::Values* query,
                                                          std::optional<std::string> body) const {
  urlx::URL url = base_;
  std::string escaped = base_.EscapedPath();
  while (!escaped.empty() && escaped.back() == '/') escaped.pop_back();
  if (path.empty() || path.front() != '/') escaped += '/';
  escaped += path;
  url.path.clear();
  url.raw_path.clear();
  if (query != nullptr && !query->empty()) {
    url.raw_query = query->Encode();
    url.force_query = false;
  }
  std::string text = url.scheme + "://" + url.host + escaped;
  if (!url.raw_query.empty()) text += "?" + url.raw_query;
  const bool has_body = body.has_value();
  auto request = httpx::NewClientRequest(method, text, std::move(body));
  if (!request) return errs::Fail(apperr::New("partner.unreachable").Wrap(kErrUnreachable));
  request->header.Set("API-KEY", key_.Bytes());
  request->header.Set("Accept", "application/json");
  if (has_body) request->header.Set("Content-Type", "application/json");
  return request;
}

errs::Result<PartnerClient::Answer> PartnerClient::Exchange(const ctx::Context& c,
                                                            httpx::ClientRequest request) const {
  ctx::Context rc = c;
  ctx::CancelFunc cancel;
  if (timeout_ > std::chrono::nanoseconds{0}) std::tie(rc, cancel) = ctx::WithTimeout(c, timeout_);
  struct Release {
    ctx::CancelFunc& f;
    ~Release() {
      if (f) f();
    }
  } release{cancel};

  auto response = http_->RoundTrip(rc, std::move(request));
  if (!response) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return errs::Fail(apperr::New("partner.unreachable").Wrap(kErrUnreachable));
  }
  Answer answer;
  answer.status = response->status;
  answer.header = std::move(response->header);
  auto body = httpx::ReadUpTo(*response->body, kMaxAnswerBytes);
  if (body) {
    answer.body = std::move(*body);
    // Whatever is left goes unread only beyond the limit.
    errs::Discard(httpx::ReadUpTo(*response->body, kMaxAnswerBytes));
  } else {
    answer.read_error = body.error();
  }
  response->body->Close();
  return answer;
}

errs::Result<void> PartnerClient::Call(const ctx::Context& c, std::string_view method,
                                       std::string_view path, const urlx::Values* query,
                                       const jsonx::Value* body, jsonx::Value* data) const {
  std::optional<std::string> bytes;
  if (body != nullptr) {
    jsonx::Writer w;
    jsonx::Write(w, *body);
    auto encoded = std::move(w).Finish();
    if (!encoded) return errs::Fail(apperr::Internal(encoded.error()));
    bytes = std::move(*encoded);
  }
  KV_ASSIGN_OR_RETURN(httpx::ClientRequest request, Request(method, path, query, std::move(bytes)));
  rate_.Sent(refresh_clock_());
  KV_ASSIGN_OR_RETURN(Answer answer, Exchange(c, std::move(request)));

  const clock::Instant at = refresh_clock_();
  rate_.Observe(shoprate::Read(answer.header, at));
  if (answer.status == 429) {
    const auto [retry, known] = shoprate::RetryAfter(answer.header);
    rate_.Refused(refresh_clock_(), retry, known);
    return errs::Fail(apperr::New("partner.rate_limited"));
  }
  if (answer.status < 200 || answer.status > 299) return errs::Fail(FaultFor(answer.status));
  if (answer.read_error) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return errs::Fail(apperr::New("partner.unreachable").Wrap(kErrUnreachable));
  }
  KV_ASSIGN_OR_RETURN(jsonx::Value member, ReadEnvelope(answer.body));
  if (data != nullptr && !member.is_null()) *data = std::move(member);
  return {};
}

errs::Result<bool> PartnerClient::Rehearsing(const ctx::Context& c,
                                             const tenant::ID& pharmacy) const {
  if (!rehearsing_) return false;
  return rehearsing_(c, pharmacy);
}

}  // namespace kalvento::integrations::shop
