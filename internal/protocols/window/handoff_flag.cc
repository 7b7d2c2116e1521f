#include "internal/protocols/window/handoff_flag.h"

namespace kalvento::window {

void Flag::Mark() {
  sync::MutexLock lock(mu_);
  pending_ = true;
}

bool Flag::Take() {
  sync::MutexLock lock(mu_);
  const bool was = pending_;
  pending_ = false;
  return was;
}

BoundObject BoundFlag(std::shared_ptr<Flag> flag) {
  return BoundObject{
      .package = "handoff",
      .type = "Flag",
      .methods =
          {
              {"Mark",
               [flag](const jsonx::Value::Array&) -> errs::Result<std::string> {
                 flag->Mark();
                 return std::string("null");
               }},
              {"Take",
               [flag](const jsonx::Value::Array&) -> errs::Result<std::string> {
                 return JSONBool(flag->Take());
               }},
          },
  };
}

}  // namespace kalvento::window
