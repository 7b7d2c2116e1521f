#pragma once

// The notice of a failed start, as the programs call it; it is the
// platform's (internal/platform/logfile/startup_notice.h).

#include "internal/platform/logfile/startup_notice.h"

namespace kalvento::app::logging {

using logfile::ConsoleAttached;
using logfile::NoticeHook;
using logfile::PlatformNoticeHook;
using logfile::ReportStartupFailure;
using logfile::StartupFailureText;

}  // namespace kalvento::app::logging
