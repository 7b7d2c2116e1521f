/*
 * Turns the kind of a drawing operation into its word; a number outside the enumeration falls past
 * the switch and reads like kUnset.
 */
#include "devices/printer/paint.h"

namespace kalvento::devices::printer {

std::string_view PaintKindName(PaintKind kind) {
  switch (kind) {
    case PaintKind::kUnset:
      return "unset";
    case PaintKind::kText:
      return "text";
    case PaintKind::kRect:
      return "rect";
    case PaintKind::kPath:
      return "path";
    case PaintKind::kBitmap:
      return "bitmap";
  }
  return "unset";
}

}  // namespace kalvento::devices::printer
