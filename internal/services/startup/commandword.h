#pragma once

// The command words of the programs: a version word prints the build and
// ends, the install words prepare the installation, and no word (or the
// process serial number the system passes to an application started from
// its file manager) starts the program.

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::app::startup {

// The words both programs know besides the version words.
inline constexpr std::string_view kInstallConfigWord = "install-config";
inline constexpr std::string_view kInstallDataDirWord = "install-datadir";

// (deployment) → the prepared path.
using InstallFunc = std::function<errs::Result<std::string>(std::string_view deployment)>;
using StartFunc = std::function<errs::Result<void>()>;

// The first word with surrounding white space removed; empty without one.
std::string FirstWord(std::span<const std::string> args);

// Whether the word is one of "--version", "-version", "version", "-v".
bool IsVersionWord(std::string_view word);

// Prints "Kalvento <version> (gebaut <build date>)\n" when the first word
// is a version word; a failed write is the error.
errs::Result<bool> AnswerVersion(std::span<const std::string> args, std::ostream& out);

// Whether the word is one of "--help", "-help", "help", "-h".
bool IsHelpWord(std::string_view word);

// The usage text of the program of a deployment: what it does without a
// word and every word it knows.
std::string UsageText(std::string_view deployment);

// Prints the usage text when the first word is a help word; a failed write
// is the error.
errs::Result<bool> AnswerHelp(std::span<const std::string> args, std::ostream& out,
                              std::string_view deployment);

// Nothing for no word, an empty word, a "-psn_" word or a known word;
// otherwise the German refusal naming the known words.
errs::Result<void> CheckCommandWord(std::span<const std::string> args,
                                    std::span<const std::string_view> known);

// Answers one command line of the program of a deployment ("server" or
// "desktop"): a version word prints the version; a help word the usage
// text; an install word runs its
// function with the deployment and prints the path on one line; no word
// starts the program; any other word is refused naming the install words.
errs::Result<void> RunCommandWords(std::span<const std::string> args, std::ostream& out,
                                   std::string_view deployment, const InstallFunc& install_config,
                                   const InstallFunc& install_data_dir, const StartFunc& start);

// The `install-config` step: the current-user installation of "desktop" or
// "server" (user_install.h); its manifest's path.
errs::Result<std::string> InstallConfig(std::string_view deployment);

}  // namespace kalvento::app::startup
