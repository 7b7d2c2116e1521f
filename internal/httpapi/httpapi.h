#pragma once

// The API handler: every request of the web user interface and of the
// paired workstations passes its fixed middleware chain, then the outer
// router sends "/api/v1/" to the API router and everything else to the web
// bundle.

#include <memory>

#include "internal/httpapi/deadline.h"
#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

class API {
 public:
  explicit API(httpx::Handler handler) : handler_(std::move(handler)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // Safe for any number of requests at once; valid until Close.
  const httpx::Handler& handler() const { return handler_; }
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const { handler_(w, r); }

 private:
  httpx::Handler handler_;
};

// Checks the options and builds the handler; see the texts of its refusals
// in httpapi.cc.
errs::Result<std::unique_ptr<API>> New(Options options);

}  // namespace kalvento::httpapi
