/*
 * Pairs loose arguments into attributes in one pass, each step consuming one argument or two.
 */
#include "internal/platform/logx/arg.h"

namespace kalvento::logx {

std::vector<Attr> ArgsToAttrs(std::span<const Arg> args) {
  std::vector<Attr> attrs;
  attrs.reserve(args.size());
  for (std::size_t i = 0; i < args.size();) {
    const Arg& a = args[i];
    if (a.is_attr()) {
      attrs.push_back(a.attr());
      i += 1;
    } else if (a.is_text() && i + 1 < args.size()) {
      // The value is taken whatever its kind: "a", "b", "c" gives a=b, then "c" under kBadKey.
      const Arg& v = args[i + 1];
      attrs.push_back(
          Attr{a.value().String(), v.is_attr() ? TextValue(v.attr().String()) : v.value()});
      i += 2;
    } else {
      attrs.push_back(Attr{std::string(kBadKey), a.value()});
      i += 1;
    }
  }
  return attrs;
}

}  // namespace kalvento::logx
