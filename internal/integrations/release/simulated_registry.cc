#include "internal/integrations/release/simulated_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/apperr/apperr.h"
#include "internal/auth/pin.h"
#include "internal/integrations/release/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::release {
namespace {

constexpr std::size_t kMaxAccountsFileBytes = 1 << 20;

bool Blank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

errs::Error AccountProblem(std::size_t i, std::string_view what) {
  return errs::Errorf("%w: simulated account %d %s", kErrUnusableConfiguration, i, what);
}

// A hash of the same cost as the stored ones whose password nobody knows,
// so that an unknown user id costs as much as a wrong password.
std::string DummyHash(const ossl::Argon2Params& params) {
  return format::Sprintf("$argon2id$v=19$m=%d,t=%d,p=%d$%s$%s", params.memory_kib, params.passes,
                         params.lanes, encoding::kRawStdBase64.Encode(std::string(16, '\0')),
                         encoding::kRawStdBase64.Encode(std::string(32, '\0')));
}

}  // namespace

errs::Result<std::shared_ptr<SimulatedRegistry>> NewSimulatedRegistry(
    const std::vector<SimulatedAccount>& accounts) {
  std::shared_ptr<SimulatedRegistry> registry(new SimulatedRegistry());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const SimulatedAccount& a = accounts[i];
    if (Blank(a.user_id)) return errs::Fail(AccountProblem(i, "has no user id"));
    if (Blank(a.username)) return errs::Fail(AccountProblem(i, "has no username"));
    if (Blank(a.display_name)) {
      return errs::Fail(AccountProblem(i, "has no name to file an approval under"));
    }
    if (Blank(a.pharmacy_id)) return errs::Fail(AccountProblem(i, "belongs to no pharmacy"));
    if (a.password_hash.empty()) {
      return errs::Fail(AccountProblem(i, "has no password hash; there is no default one"));
    }
    if (!auth::ParsePINHash(a.password_hash)) {
      return errs::Fail(
          AccountProblem(i, "has no argon2id password hash; clear passwords are not accepted"));
    }
    if (registry->accounts_.contains(a.user_id)) {
      return errs::Fail(errs::Errorf("%w: two simulated accounts share the user id %q",
                                     kErrUnusableConfiguration, a.user_id));
    }
    registry->accounts_.emplace(a.user_id, a);
  }
  return registry;
}

errs::Result<Identity> SimulatedRegistry::Reauthenticate(const ctx::Context& c,
                                                         const Request& request) {
  if (auto err = c.Err()) return errs::Fail(err);
  const auto found = accounts_.find(textfold::TrimSpace(request.user_id));
  if (found == accounts_.end()) {
    ossl::Argon2Params params{19456, 2, 1};
    if (!accounts_.empty()) {
      if (auto stored = auth::ParsePINHash(accounts_.begin()->second.password_hash)) {
        params = stored->params;
      }
    }
    // Only evens out the time an unknown id takes; its outcome is moot.
    errs::Discard(auth::VerifyPIN(request.password, DummyHash(params)));
    return errs::Fail(apperr::Unauthenticated("auth.invalid_credentials"));
  }
  const SimulatedAccount& a = found->second;
  if (!auth::VerifyPIN(request.password, a.password_hash)) {
    return errs::Fail(apperr::Unauthenticated("auth.invalid_credentials"));
  }
  return Identity{.user_id = a.user_id,
                  .username = a.username,
                  .display_name = a.display_name,
                  .role = a.role,
                  .pharmacy_id = a.pharmacy_id,
                  .active = a.active};
}

errs::Result<std::vector<SimulatedAccount>> ParseSimulatedAccounts(std::string_view text) {
  auto unreadable = [](std::string_view why) {
    return errs::Errorf("%w: the simulated accounts are unreadable: %s", kErrUnusableConfiguration,
                        why);
  };
  jsonx::ReadOptions options;
  options.max_depth = 8;
  options.max_bytes = kMaxAccountsFileBytes;
  options.reject_invalid_utf8 = true;
  options.reject_lone_surrogates = true;
  auto doc = jsonx::Parse(text, options);
  if (!doc) return errs::Fail(unreadable(doc.error().Message()));
  if (!doc->is_array()) return errs::Fail(unreadable("not a JSON array"));
  std::vector<SimulatedAccount> out;
  for (const jsonx::Value& entry : doc->array()) {
    if (!entry.is_object()) return errs::Fail(unreadable("an entry is not an object"));
    SimulatedAccount a;
    for (const jsonx::Value::Member& m : entry.object()) {
      std::string* target = nullptr;
      if (m.name == "userId") target = &a.user_id;
      if (m.name == "username") target = &a.username;
      if (m.name == "displayName") target = &a.display_name;
      if (m.name == "role") target = &a.role;
      if (m.name == "pharmacyId") target = &a.pharmacy_id;
      if (m.name == "passwordHash") target = &a.password_hash;
      if (target != nullptr) {
        if (!m.value.is_string()) return errs::Fail(unreadable(m.name + " is not a string"));
        *target = m.value.text();
      } else if (m.name == "active") {
        if (!m.value.is_bool()) return errs::Fail(unreadable("active is not true or false"));
        a.active = m.value.bool_value();
      } else {
        return errs::Fail(unreadable(format::Sprintf("unknown member %q", m.name)));
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

errs::Result<std::vector<SimulatedAccount>> ReadSimulatedAccountsFile(std::string_view path) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errs::Fail(errs::Errorf("%w: the simulated accounts file %q cannot be opened",
                                   kErrUnusableConfiguration, path));
  }
  struct stat st {};
  std::string text;
  errs::Error problem;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = errs::Errorf("%w: the simulated accounts file %q is not a regular file",
                           kErrUnusableConfiguration, path);
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    problem = errs::Errorf(
        "%w: the simulated accounts file %q is open to group or others; "
        "allow its owner alone (chmod 600)",
        kErrUnusableConfiguration, path);
  } else if (static_cast<std::size_t>(st.st_size) > kMaxAccountsFileBytes) {
    problem = errs::Errorf("%w: the simulated accounts file %q is too large",
                           kErrUnusableConfiguration, path);
  } else {
    char buf[8192];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        problem = errs::Errorf("%w: the simulated accounts file %q cannot be read",
                               kErrUnusableConfiguration, path);
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMaxAccountsFileBytes) {
        problem = errs::Errorf("%w: the simulated accounts file %q is too large",
                               kErrUnusableConfiguration, path);
        break;
      }
    }
  }
  ::close(fd);
  if (problem) return errs::Fail(problem);
  return ParseSimulatedAccounts(text);
}

}  // namespace kalvento::integrations::release
