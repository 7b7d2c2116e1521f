// The server edition's entry point: one command word, or the server.
//
// With no word the start depends on the environment (StartProgram): when it
// configures the development server (KALVENTO_DB_DSN or
// KALVENTO_LISTEN_ADDRESS set, no KALVENTO_BOOTSTRAP_DIR, no
// KALVENTO_RUNTIME_PROFILE, no KALVENTO_KEY_PROVIDER=os, and no installed
// server manifest of the current user) the headless development server runs,
// as scripts/run and the browser tests start it; otherwise the server
// edition's own start runs its installed configuration.

#include "cmd/kalvento-server-native/entry.h"

int main(int argc, char** argv) { return kalvento::servernative::Main(argc, argv); }
