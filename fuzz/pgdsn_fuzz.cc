// Connection strings: Parse, WithDefaultTLS and FromFields never fail badly;
// an accepted text keeps its password out of every text form, and the
// canonical form written by WithDefaultTLS reads back to the same settings;
// a text shown without its password is shown again unchanged.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/pgdsn/pgdsn.h"

namespace kalvento::fuzz {
namespace {

void SettingsStayPrivate(const pgdsn::ConnectionSettings& s) {
  const std::string marker = pgdsn::ConnectionSettings{}.String();
  KV_FUZZ_CHECK(s.String() == marker, s.String());
  std::ostringstream os;
  os << s;
  KV_FUZZ_CHECK(os.str() == marker, os.str());
  KV_FUZZ_CHECK(!s.database.empty() && !s.user.empty(), "accepted without database or user");
}

void Canonical(std::string_view text) {
  auto settings = pgdsn::Parse(text);
  if (settings) SettingsStayPrivate(*settings);
  auto canonical = pgdsn::WithDefaultTLS(text);
  if (!canonical) return;
  auto reread = pgdsn::Parse(*canonical);
  KV_FUZZ_CHECK(reread.has_value(), *canonical);
  SettingsStayPrivate(*reread);
  if (settings) {
    KV_FUZZ_CHECK(reread->host == settings->host && reread->port == settings->port &&
                      reread->database == settings->database && reread->user == settings->user &&
                      reread->password == settings->password &&
                      reread->ssl_mode == settings->ssl_mode,
                  *canonical);
  }
  auto twice = pgdsn::WithDefaultTLS(*canonical);
  KV_FUZZ_CHECK(twice.has_value() && *twice == *canonical, *canonical);
}

void Shown(std::string_view text) {
  auto shown = pgdsn::WithoutPassword(text);
  if (!shown) return;
  auto again = pgdsn::WithoutPassword(*shown);
  KV_FUZZ_CHECK(again.has_value() && *again == *shown, *shown);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input whole(data, size);
  fuzz::Canonical(whole.Rest());
  fuzz::Shown(whole.Rest());

  // The same bytes as the four fields an administrator enters.
  fuzz::Input in(data, size);
  const std::string_view host = in.Until('\n');
  const std::string_view user = in.Until('\n');
  const std::string_view password = in.Until('\n');
  const std::string_view database = in.Rest();
  auto built = pgdsn::FromFields(host, user, password, database);
  if (built) {
    auto settings = pgdsn::Parse(*built);
    KV_FUZZ_CHECK(settings.has_value(), *built);
    KV_FUZZ_CHECK(settings->password.view() == password && settings->database == database, *built);
    fuzz::SettingsStayPrivate(*settings);
  }
  return 0;
}
