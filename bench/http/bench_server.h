#pragma once

// The served side of the HTTP benchmark: our server answering GET /ping
// with 1 KiB over TLS 1.3, until SIGTERM or SIGINT.

#include <string>

namespace kalvento::bench::http {

// The body both servers answer /ping with.
std::string PingBody();

// Serves on 127.0.0.1:port with the PEM files given (and the default number
// of handler threads for 0); returns the exit code.
int ServeOurs(int port, const std::string& cert_file, const std::string& key_file,
              int handler_threads);

}  // namespace kalvento::bench::http
