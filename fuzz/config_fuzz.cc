// Configuration: any env file is read or refused, and the loader turns any
// set of variables into a record or a report. A database password given in
// the connection string never shows in the record's text forms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/config/env_file.h"
#include "internal/kernel/config/lookup.h"

namespace kalvento::fuzz {
namespace {

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The passwords a connection string carries in its user information and in
// "password" query pairs (split at "&"), as written.
std::vector<std::string_view> Passwords(std::string_view dsn) {
  std::vector<std::string_view> out;
  const std::size_t scheme = dsn.find("://");
  if (scheme == std::string_view::npos) return out;
  std::string_view rest = dsn.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    if (const std::size_t colon = info.find(':'); colon != std::string_view::npos) {
      out.push_back(info.substr(colon + 1));
    }
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if (pair.starts_with("password=")) out.push_back(pair.substr(9));
      query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    }
  }
  return out;
}

// The printed connection string: "postgres(" DSN ", maxOpen=N)".
std::string_view PrintedDSN(std::string_view db) {
  constexpr std::string_view kOpen = "postgres(";
  const std::size_t close = db.rfind(", maxOpen=");
  KV_FUZZ_CHECK(db.starts_with(kOpen) && close != std::string_view::npos, std::string(db));
  return db.substr(kOpen.size(), close - kOpen.size());
}

void PasswordHidden(std::string_view env_text, const config::Config& cfg) {
  const std::string text = cfg.String();
  const std::string db = cfg.database.String();
  KV_FUZZ_CHECK(text.find(" db=" + db + " ") != std::string::npos, text);
  // The check looks at the printed connection string alone: a password may
  // well spell a fixed part of the text around it ("db=postgres(").
  const std::string_view printed = PrintedDSN(db);
  for (const std::string_view password : Passwords(cfg.database.dsn)) {
    // Only a password long enough, and named nowhere else, can be told
    // apart from the rest of the text.
    if (password.size() < 6 || password.find('%') != std::string_view::npos) continue;
    if (Count(env_text, password) != 1) continue;
    KV_FUZZ_CHECK(printed.find(password) == std::string_view::npos, db);
  }
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();

  auto parsed = config::ParseEnvFile(text, "fuzz.env");
  auto lookup = config::FromBytesThenEnvironment(text, config::Lookup());
  KV_FUZZ_CHECK(parsed.has_value() == lookup.has_value(), text);
  if (!lookup) return 0;
  for (const auto& [name, value] : *parsed) {
    KV_FUZZ_CHECK(config::Get(*lookup, name) == value, name);
  }

  if (mode & 1) {
    const std::string key(32, 'k');
    if (auto cfg = config::LoadWithProtectedKey(*lookup, key)) fuzz::PasswordHidden(text, *cfg);
  } else {
    // A key file is never read here: a path from fuzzed bytes may name
    // anything on this machine.
    const config::Lookup files_hidden = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "KALVENTO_MASTER_KEY_FILE") return std::nullopt;
      return config::Get(*lookup, name);
    };
    if (auto cfg = config::Load(files_hidden)) fuzz::PasswordHidden(text, *cfg);
  }
  return 0;
}
