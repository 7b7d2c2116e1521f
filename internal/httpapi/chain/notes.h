#pragma once

// Facts the steps of a chain learn about a request and hand to the request
// log through optional operations of the response writer they hold; the
// request log's writer keeps them, the budget's writer passes them on until
// it has answered.

#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

// Who made one request; empty members when unknown.
struct RequestActivity {
  std::string user_id;
  std::string role;
  std::string device_id;
  tenant::ID tenant;
};

class TenantNoter {
 public:
  virtual ~TenantNoter() = default;
  virtual void NoteTenant(const tenant::ID& tenant) = 0;
};

class ActivityNoter {
 public:
  virtual ~ActivityNoter() = default;
  virtual void NoteActivity(const RequestActivity& activity) = 0;
};

// The pattern of the route a router found for the request, noted so that
// the request log need not look the route up again. A registered pattern is
// the router's own text, which outlives the request and needs no copy.
class RouteNoter {
 public:
  virtual ~RouteNoter() = default;
  virtual void NoteRoute(std::string_view route, bool registered) = 0;
};

// The noting writers of the API chain itself (the request log's and the
// budget's) take every kind of note through this one base.
class ChainNoter : public TenantNoter, public ActivityNoter, public RouteNoter {
 public:
  ~ChainNoter() override = default;
};

// The chain's own noting writer that the writer names as its note taker
// (the request log's, or the budget's above it); null when it names none.
ChainNoter* ChainNoterOf(httpx::ResponseWriter& w);

// The writer's noter of that kind, when it names one.
template <class Noter>
Noter* NoterOf(httpx::ResponseWriter& w) {
  return ChainNoterOf(w);
}

// Calls NoteActivity on the noter the writer names, if any.
void NoteRequestActivity(httpx::ResponseWriter& w, const RequestActivity& activity);

}  // namespace kalvento::httpapi::chain
