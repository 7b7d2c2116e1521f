// A settings patch stored and read back through the settings service over a
// store in memory: a patch either is refused with one of its registered
// codes and leaves the stored document as it was, or the settings it gives
// are exactly what the next load reads; applying the same patch again
// changes nothing, and a stored document that no longer merges is refused
// with a registered code, never a crash.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/settings/settings.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::fuzz {
namespace {

namespace ds = domain::settings;

class MemoryStore : public ds::Store {
 public:
  errs::Result<ds::StoredDocument> Load(const ctx::Context&, const tenant::ID&) override {
    return doc_;
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID&, std::string_view raw,
                          std::int64_t version) override {
    if (version != doc_.version) {
      return errs::Fail(apperr::Conflict("resource.conflict"));
    }
    doc_ = ds::StoredDocument{std::make_shared<const std::string>(raw), version + 1};
    return {};
  }
  ds::StoredDocument doc_;
};

bool CodeIn(const errs::Error& err, std::initializer_list<std::string_view> codes) {
  auto fault = apperr::From(err);
  if (!fault) return false;
  for (std::string_view c : codes) {
    if (fault->code().String() == c) return true;
  }
  return false;
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace ds = domain::settings;
  fuzz::Input in(data, size);
  const std::string_view stored = in.Until('\x01');
  const std::string_view patch = in.Rest();
  static const tenant::ID kTenant = tenant::MustParse("nord");
  const ctx::Context c = ctx::Background();

  auto store = std::make_shared<fuzz::MemoryStore>();
  if (!stored.empty())
    store->doc_ = ds::StoredDocument{std::make_shared<const std::string>(stored), 1};
  ds::Service service(store);

  auto before = service.Load(c, kTenant);
  if (!before) {
    KV_FUZZ_CHECK(fuzz::CodeIn(before.error(), {"validation.malformed", "validation.out_of_range"}),
                  before.error().Message());
    // Start again from the document the service writes for defaults.
    store->doc_ = {};
    before = service.Load(c, kTenant);
    KV_FUZZ_CHECK(before.has_value(), "defaults");
  }
  const ds::StoredDocument kept = store->doc_;

  auto patched = service.Patch(c, kTenant, patch);
  if (!patched) {
    KV_FUZZ_CHECK(fuzz::CodeIn(patched.error(), {"request.body_not_object", "validation.malformed",
                                                 "validation.out_of_range"}),
                  patched.error().Message());
    KV_FUZZ_CHECK(store->doc_.Raw() == kept.Raw() && store->doc_.version == kept.version, "kept");
    return 0;
  }
  // A service of its own merges the stored bytes again rather than
  // answering from the merge this one kept.
  ds::Service fresh(store);
  auto reloaded = fresh.Load(c, kTenant);
  KV_FUZZ_CHECK(reloaded.has_value(), std::string(store->doc_.Raw()));
  KV_FUZZ_CHECK(*reloaded == *patched, patched->String() + " reloaded as " + reloaded->String());

  const std::string first(store->doc_.Raw());
  auto again = service.Patch(c, kTenant, patch);
  KV_FUZZ_CHECK(again.has_value(), again.error().Message());
  KV_FUZZ_CHECK(*again == *patched, again->String() + " after " + patched->String());
  KV_FUZZ_CHECK(store->doc_.Raw() == first, std::string(store->doc_.Raw()) + " after " + first);
  return 0;
}
