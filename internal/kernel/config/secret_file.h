#pragma once

// Secrets of the start-up settings are never given in the environment
// itself, only as the name of a file that holds them.

#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::config {

// The file's content without surrounding blanks; nothing for a path of
// blanks.
// An unreadable file is "<variable>: cannot be read: <cause>", an empty one
// (or one of blanks only) "<variable>: the file is empty". The bytes read
// are wiped on every way out.
errs::Result<ossl::SecretBytes> ReadSecretFile(std::string_view path, std::string_view variable);

}  // namespace kalvento::config
