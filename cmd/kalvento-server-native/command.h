#pragma once

// The server program's dispatcher of command words: the version words, the
// two install words, and the start of the server for no word.

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::servernative {

// The words this program knows besides the version words.
inline constexpr std::string_view kInstallConfigWord = "install-config";
inline constexpr std::string_view kInstallDataDirWord = "install-datadir";

// (deployment) → the prepared path.
using InstallFunc = std::function<errs::Result<std::string>(std::string_view deployment)>;
using StartFunc = std::function<errs::Result<void>()>;

// Answers one command line; the install functions get the deployment
// "server" and their path is printed on one line.
errs::Result<void> RunCommand(std::span<const std::string> args, std::ostream& out,
                              const InstallFunc& install_config,
                              const InstallFunc& install_data_dir, const StartFunc& start);

}  // namespace kalvento::servernative
