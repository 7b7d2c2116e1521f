#pragma once

// The request router. Patterns are "[METHOD ][HOST]/[PATH]":
//   "GET /api/v1/orders/{number}"  one segment as a named wildcard
//   "/files/{path...}"             the rest of the path
//   "/static/"                     a subtree: every path below it
//   "/{$}"                         exactly "/" (no subtree)
// A pattern without method matches every method, and "GET" also matches
// HEAD. Of the patterns that match a request the most specific wins: host
// before none, a literal segment before a wildcard, a method before none.
// Two patterns that could match the same request without one being more
// specific conflict: registering the second throws errs::Panic.
//
// Requests are matched by their cleaned path; an unclean path is answered
// with a 301 to the clean one, and a path whose subtree pattern exists only
// with a trailing slash with a 301 to that. A path that matches only with
// other methods is answered 405 with "Allow" listing them (sorted), any
// other unmatched request 404.

#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpx {

class ServeMux {
 public:
  // An unmatched request's answer (the 404, 405 or redirect) and, for a
  // redirect, the text a Route's pattern views.
  struct Answer {
    httpx::Handler handler;
    std::string pattern;
  };
  // What serves a request: the handler (for unmatched requests the 404, 405
  // or redirect answer), the text of the pattern as registered ("" when no
  // pattern matches the method and path), and the wildcard values. Handler
  // and pattern of a matched pattern are the mux's own, not copies: valid
  // while the mux lives. Those of an unmatched request's answer live in
  // `answer`, which moves with the route.
  struct Route {
    const httpx::Handler* handler = nullptr;
    std::string_view pattern{};
    std::map<std::string, std::string> path_values{};
    std::unique_ptr<const Answer> answer{};
  };

  ServeMux();
  ~ServeMux();
  ServeMux(const ServeMux&) = delete;
  ServeMux& operator=(const ServeMux&) = delete;

  // Registers a handler. Throws errs::Panic for an empty pattern or handler,
  // a malformed pattern ("parsing \"GET /{\": at offset 4: ...") and a
  // pattern that conflicts with one registered before (both named with
  // their registration sites).
  void Handle(std::string_view pattern, httpx::Handler handler,
              std::source_location where = std::source_location::current());
  void HandleFunc(std::string_view pattern, httpx::Handler handler,
                  std::source_location where = std::source_location::current()) {
    Handle(pattern, std::move(handler), where);
  }

  // The route that would serve the request.
  Route Lookup(const Request& r) const;
  // The route that would serve the request if it had this method.
  Route Lookup(const Request& r, std::string_view method) const;
  // The methods with a pattern for the request's path, sorted, HEAD
  // included wherever GET is (the "Allow" list of a 405).
  std::vector<std::string> AllowedMethods(const Request& r) const;

  // Dispatches: sets r.pattern and r.path_values and calls the route's
  // handler. A request target "*" is answered 400.
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // Dispatches a route Lookup found for this request, sparing a second
  // lookup: sets r.pattern and r.path_values and calls its handler.
  static void ServeRoute(ResponseWriter& w, Request& r, Route route);
  // The router as a handler; it refers to this router, which must outlive it.
  httpx::Handler Handler() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kalvento::httpx
