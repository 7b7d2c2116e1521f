#pragma once

// The web application built into this program: the files of `dist/` as the
// build produced them (or the placeholder page of a build without the web
// application).

#include <memory>
#include <string_view>

#include "internal/webui/tree.h"

namespace kalvento::webui {

// Marks the page a build embeds when it carries no real web application.
inline constexpr std::string_view kPlaceholderMarker = "kalvento-webui-placeholder";

// The embedded tree with its top folder ("dist/index.html").
std::shared_ptr<const Tree> Embedded();
// The tree rooted inside "dist" ("index.html"), as the static handler serves it.
std::shared_ptr<const Tree> Bundle();

// Whether the embedded application is the placeholder: "dist/index.html"
// cannot be read, or its text holds kPlaceholderMarker.
bool IsPlaceholder();
// The same test on any tree with the top folder "dist".
bool IsPlaceholder(const Tree& embedded);

}  // namespace kalvento::webui
