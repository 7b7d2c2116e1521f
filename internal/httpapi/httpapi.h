#pragma once

// The API handler: every request of the web user interface and of the
// paired workstations passes its fixed middleware chain, then the outer
// router sends "/api/v1/" to the API router and everything else to the web
// bundle.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/server/sessionpolicy/store.h"

namespace kalvento::httpapi {

class API {
 public:
  explicit API(httpx::Handler handler, bool memory_chain = false,
               const sessionpolicy::MemoryAnswers* policy = nullptr,
               Options::MemoryViews views_from_memory = {}, std::vector<std::string> routes = {})
      : handler_(std::move(handler)),
        memory_chain_(memory_chain),
        policy_(policy),
        views_from_memory_(std::move(views_from_memory)),
        routes_(std::move(routes)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // Safe for any number of requests at once; valid until Close.
  const httpx::Handler& handler() const { return handler_; }
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const { handler_(w, r); }

  // Whether a request without a body, by its method and decoded path,
  // passes the whole chain without waiting on anything but short locks: no
  // store, file, device or other server, apart from the request logger and
  // the activity and fault recorders the options gave, which the caller
  // answers for. Such requests may complete on the server's I/O thread.
  bool AnswersFromMemory(std::string_view method, std::string_view path) const;

  // The "METHOD /path" patterns of every mounted API route, in mount order.
  const std::vector<std::string>& Routes() const { return routes_; }

 private:
  httpx::Handler handler_;
  // The steps of the chain that may read the store for any request are
  // absent (see New).
  bool memory_chain_;
  // A session policy held in memory, borrowed from the chain's sessions
  // that the handler holds: the chain reads the store for a signed-in
  // request only while the policy holds nothing.
  const sessionpolicy::MemoryAnswers* policy_;
  // See Options::views_from_memory.
  Options::MemoryViews views_from_memory_;
  std::vector<std::string> routes_;
};

// Checks the options and builds the handler; see the texts of its refusals
// in httpapi.cc.
errs::Result<std::unique_ptr<API>> New(Options options);

}  // namespace kalvento::httpapi
