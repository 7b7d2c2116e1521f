/*
 * Turns the path in the release accounts setting into the list of accounts that may approve a
 * release. The path is trimmed, the file is read through ReadPrivateFile with a size limit, and
 * its text is parsed; a step that fails ends the read with an error that begins with the setting's
 * name.
 */
#include "internal/integrations/release/accounts_file.h"

#include <string>

#include "internal/kernel/config/small_file.h"
#include "internal/platform/jsonx/error.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::release {

errs::Error JsonPositionOf(const errs::Error& err) {
  const jsonx::DecodeError* fault = jsonx::AsDecodeError(err);
  if (fault == nullptr) return err;
  const jsonx::ErrorKind kind = fault->kind();
  if (kind == jsonx::ErrorKind::kSyntax || kind == jsonx::ErrorKind::kTrailingData) {
    return errs::Errorf("invalid JSON at byte %d", fault->offset());
  }
  if (kind == jsonx::ErrorKind::kTypeMismatch) {
    return errs::Errorf("field %q at byte %d is not a %s", fault->field(), fault->offset(),
                        fault->expected());
  }
  // Kinds without a wording of their own here, such as an unknown field, keep their message.
  return err;
}

errs::Result<std::vector<SimulatedAccount>> ReadReleaseAccounts(std::string_view path) {
  const std::string_view trimmed = textfold::TrimSpace(path);
  // A blank path succeeds with no accounts, whereas a file holding [] or null fails further down.
  if (trimmed.empty()) return std::vector<SimulatedAccount>();
  auto text = config::ReadPrivateFile(std::string(trimmed), kMaxAccountsFileBytes);
  if (!text) {
    return errs::Fail(
        errs::Errorf("%s: cannot be read: %w", kReleaseAccountsSetting, text.error()));
  }
  auto accounts = ParseSimulatedAccounts(*text);
  if (!accounts) {
    return errs::Fail(errs::Errorf("%s: not a list of pharmacists this server can read: %w",
                                   kReleaseAccountsSetting, JsonPositionOf(accounts.error())));
  }
  if (accounts->empty()) {
    return errs::Fail(
        errs::Errorf("%s: names no pharmacist; remove the setting to leave the release closed",
                     kReleaseAccountsSetting));
  }
  return accounts;
}

}  // namespace kalvento::integrations::release
