#pragma once

// A minimal logged-in pharmacy dashboard session for the shop tests: the
// interim transport's session over the guarded transport to the simulated
// platform, with the dashboard's path rules, its status mapping and its
// document links, and customer mails rendered from fixed templates. It
// never logs in or paces; it carries the platform's session cookie.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/platform/httpx/client.h"

namespace kalvento::integrations::shop::shoptest {

// The "reservation" mail templates every session knows, by id: "storno" and
// "abholbereit". Their texts hold the placeholders {orderNr}, {firstName}
// and {lastName}.
std::map<std::string, OrderMail, std::less<>> DefaultMailTemplates();

struct DashboardSessionOptions {
  std::string base_url{};  // the dashboard's origin
  std::int64_t pharmacy_id = 0;
  std::shared_ptr<const httpx::RoundTripper> http{};
  std::string cookie{kDashboardCookie};
  std::map<std::string, OrderMail, std::less<>> templates = DefaultMailTemplates();
};

// The options of a session with the platform's dashboard.
DashboardSessionOptions DashboardOptionsFor(const Platform& platform);

class DashboardSession final : public InterimSession, public OrderMailRenderer {
 public:
  explicit DashboardSession(DashboardSessionOptions options) : options_(std::move(options)) {}

  // 401 partner.key_rejected, 403 partner.forbidden, 404 document.not_found,
  // 429 partner.rate_limited, any other status and a failed transport
  // partner.unreachable; an answer that is no JSON partner.unexpected_response.
  // A view name or path that breaks the path rules is internal.error.
  errs::Result<std::string> Document(const ctx::Context& c, std::string_view path) override;
  errs::Result<jsonx::Value> View(const ctx::Context& c, std::string_view view,
                                  const jsonx::Value& request) override;
  errs::Result<jsonx::Value> Write(const ctx::Context& c, std::string_view path,
                                   const jsonx::Value& request) override;
  // Empty texts without asking anybody when no template and no override is
  // given; otherwise the template with the overrides, filled from the
  // order's row of the order view, which must carry the shop id. Anything
  // unresolvable is partner.unexpected_response.
  errs::Result<OrderMail> RenderOrderMail(const ctx::Context& c, std::string_view number,
                                          std::string_view shop_id, std::string_view template_id,
                                          const std::optional<std::string>& subject,
                                          const std::optional<std::string>& text) override;

 private:
  struct Answer {
    int status = 0;
    std::string body{};
  };
  errs::Result<Answer> Exchange(const ctx::Context& c, std::string_view method, std::string url,
                                std::optional<std::string> body, std::size_t limit,
                                bool with_cookie) const;
  errs::Result<jsonx::Value> Send(const ctx::Context& c, std::string_view method,
                                  std::string_view path, const jsonx::Value& request) const;

  DashboardSessionOptions options_;
};

}  // namespace kalvento::integrations::shop::shoptest
