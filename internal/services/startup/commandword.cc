/*
 * Turns the first command-line word into one action. RunCommandWords tries the version answer,
 * then the help answer, then checks the word against the install words, and only after that runs
 * an installer or the start function. The answering functions return true once they have printed,
 * so false means "not mine, go on" and an error ends the run. Words after the first are not looked
 * at. Output goes to the caller's stream and is flushed and checked before success is reported.
 */
#include "internal/services/startup/commandword.h"

#include <array>

#include "internal/kernel/version/version.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::startup {

namespace {

constexpr std::string_view kCommandBlanks = " \t\n\r\v\f";

// The result is a view into the argument, so it must not outlive it. For " help\n" first is 1 and
// last is 4, which gives substr(1, 4), "help".
std::string_view TrimCommandWord(std::string_view s) {
  const auto first = s.find_first_not_of(kCommandBlanks);
  // A word of blanks alone ends here; past this line a non-blank character exists, so the search
  // from the end cannot fail.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kCommandBlanks);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string FirstWord(std::span<const std::string> args) {
  // front() on an empty span is undefined, so this test has to come first.
  if (args.empty()) return {};
  return std::string(TrimCommandWord(args.front()));
}

bool IsVersionWord(std::string_view word) {
  return word == "--version" || word == "-version" || word == "version" || word == "-v";
}

errs::Result<bool> AnswerVersion(std::span<const std::string> args, std::ostream& out) {
  // False is not a failure: it tells RunCommandWords to try the next meaning of the word. The
  // comparison is exact, so "--Version" is not a version word.
  if (args.empty() || !IsVersionWord(FirstWord(args))) return false;
  const version::Info info = version::Current();
  out << "Kalvento " << info.version << " (gebaut " << info.build_date << ")\n";
  // A buffered stream may notice a failed write only when it is flushed, so the state is tested
  // after this call.
  out.flush();
  if (!out) return errs::Fail(errs::New("app: the version could not be written"));
  return true;
}

bool IsHelpWord(std::string_view word) {
  return word == "--help" || word == "-help" || word == "help" || word == "-h";
}

std::string UsageText(std::string_view deployment) {
  // Any deployment other than "server" gets the desktop text; this function refuses nothing.
  const bool server = deployment == "server";
  const std::string program = server ? "kalvento-server-native" : "kalvento-desktop-native";
  std::string text = "Aufruf: " + program + " [BEFEHL]\n\n";
  text += server ? "Ohne Befehl öffnet Kalvento Server sein Fenster: die Einrichtung, danach die "
                   "Serververwaltung.\n"
                 : "Ohne Befehl öffnet der Kalvento-Arbeitsplatz sein Fenster: die Kopplung mit "
                   "dem Server, danach die Arbeitsoberfläche.\n";
  text +=
      "\nBefehle:\n"
      "  install-config    legt die Installation dieses Benutzers an und nennt ihre Datei\n"
      "  install-datadir   bereitet das Datenverzeichnis vor und nennt es\n"
      "  --version         nennt die Version und das Erstellungsdatum\n"
      "  --help            zeigt diese Hilfe\n";
  return text;
}

errs::Result<bool> AnswerHelp(std::span<const std::string> args, std::ostream& out,
                              std::string_view deployment) {
  if (args.empty() || !IsHelpWord(FirstWord(args))) return false;
  out << UsageText(deployment);
  out.flush();
  if (!out) return errs::Fail(errs::New("app: the usage could not be written"));
  return true;
}

errs::Result<void> CheckCommandWord(std::span<const std::string> args,
                                    std::span<const std::string_view> known) {
  if (args.empty()) return {};
  const std::string word = FirstWord(args);
  // An argument such as "  " trims to nothing and counts as no word. The "-psn_" test is a prefix
  // match because a number follows it.
  if (word.empty() || word.starts_with("-psn_")) return {};
  // Collected during the search but used only in the refusal, where it reads "install-config,
  // install-datadir".
  std::string names;
  for (std::string_view k : known) {
    if (k == word) return {};
    if (!names.empty()) names += ", ";
    names += k;
  }
  return errs::Fail(errs::Errorf("kalvento: unbekannter Befehl %q — bekannt sind %s", word, names));
}

errs::Result<void> RunCommandWords(std::span<const std::string> args, std::ostream& out,
                                   std::string_view deployment, const InstallFunc& install_config,
                                   const InstallFunc& install_data_dir, const StartFunc& start) {
  KV_ASSIGN_OR_RETURN(const bool answered, AnswerVersion(args, out));
  if (answered) return {};
  KV_ASSIGN_OR_RETURN(const bool helped, AnswerHelp(args, out, deployment));
  if (helped) return {};
  // Keep this list in step with the comparisons below: a word listed here without a branch there
  // would pass the check and start the program.
  static constexpr std::array<std::string_view, 2> kKnown{kInstallConfigWord, kInstallDataDirWord};
  KV_TRY(CheckCommandWord(args, kKnown));
  const std::string word = FirstWord(args);
  // Points at the caller's function instead of copying it; null stands for "no install word".
  const InstallFunc* install = nullptr;
  if (word == kInstallDataDirWord) install = &install_data_dir;
  if (word == kInstallConfigWord) install = &install_config;
  // Unknown words were refused above, so only a missing word, a blank one or a "-psn_" word gets
  // here.
  if (install == nullptr) return start();
  // A failed installation returns here, so a path is printed only for a finished one.
  KV_ASSIGN_OR_RETURN(const std::string path, (*install)(deployment));
  out << path << '\n';
  out.flush();
  if (!out) return errs::Fail(errs::New("kalvento: the path could not be written"));
  return {};
}

errs::Result<std::string> InstallConfig(std::string_view deployment) {
  // Checked before the installer is called, so an unknown name changes nothing on disk.
  if (deployment != "desktop" && deployment != "server") {
    return errs::Fail(errs::Errorf("app: unknown deployment %q", deployment));
  }
  return InstallNativeUserConfig(deployment);
}

}  // namespace kalvento::app::startup
