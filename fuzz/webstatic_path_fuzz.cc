// Request paths of the web application's file handler: the cleaned name is
// always a tree name or the root, never climbs out with "..", and the 404
// answer's clipped path stays short and valid text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/webstatic/clip_path.h"
#include "internal/httpapi/webstatic/static.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/webui/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string path(reinterpret_cast<const char*>(data), size);

  const std::string name = httpapi::webstatic::RequestName(path);
  KV_FUZZ_CHECK(name.empty() || webui::Tree::ValidName(name), path + " :: " + name);
  KV_FUZZ_CHECK(httpapi::webstatic::RequestName(name) == name, path + " :: not stable");

  const std::string clipped = httpapi::webstatic::ClipPath(path);
  KV_FUZZ_CHECK(clipped.size() <= 123, path);
  for (unsigned char c : clipped) KV_FUZZ_CHECK(c >= 0x20 && c != 0x7f, path);
  if (utf8::Valid(path)) KV_FUZZ_CHECK(utf8::Valid(clipped), path);
  return 0;
}
