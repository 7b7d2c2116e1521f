#pragma once

// The command words of the programs: a version word prints the build and
// ends, the install words prepare the installation, and no word (or the
// process serial number the system passes to an application started from
// its file manager) starts the program.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::app::startup {

// The first word with surrounding white space removed; empty without one.
std::string FirstWord(std::span<const std::string> args);

// Whether the word is one of "--version", "-version", "version", "-v".
bool IsVersionWord(std::string_view word);

// Prints "Kalvento <version> (gebaut <build date>)\n" when the first word
// is a version word; a failed write is the error.
errs::Result<bool> AnswerVersion(std::span<const std::string> args, std::ostream& out);

// Nothing for no word, an empty word, a "-psn_" word or a known word;
// otherwise the German refusal naming the known words.
errs::Result<void> CheckCommandWord(std::span<const std::string> args,
                                    std::span<const std::string_view> known);

// The `install-config` step: the current-user installation of "desktop" or
// "server" (user_install.h); its manifest's path.
errs::Result<std::string> InstallConfig(std::string_view deployment);

}  // namespace kalvento::app::startup
