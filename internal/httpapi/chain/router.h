#pragma once

// The API router: which routes exist under /api/v1/, the 404 and 405
// answers, and the access table that says which paths are open without a
// session.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/mux.h"
#include "internal/services/setup/state.h"

namespace kalvento::httpapi::chain {

// The router of the API routes with the patterns mounted on it.
class APIMux {
 public:
  APIMux() : mux_(std::make_shared<httpx::ServeMux>()) {}

  // Mounts a "METHOD /path" pattern; a pattern mounted twice is a
  // programming error (errs::Panic).
  void Handle(std::string_view pattern, httpx::Handler handler);

  const httpx::ServeMux& mux() const { return *mux_; }
  std::shared_ptr<const httpx::ServeMux> shared_mux() const { return mux_; }
  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  std::shared_ptr<httpx::ServeMux> mux_;
  std::vector<std::string> patterns_;
};

enum class Openness : std::uint8_t { kNeedsSession = 0, kOpenAlways = 1, kOpenDuringSetup = 2 };

// The access class of an exact URL path.
Openness AccessOf(std::string_view path);

// The methods other than the request's own under which the router has a
// route at the request's path, in the probe order GET, HEAD, POST, PUT,
// PATCH, DELETE.
std::vector<std::string> MethodsFor(const httpx::ServeMux& mux, const httpx::Request& r);

// The access decision; when it refuses it has already answered.
bool Admit(httpx::ResponseWriter& w, const httpx::Request& r, setup::SetupState* setup);

// The handler of the outer router's "/api/v1/" subtree.
httpx::Handler APIRouter(std::shared_ptr<const APIMux> mux, setup::SetupState* setup);

}  // namespace kalvento::httpapi::chain
