/*
 * Decides whether a route serves a request's method and, if not, answers with the methods it does
 * serve, using one text for both the Allow header and the error's parameter.
 */
#include "internal/httpapi/response/allow.h"

#include <algorithm>
#include <set>

#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::response {

bool Allow(httpx::ResponseWriter& w, const httpx::Request& r,
           const std::vector<std::string>& methods) {
  const bool listed = std::ranges::find(methods, r.method) != methods.end();
  // Must agree with AllowValue, which adds HEAD under the same condition.
  const bool head_of_get = r.method == "HEAD" && std::ranges::find(methods, "GET") != methods.end();
  if (listed || head_of_get) return true;
  MethodNotAllowed(w, methods);
  return false;
}

void MethodNotAllowed(httpx::ResponseWriter& w, const std::vector<std::string>& methods) {
  const std::string allowed = AllowValue(methods);
  // Set before Error, which sends the answer.
  w.header().Set("Allow", allowed);
  Error(w, apperr::New("request.method_not_allowed")
               .WithParams(apperr::MustParams({{"allowed", allowed}})));
}

std::string AllowValue(const std::vector<std::string>& methods) {
  // The set sorts and drops duplicates: POST, GET, GET becomes "GET, HEAD, POST".
  std::set<std::string> set(methods.begin(), methods.end());
  if (set.contains("GET")) set.insert("HEAD");
  std::string out;
  for (const std::string& method : set) {
    if (!out.empty()) out += ", ";
    out += method;
  }
  return out;
}

}  // namespace kalvento::httpapi::response
