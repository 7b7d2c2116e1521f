#pragma once

// The signed-in account's avatar as the account routes reach it, and the
// sync service's client behind that port.

#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/syncauth/credential.h"
#include "internal/services/syncclient/client.h"

namespace kalvento::syncclient {

// The avatar service of the signed-in account.
class AvatarService {
 public:
  virtual ~AvatarService() = default;
  virtual errs::Result<void> DeleteAvatar(const ctx::Context& c,
                                          const syncauth::Credential& credential) = 0;
  virtual errs::Result<Avatar> GetAvatar(const ctx::Context& c,
                                         const syncauth::Credential& credential) = 0;
  virtual errs::Result<Upload> PutAvatar(const ctx::Context& c,
                                         const syncauth::Credential& credential,
                                         std::string_view picture) = 0;
};

// The avatar client of the sync service behind the interface.
class SyncAvatars final : public AvatarService {
 public:
  explicit SyncAvatars(Client client) : client_(std::move(client)) {}
  errs::Result<void> DeleteAvatar(const ctx::Context& c,
                                  const syncauth::Credential& credential) override {
    return client_.DeleteAvatar(c, credential);
  }
  errs::Result<Avatar> GetAvatar(const ctx::Context& c,
                                 const syncauth::Credential& credential) override {
    return client_.GetAvatar(c, credential);
  }
  errs::Result<Upload> PutAvatar(const ctx::Context& c, const syncauth::Credential& credential,
                                 std::string_view picture) override {
    return client_.PutAvatar(c, credential, picture);
  }

 private:
  Client client_;
};

}  // namespace kalvento::syncclient
