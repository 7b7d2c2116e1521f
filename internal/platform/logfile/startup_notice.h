#pragma once

// The notice of a failed start: the user must learn why, in German and in
// English, whether the program runs in a terminal or not.

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::logfile {

using NoticeHook = std::function<void(const std::string& text)>;

// "Kalvento konnte nicht gestartet werden.\nKalvento could not be
// started.\n\n" and the error's text.
std::string StartupFailureText(const errs::Error& err);

// Writes the notice and a line feed to out (when given) and hands it to the
// hook (when given); nothing without an error.
void ReportStartupFailure(std::ostream* out, const NoticeHook& hook, const errs::Error& err);

// Whether the file is a terminal: a character device other than the null
// device. False without a file or when it cannot be inspected.
bool ConsoleAttached(std::FILE* file);

// The notice hook without a window toolkit: the notice on standard error
// is all the user gets, so the hook does nothing. (A program built with its
// window shows the notice in the window toolkit's dialog instead.)
NoticeHook PlatformNoticeHook();

}  // namespace kalvento::logfile
