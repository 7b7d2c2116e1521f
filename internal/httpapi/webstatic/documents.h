#pragma once

// The documents the static handler serves in place of index.html: the asset
// stamp, asset links stamped with it, and the reduced sign-in document.

#include <string>
#include <string_view>

#include "internal/webui/tree.h"

namespace kalvento::httpapi::webstatic {

// 12 lower-case hex digits of the SHA-256 over one line per ".js" or ".css"
// file of the tree (walk order): "<path>:<sha-256 hex of the bytes>\n".
std::string AssetStamp(const webui::Tree& tree);

// The document with every double-quoted local src/href of a script or
// stylesheet that has no content hash in its name given "?v=<stamp>". An
// empty stamp changes nothing.
std::string WithStampedAssets(std::string_view document, std::string_view stamp);

// The sign-in document: a fixed head, the index document's local scripts and
// stylesheets and its theme-colour and colour-scheme metas, and an empty
// mount element. Inline scripts, icons and preload hints are left out.
std::string LoginDocument(std::string_view index);

}  // namespace kalvento::httpapi::webstatic
