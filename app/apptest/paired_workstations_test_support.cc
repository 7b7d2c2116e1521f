#include "app/apptest/paired_workstations_test_support.h"

#include <memory>

#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/station.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/repository/stations/repository.h"
#include "internal/store/cipher.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::apptest {
namespace {

// Stations are plain documents: nothing is sealed or indexed on the way,
// so a cipher that holds no key is enough, and one that is asked refuses.
class NoKeys final : public store::Cipher {
 public:
  errs::Result<std::string> Seal(const tenant::ID&, const store::SealPurpose&,
                                 std::string_view) const override {
    return errs::Fail(kNoKeys);
  }
  errs::Result<std::string> Open(const tenant::ID&, const store::SealPurpose&,
                                 std::string_view) const override {
    return errs::Fail(kNoKeys);
  }
  errs::Result<std::string> BlindIndex(const tenant::ID&, std::string_view,
                                       std::string_view) const override {
    return errs::Fail(kNoKeys);
  }

 private:
  inline static const errs::Error kNoKeys =
      errs::New("stand-ins: the workstations' registration holds no keys");
};

}  // namespace

errs::Result<Workstation> ParseWorkstation(std::string_view text) {
  const std::size_t cut = text.find('=');
  if (cut == std::string_view::npos || cut == 0 || cut + 1 == text.size()) {
    return errs::Fail(errs::Errorf("stand-ins: a workstation is ID=LABEL, not %q", text));
  }
  return Workstation{.id = std::string(text.substr(0, cut)),
                     .label = std::string(text.substr(cut + 1))};
}

errs::Result<void> RegisterWorkstations(std::string_view dsn, std::string_view pharmacy,
                                        const std::vector<Workstation>& workstations) {
  if (workstations.empty()) return {};
  const ctx::Context c = ctx::Background();
  KV_ASSIGN_OR_RETURN(const tenant::ID tenant, tenant::Parse(pharmacy));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                      store::postgres::Open(c, dsn, std::make_shared<NoKeys>()));
  errs::Error failed;
  {
    repository::stations::Repository stations(*st);
    for (const Workstation& w : workstations) {
      const domain::stations::Draft draft{
          .id = w.id, .label = w.label, .room = domain::stations::Room::kNone};
      auto registered = stations.Register(c, tenant, draft);
      if (!registered) {
        failed = registered.error();
        break;
      }
      if (w.print_profile == domain::stations::PrintProfile{}) continue;
      auto accepted = domain::stations::AcceptPrintProfile(w.id, w.print_profile);
      if (!accepted) {
        failed = accepted.error();
        break;
      }
      if (auto saved = stations.SavePrintProfile(c, tenant, registered->id, *accepted); !saved) {
        failed = saved.error();
        break;
      }
    }
  }
  auto closed = st->Close();
  if (failed) return errs::Fail(failed);
  return closed;
}

}  // namespace kalvento::app::apptest
