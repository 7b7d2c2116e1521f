#pragma once

// Shared by the tests of filtered queries and office reads: the order
// listing requests the platform saw, and rewrites of the platform's own
// answers that break one promise at a time.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/shop/partner_test_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::officetest {

// The member of an object, added as null when it is missing.
inline jsonx::Value& Member(jsonx::Value& object, std::string_view name) {
  for (auto it = object.object().rbegin(); it != object.object().rend(); ++it) {
    if (it->name == name) return it->value;
  }
  return object.Add(std::string(name), jsonx::Value());
}
inline jsonx::Value& Pagination(jsonx::Value& data) {
  return Member(Member(data, "meta"), "pagination");
}
inline std::int64_t PageOf(const shoptest::Logged& request) {
  return std::stoll(urlx::ParseQuery(request.query).first.Get("page"));
}
inline bool IsListing(const shoptest::Logged& r) {
  return r.method == "GET" && r.path == std::string(shoptest::kPrefix) + "/orders";
}
inline bool IsBatch(const shoptest::Logged& r) {
  return r.method == "POST" && r.path == std::string(shoptest::kPrefix) + "/orders/batch";
}

// Rewrites the answers of the requests the filter picks.
inline void Rewrite(shoptest::Platform& platform,
                    std::function<bool(const shoptest::Logged&)> picks,
                    std::function<void(const shoptest::Logged&, jsonx::Value&)> change) {
  platform.SetHook([picks, change](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (!picks(r)) return std::nullopt;
    return shoptest::Override{.rewrite = [r, change](jsonx::Value& data) { change(r, data); }};
  });
}

// The listing requests' decoded queries, in order.
inline std::vector<urlx::Values> ListingQueries(const shoptest::Platform& platform) {
  std::vector<urlx::Values> out;
  for (const shoptest::Logged& r : platform.Requests()) {
    if (IsListing(r)) out.push_back(urlx::ParseQuery(r.query).first);
  }
  return out;
}

// The order numbers named by each batch request, in order.
inline std::vector<std::size_t> BatchSizes(const shoptest::Platform& platform) {
  std::vector<std::size_t> out;
  for (const shoptest::Logged& r : platform.Requests()) {
    if (!IsBatch(r)) continue;
    auto body = jsonx::Parse(r.body);
    out.push_back(body ? body->Find("orderNumbers")->array().size() : 0);
  }
  return out;
}

inline std::vector<std::string> NumbersOf(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const Order& o : orders) out.push_back(o.number);
  return out;
}

}  // namespace kalvento::integrations::shop::officetest
