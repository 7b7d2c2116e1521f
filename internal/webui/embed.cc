/*
 * Builds the embedded tree and its "dist" sub-tree once each, on first use, and detects the
 * placeholder page.
 */
#include "internal/webui/embed.h"

#include "internal/webui/embed_table.h"

namespace kalvento::webui {

std::shared_ptr<const Tree> Embedded() {
  static const std::shared_ptr<const Tree> tree = Tree::FromStatic(generated::Files());
  return tree;
}

std::shared_ptr<const Tree> Bundle() {
  static const std::shared_ptr<const Tree> tree = Embedded()->Sub("dist");
  return tree;
}

bool IsPlaceholder(const Tree& embedded) {
  auto index = embedded.ReadFile("dist/index.html");
  // A failed read ends the test here, so index is dereferenced only when it holds text.
  return !index || index->find(kPlaceholderMarker) != std::string_view::npos;
}

bool IsPlaceholder() { return IsPlaceholder(*Embedded()); }

}  // namespace kalvento::webui
