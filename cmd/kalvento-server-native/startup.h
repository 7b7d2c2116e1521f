#pragma once

// Which server this start runs. The development start (scripts/run, the
// browser tests) configures its server in the environment: a database
// connection or a listen address, with a master key file and no
// installation; it runs the headless development server. Every other start
// is the server edition's own: the installed configuration, its
// continuation and its window.

#include "app/logging/startup_notice.h"
#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::servernative {

// The development server is asked for when the environment sets (not
// blank) KALVENTO_DB_DSN or KALVENTO_LISTEN_ADDRESS, sets neither
// KALVENTO_BOOTSTRAP_DIR nor KALVENTO_RUNTIME_PROFILE, does not declare
// KALVENTO_KEY_PROVIDER=os, and the current user has no installed server
// manifest.
bool DevelopmentServerRequested(const config::Lookup& env, bool manifest_installed);

// Whether the current user's server manifest exists (in any form: a file
// that is not what it should be is the installation's to report).
bool ServerManifestInstalled(const config::Lookup& env);

// The start for no command word: the development server or the server
// edition's start. The edition's start shows its window with the web view
// when the program is built with it and a display can be opened; otherwise
// the headless shell stands in.
errs::Result<void> StartProgram(const config::Lookup& env);

// The failure notice's hook: with the window built in, a dialog when
// standard error is no terminal and a display exists; else nothing beyond
// standard error.
app::logging::NoticeHook ProgramNoticeHook();

}  // namespace kalvento::servernative
