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

// The writer as one of the chain's own noting writers, recognised by its
// exact type; null for any other writer.
ChainNoter* ChainNoterOf(httpx::ResponseWriter& w);

// The writer's noter of that kind, when it offers one. The chain's own
// writers are recognised by type: a cast across their many bases walks the
// class tree, and every request takes several notes.
template <class Noter>
Noter* NoterOf(httpx::ResponseWriter& w) {
  if (ChainNoter* own = ChainNoterOf(w)) return own;
  return dynamic_cast<Noter*>(&w);
}

// Calls NoteActivity on the writer itself when it offers it.
void NoteRequestActivity(httpx::ResponseWriter& w, const RequestActivity& activity);

}  // namespace kalvento::httpapi::chain
