#include "cmd/kalvento-server-native/command.h"

#include <array>

#include "internal/services/startup/commandword.h"

namespace kalvento::servernative {

errs::Result<void> RunCommand(std::span<const std::string> args, std::ostream& out,
                              const InstallFunc& install_config,
                              const InstallFunc& install_data_dir, const StartFunc& start) {
  KV_ASSIGN_OR_RETURN(const bool answered, app::startup::AnswerVersion(args, out));
  if (answered) return {};
  static constexpr std::array<std::string_view, 2> kKnown{kInstallConfigWord, kInstallDataDirWord};
  KV_TRY(app::startup::CheckCommandWord(args, kKnown));
  const std::string word = app::startup::FirstWord(args);
  const InstallFunc* install = nullptr;
  if (word == kInstallDataDirWord) install = &install_data_dir;
  if (word == kInstallConfigWord) install = &install_config;
  if (install == nullptr) return start();
  KV_ASSIGN_OR_RETURN(const std::string path, (*install)("server"));
  out << path << '\n';
  out.flush();
  if (!out) return errs::Fail(errs::New("kalvento: the path could not be written"));
  return {};
}

}  // namespace kalvento::servernative
