/*
 * Runs ContentTypeOf over a table of paths, covering listed extensions and the different ways a
 * path ends up with the fallback type.
 */
#include "webbundle/content_types.h"

#include <gtest/gtest.h>

namespace kalvento::webbundle {
namespace {

TEST(ContentTypeOfTest, LooksUpTheLastElementsExtension) {
  struct Case {
    const char* name;
    std::string_view file;
    std::string_view want;
  };
  // "assets/name." yields the extension ".", which isn't empty, so it falls back through the table
  // miss; "LICENSE" falls back earlier, on the empty extension.
  const Case cases[] = {
      {"html", "index.html", "text/html; charset=utf-8"},
      {"upper-case extension", "assets/app.JS", "text/javascript; charset=utf-8"},
      {"module script", "assets/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"last dot counts", "assets/app.min.css", "text/css; charset=utf-8"},
      {"font", "fonts/jost.woff2", "font/woff2"},
      {"not in the table", "fonts/jost.woff", "application/octet-stream"},
      {"no extension", "LICENSE", "application/octet-stream"},
      {"dot only in a directory", "assets.v2/logo", "application/octet-stream"},
      {"bare dot", "assets/name.", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    // Names the failing row, as the rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContentTypeOf(c.file), c.want);
  }
}

}  // namespace
}  // namespace kalvento::webbundle
