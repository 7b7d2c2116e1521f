#pragma once

// A fake sync service over HTTPS for tests: the signed-in user's picture at
// /api/v1/media/avatar (GET, PUT, DELETE) behind a KVT1 bearer credential.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "internal/platform/sync/sync.h"
#include "internal/services/accounts/accountstest/fake_server.h"

namespace kalvento::accounts::accountstest {

inline constexpr std::string_view kAvatarPath = "/api/v1/media/avatar";

class SyncService {
 public:
  SyncService();
  FakeServer& server() { return *server_; }
  std::string Origin() const { return server_->Origin(); }
  // Accepts this bearer credential from now on.
  void AddCredential(std::string credential);
  // Keeps this picture for the credential, as an upload would.
  void SetPicture(const std::string& credential, std::string picture);
  // The picture stored for a credential, "" when none.
  std::string Picture(const std::string& credential) const;

 private:
  Answer Handle(const Recorded& r);

  mutable sync::Mutex mu_;
  std::set<std::string> credentials_ KV_GUARDED_BY(mu_);
  std::map<std::string, std::string> pictures_ KV_GUARDED_BY(mu_);
  std::unique_ptr<FakeServer> server_;
};

// A small PNG head of the given size: signature and IHDR, enough for the
// service to read its dimensions.
std::string PNGHead(std::uint32_t width, std::uint32_t height);

}  // namespace kalvento::accounts::accountstest
