// Formats the build must refuse, one per FAULT_* macro; without one, the
// correct forms of the same calls, which must compile.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento {

// The preprocessor keeps one branch per build, so some parameters go unused. The attributes keep
// warnings about that from becoming the reason a case fails to build.
std::string Use([[maybe_unused]] int count, [[maybe_unused]] const std::string& name,
                [[maybe_unused]] const errs::Error& cause,
                [[maybe_unused]] const std::string& user) {
  std::string out;
#if defined(FAULT_UNKNOWN_VERB)
  out = format::Sprintf("%y orders", count);
#elif defined(FAULT_TOO_FEW)
  out = format::Sprintf("%d orders for %s", count);
#elif defined(FAULT_TOO_MANY)
  out = format::Sprintf("%d orders", count, name);
#elif defined(FAULT_D_OF_STRING)
  // The argument count is right here, so only the type of name can be refused.
  out = format::Sprintf("%d orders", name);
#elif defined(FAULT_S_OF_INT)
  out = format::Sprintf("%s orders", count);
#elif defined(FAULT_WRAP_OF_TEXT)
  out = errs::Errorf("orders: %w", name).Message();
#elif defined(FAULT_NO_VERB)
  out = format::Sprintf("%d%", count);
#elif defined(FAULT_BAD_INDEX)
  // Index 2 points past the single argument.
  out = format::Sprintf("%[2]d", count);
#elif defined(FAULT_STAR_OF_TEXT)
  // The star takes its width from the next argument, which here is a string.
  out = format::Sprintf("%*d", name, count);
#elif defined(FAULT_RUNTIME_FORMAT)
  // user is known only at run time, so its verbs cannot be checked while compiling.
  out = format::Sprintf(user, count);
#else
  // "%%" consumes no argument, leaving three verbs for three arguments.
  out = format::Sprintf("%d orders for %s (%q, 100%%)", count, name, name);
  out += format::Sprintf("%-*d|%.*f|%[1]*[2]d", 4, count, 2, 1.5);
  // The stars take 4 as width and 2 as precision; the indexes then reuse arguments 1 and 2. A
  // count of 7 gives "7   |1.50|   7".
  out += format::Sprintf("%v %x %t %T %c %U", cause, name, true, name, 'a', count);
  out += format::Sprintf("%s %d %v %s %x", std::chrono::seconds(3), std::chrono::seconds(3),
                         std::vector<int>{1, 2}, std::vector<char>{'a'}, std::vector<int>{15});
  out += format::Sprintf("%e %g %#v %+q", 1.5, 2.5f, nullptr, name);
  out += errs::Errorf("orders: %w (%s)", cause, name).Message();
  // A constexpr view is still a compile-time constant, so a named format passes the check.
  static constexpr std::string_view kLine = "%d orders";
  out += format::Sprintf(kLine, count);
  out += format::SprintfRuntime(user, count);
  out += errs::ErrorfRuntime(user, cause).Message();
#endif
  return out;
}

}  // namespace kalvento
