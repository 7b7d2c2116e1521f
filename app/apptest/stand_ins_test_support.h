#pragma once

// The outside services of a pharmacy's own installation, played on this
// machine: the account service (the fake, its instance bound to one
// pharmacy, with that pharmacy's administrator), the sync service that keeps
// the staff's pictures, and the shop platform with
// its pharmacy dashboard (the simulator over HTTPS, seeded with the
// demonstration's shop and serving its partner API where an installation
// derives it from the dashboard host). Shared by the tests over a live
// installation and the stand-in program of the development scripts.

#include <memory>
#include <string>
#include <string_view>

#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/accounts/accountstest/sync_service.h"

namespace kalvento::app::apptest {

inline constexpr std::string_view kLivePharmacy = "apotheke-am-markt";
inline constexpr std::string_view kLivePharmacyName = "Apotheke am Markt";
// The pharmacy's administrator, a pharmacist, as the account service knows
// her.
inline constexpr std::string_view kLiveEmail = "inhaberin@apotheke-am-markt.test";
inline constexpr std::string_view kLivePassword = "Markt-Apotheke-2024!";
inline constexpr std::string_view kLiveUserID = "u-inhaberin";

// An order number of the shop stand-in as its paths carry it.
inline std::string ShopOrderPath(std::string_view number) {
  std::string out;
  for (const char ch : number) {
    if (ch == '[') {
      out += "%5B";
    } else if (ch == ']') {
      out += "%5D";
    } else {
      out += ch;
    }
  }
  return out;
}

class StandIns {
 public:
  StandIns();
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  accounts::accountstest::AccountService& accounts() { return *accounts_; }
  integrations::shop::shoptest::Platform& platform() { return *platform_; }
  accounts::accountstest::SyncService& sync() { return *sync_; }

  // The certificate authorities of the services, one PEM bundle.
  std::string RootsPEM() const;
  // The account service's signing key as a key-set text.
  std::string AccountKeys() const;

  // The set-up wizard's bodies: the partner check and the completion of
  // this pharmacy on the database named (the partner credentials of the
  // dashboard account, the account credentials of the instance).
  std::string PartnerCheckBody() const;
  std::string CompletionBody(std::string_view database_dsn) const;
  // The sign-in of the administrator.
  std::string SignInBody() const;

 private:
  std::unique_ptr<accounts::accountstest::AccountService> accounts_;
  std::unique_ptr<integrations::shop::shoptest::Platform> platform_;
  std::unique_ptr<accounts::accountstest::SyncService> sync_;
};

}  // namespace kalvento::app::apptest
