/*
 * Expands a printf-style format against a span of type-erased arguments into text, together with
 * the positions of the error arguments that %w consumed. FormatWrapping creates a Printer for one
 * call, and Run scans the format left to right, rebuilding the flags for each directive. PrintArg
 * then dispatches on the argument's kind to a Print method, which picks a Fmt primitive by verb,
 * and the primitives append to one shared buffer, usually through Pad. The flags are shared too,
 * so a primitive that changes one puts it back: the next element of a list prints under the same
 * flags. Mismatches become "%!" reports in the text, not error results.
 */
#include "internal/platform/format/format.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/format/conv.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::format {

// The default member initializers run first, so the assignment works on a fully formed object.
Arg::Arg(const Arg& other) { *this = other; }

// A memberwise copy would leave s_ viewing the source's owned_ and dangling once the source is
// gone. Because copying is declared, Arg has no implicit move, so growing or returning a vector of
// Arg also comes through here. Copying list_ repeats this for each nested element.
Arg& Arg::operator=(const Arg& other) {
  if (this == &other) return *this;
  kind_ = other.kind_;
  type_ = other.type_;
  i_ = other.i_;
  u_ = other.u_;
  f_ = other.f_;
  float32_ = other.float32_;
  nil_ = other.nil_;
  bytes_ = other.bytes_;
  owns_text_ = other.owns_text_;
  owned_ = other.owned_;
  // An owned text must be viewed in this copy, not in the original.
  s_ = owns_text_ ? std::string_view(owned_) : other.s_;
  list_ = other.list_;
  return *this;
}

namespace {

// An absent error or a null pointer: printed as a word, never as a value.
bool IsAbsent(const Arg& arg) {
  return arg.is_nil() && (arg.kind() == Arg::Kind::kError || arg.kind() == Arg::Kind::kPointer);
}

// Meant to be called after IsAbsent: a kind other than kError gets the pointer word.
std::string_view AbsentText(const Arg& arg) {
  return arg.kind() == Arg::Kind::kError ? "<none>" : "<null>";
}

// Index 16 holds the letter of the "0x" prefix, so one table gives both digits and prefix the same
// case.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
// Widths, precisions and argument numbers beyond this are treated as bad.
constexpr int kMaxNumber = 1000000;

// Takes 64 bits so that an argument can be checked before it is narrowed to int.
bool TooLarge(std::int64_t x) { return x > kMaxNumber || x < -kMaxNumber; }

// State of one directive. When a value is printed, wid and prec are zero or positive, and zero
// when absent, which is why FmtInteger can add them to its buffer size without looking at the
// present flags.
struct Flags {
  bool wid_present = false;
  bool prec_present = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // %+v and %#v: the flags are moved here so that they do not act as sign or
  // alternate-form flags on the value.
  bool plus_v = false;
  bool sharp_v = false;
  int wid = 0;
  int prec = 0;
};

struct Number {
  int value = 0;
  bool ok = false;
  std::size_t next = 0;
};

// Decimal digits at format[start..end).
Number ParseNumber(std::string_view format, std::size_t start) {
  // With no digit at start, ok stays false and next stays at start, so the caller goes on from the
  // same character. For "12d" the result is value 12 with next at the 'd'.
  Number n{0, false, start};
  if (start >= format.size()) {
    n.next = format.size();
    return n;
  }
  for (; n.next < format.size() && format[n.next] >= '0' && format[n.next] <= '9'; ++n.next) {
    // The test runs before the next digit is added, so the value can reach 10000009 at most and
    // the int cannot overflow. Giving up moves next to the end of the format, so an oversized
    // width or precision ends in "%!(NOVERB)".
    if (TooLarge(n.value)) return {0, false, format.size()};
    n.value = n.value * 10 + (format[n.next] - '0');
    n.ok = true;
  }
  return n;
}

class Printer {
 public:
  explicit Printer(std::span<const Arg> args) : args_(args) {}

  Formatted Run(std::string_view format);

 private:
  // Padding and the primitive forms.
  void WritePadding(int n);
  void Pad(std::string_view s);
  std::string_view Truncate(std::string_view s) const;
  // Precision cuts first and width pads the result: %5.2s of "abc" gives three spaces and "ab".
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtSx(std::string_view s, std::string_view digits);
  void FmtQ(std::string_view s);
  void FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb,
                  std::string_view digits);
  void FmtUnicode(std::uint64_t u);
  void FmtC(std::uint64_t c);
  void FmtQc(std::uint64_t c);
  void FmtFloat(double v, int size, char verb, int prec);

  // One argument under one verb.
  void PrintArg(const Arg& arg, char32_t verb, int depth);
  void PrintInteger(const Arg& arg, std::uint64_t v, bool is_signed, char32_t verb);
  void PrintFloat(const Arg& arg, char32_t verb);
  void PrintString(const Arg& arg, std::string_view s, char32_t verb);
  void PrintError(const Arg& arg, char32_t verb);
  void PrintDuration(const Arg& arg, char32_t verb);
  void PrintList(const Arg& arg, char32_t verb, int depth);
  void BadVerb(const Arg& arg, char32_t verb);

  // Format parsing.
  struct ArgIndex {
    std::size_t arg_num;
    std::size_t next;
    bool found;
  };
  ArgIndex ArgNumber(std::size_t arg_num, std::string_view format, std::size_t i);
  struct IntArg {
    int value = 0;
    bool ok = false;
    std::size_t next_arg = 0;
  };
  IntArg IntFromArg(std::size_t arg_num) const;

  // A view only: the caller's arguments must outlive the Printer.
  std::span<const Arg> args_;
  std::string buf_;
  Flags f_;
  // Follows format order and may repeat a position, as "%[1]w %[1]w" does.
  std::vector<std::size_t> wrapped_;
  // Set while BadVerb prints the offending value; errors then print raw and durations as a plain
  // count.
  bool erroring_ = false;
  // Set by a '[' in index position, even a malformed one, and turns off the report of extra
  // arguments.
  bool reordered_ = false;
  // Reset for each directive; once false, the verb is reported as BADINDEX and takes no argument.
  bool good_arg_num_ = true;
};

void Printer::WritePadding(int n) {
  if (n <= 0) return;
  // Left alignment overrides the zero flag, since zeros after a number would change its value.
  buf_.append(static_cast<std::size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!f_.wid_present || f_.wid == 0) {
    buf_ += s;
    return;
  }
  // Width counts characters, not bytes, so UTF-8 text lines up. A negative result is ignored by
  // WritePadding.
  const int width = f_.wid - static_cast<int>(utf8::RuneCount(s));
  if (!f_.minus) {
    WritePadding(width);
    buf_ += s;
  } else {
    buf_ += s;
    WritePadding(width);
  }
}

// Precision counts characters and the cut falls between them. For "héllo" with precision 2, i
// moves to 1 and then 3, and the first three bytes, "hé", are returned as a view into s.
std::string_view Printer::Truncate(std::string_view s) const {
  if (!f_.prec_present) return s;
  int n = f_.prec;
  std::size_t i = 0;
  while (i < s.size()) {
    if (--n < 0) return s.substr(0, i);
    i += utf8::DecodeRune(s.substr(i)).size;
  }
  return s;
}

void Printer::FmtSx(std::string_view s, std::string_view digits) {
  std::size_t length = s.size();
  // Here precision limits input bytes, unlike in Truncate, where it limits characters.
  if (f_.prec_present && static_cast<std::size_t>(f_.prec) < length) length = f_.prec;
  // Width of the whole encoding, prefixes and separators included.
  int width = static_cast<int>(2 * length);
  if (width > 0) {
    // For three bytes under "% #x" the width is 6, doubled to 12 for a prefix on each byte, plus 2
    // separators: 14, the length of "0x61 0x62 0x63". Without the space flag there is one prefix
    // for the whole text, giving 8.
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += static_cast<int>(length) - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Empty input prints the padding alone, with no "0x".
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf_ += '0';
    buf_ += digits[16];
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_ += ' ';
      if (f_.sharp) {
        buf_ += '0';
        buf_ += digits[16];
      }
    }
    // A plain char may be signed, and a byte above 0x7F would then give a negative index.
    const auto c = static_cast<unsigned char>(s[i]);
    buf_ += digits[c >> 4];
    buf_ += digits[c & 0xF];
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

// The text is cut before quoting, so quotes and escapes do not count toward the precision. Under
// %#v Run has already moved the sharp flag away, so that form is double-quoted and only %#q tries
// backquotes.
void Printer::FmtQ(std::string_view s) {
  s = Truncate(s);
  if (f_.sharp && CanBackquote(s)) {
    std::string raw;
    raw.reserve(s.size() + 2);
    raw += '`';
    raw += s;
    raw += '`';
    Pad(raw);
    return;
  }
  std::string quoted;
  AppendQuoted(quoted, s, f_.plus);
  Pad(quoted);
}

void Printer::FmtInteger(std::uint64_t u, int base, bool is_signed, char32_t verb,
                         std::string_view digits) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  // Negating in unsigned arithmetic also handles the smallest int64, whose magnitude, 2^63, has no
  // signed form.
  if (negative) u = 0 - u;

  // Sign, "0x" and 64 binary digits fit in 68 bytes besides width and precision.
  std::string buf(static_cast<std::size_t>(68 + f_.wid + f_.prec), '\0');

  // Leading zeros come from a precision (%.3d) or from the zero flag with a
  // width (%03d); with both, the zero flag is ignored.
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // A zero value with precision 0 prints nothing but the padding.
    if (prec == 0 && u == 0) {
      const bool old_zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old_zero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.wid_present) {
    // Zeros are produced as digits so that the sign lands in front of them: %05d of -42 sets prec
    // to 5, then 4, builds "0042" and ends as "-0042". Only the sign is deducted; a "0x" comes on
    // top, so %#06x of 255 is "0x0000ff".
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  // The buffer is filled from its end, and i is the position of the first character written so
  // far.
  std::size_t i = buf.size();
  const auto ubase = static_cast<std::uint64_t>(base);
  while (u >= ubase) {
    buf[--i] = digits[u % ubase];
    u /= ubase;
  }
  // The last digit is written outside the loop, so zero still yields "0".
  buf[--i] = digits[u];
  while (i > 0 && prec > static_cast<int>(buf.size() - i)) buf[--i] = '0';

  if (f_.sharp) {
    switch (base) {
      case 2:
        buf[--i] = 'b';
        buf[--i] = '0';
        break;
      case 8:
        // A leading zero, including one from the precision, already serves as the octal prefix.
        if (buf[i] != '0') buf[--i] = '0';
        break;
      case 16:
        buf[--i] = digits[16];
        buf[--i] = '0';
        break;
      default:
        break;
    }
  }
  if (verb == 'O') {
    buf[--i] = 'o';
    buf[--i] = '0';
  }
  if (negative) {
    buf[--i] = '-';
  } else if (f_.plus) {
    buf[--i] = '+';
  } else if (f_.space) {
    buf[--i] = ' ';
  }

  // Zero padding was done above as precision, or is ignored.
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(std::string_view(buf).substr(i));
  // Without this, %03d over the list 1, 2 would zero-pad only the first element.
  f_.zero = old_zero;
}

void Printer::FmtUnicode(std::uint64_t u) {
  int prec = 4;
  // A precision can only raise the minimum of four digits. 0xE9 yields two hex digits, prec drops
  // to 2, and two zeros make "U+00E9".
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string hex;
  std::uint64_t rest = u;
  do {
    hex.insert(hex.begin(), kUpperDigits[rest & 0xF]);
    rest >>= 4;
    --prec;
  } while (rest != 0);
  std::string out = "U+";
  if (prec > 0) out.append(static_cast<std::size_t>(prec), '0');
  out += hex;
  // %#U adds the character itself when it is printable.
  if (f_.sharp && u <= utf8::kMaxRune && utf8::IsPrint(static_cast<char32_t>(u))) {
    out += " '";
    utf8::AppendRune(out, static_cast<char32_t>(u));
    out += '\'';
  }
  const bool old_zero = f_.zero;
  f_.zero = false;
  Pad(out);
  f_.zero = old_zero;
}

void Printer::FmtC(std::uint64_t c) {
  std::string out;
  // The range is tested on all 64 bits before narrowing; a large value could otherwise wrap into a
  // valid character. Negative integers arrive as huge unsigned values and so become the error
  // rune.
  utf8::AppendRune(out, c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c));
  Pad(out);
}

void Printer::FmtQc(std::uint64_t c) {
  std::string out;
  AppendQuotedRune(out, c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c), f_.plus);
  Pad(out);
}

void Printer::FmtFloat(double v, int size, char verb, int prec) {
  // An explicit precision replaces the verb's default, where -1 means that none was given.
  if (f_.prec_present) prec = f_.prec;
  // num always starts with a sign; a '+' is dropped again unless asked for.
  std::string num = FormatFloat(v, verb, prec, size);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';

  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = f_.zero;
    f_.zero = false;
    // NaN loses its sign unless a sign flag asks for it, while a positive infinity keeps its '+'.
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old_zero;
    return;
  }

  // The alternate form keeps the decimal point and trailing zeros.
  if (f_.sharp && verb != 'b') {
    // Counts the significant digits still owed. For %#g of 0.5 it starts at 6, the leading zero is
    // free, the 5 makes it 5, and five zeros give "0.500000". For e and f it starts at 0, so only
    // a missing point is added.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec == -1 ? 6 : prec;
    }
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P') {
        // The exponent is set aside so that the zeros go before it: "1e+20" becomes "1.00000e+20".
        // In hexadecimal 'e' is a digit, so only 'p' ends the number there.
        tail = num.substr(i);
        num.resize(i);
        break;
      } else if ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X') {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      // A lone leading zero counts as one digit.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }

  if (f_.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      // For %+08.2f of 3.14159, num is "+3.14": the sign, three zeros, then the rest, "+0003.14".
      buf_ += num[0];
      WritePadding(f_.wid - static_cast<int>(num.size()));
      // With a std::string argument the 1 is a start position, not a count.
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // With the sign dropped, Pad can put zeros in front directly.
  Pad(std::string_view(num).substr(1));
}

// Writes for example "%!d(string=hi)". The value is printed again under 'v', which the kinds that
// get here accept, so this does not recurse again. The directive's flags stay in force, so a width
// also pads the value inside the parentheses.
void Printer::BadVerb(const Arg& arg, char32_t verb) {
  erroring_ = true;
  buf_ += "%!";
  utf8::AppendRune(buf_, verb);
  buf_ += '(';
  if (IsAbsent(arg)) {
    buf_ += AbsentText(arg);
  } else {
    buf_ += arg.type_name();
    buf_ += '=';
    PrintArg(arg, 'v', 0);
  }
  buf_ += ')';
  erroring_ = false;
}

void Printer::PrintArg(const Arg& arg, char32_t verb, int depth) {
  if (IsAbsent(arg)) {
    if (verb == 'T') {
      FmtS(arg.type_name());
    } else if (depth > 0 || verb == 'v') {
      Pad(AbsentText(arg));
    } else {
      BadVerb(arg, verb);
    }
    return;
  }
  if (verb == 'T') {
    FmtS(arg.type_name());
    return;
  }
  switch (arg.kind()) {
    case Arg::Kind::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(arg.bool_value() ? "true" : "false");
      } else {
        BadVerb(arg, verb);
      }
      return;
    case Arg::Kind::kInt:
      PrintInteger(arg, static_cast<std::uint64_t>(arg.int_value()), true, verb);
      return;
    case Arg::Kind::kUint:
      PrintInteger(arg, arg.uint_value(), false, verb);
      return;
    case Arg::Kind::kFloat:
      PrintFloat(arg, verb);
      return;
    case Arg::Kind::kString:
      PrintString(arg, arg.string_value(), verb);
      return;
    case Arg::Kind::kError:
      PrintError(arg, verb);
      return;
    case Arg::Kind::kDuration:
      PrintDuration(arg, verb);
      return;
    case Arg::Kind::kList:
      PrintList(arg, verb, depth);
      return;
    case Arg::Kind::kPointer:
      // The only pointer Arg constructor sets nil_, and such arguments have returned above.
      BadVerb(arg, verb);
      return;
  }
}

// The value comes in v as raw bits, with is_signed telling how to read them; arg serves only the
// bad-verb report.
void Printer::PrintInteger(const Arg& arg, std::uint64_t v, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v && !is_signed) {
        // The %#v form of an unsigned value: 0x-prefixed hexadecimal.
        const bool sharp = f_.sharp;
        // Run moved the sharp flag into sharp_v, so it is raised just for this call to get the
        // prefix.
        f_.sharp = true;
        FmtInteger(v, 16, false, 'v', kLowerDigits);
        f_.sharp = sharp;
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd':
      FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      return;
    case 'b':
      FmtInteger(v, 2, is_signed, verb, kLowerDigits);
      return;
    case 'o':
    case 'O':
      // The two octal verbs differ only in FmtInteger, which adds "0o" for 'O'.
      FmtInteger(v, 8, is_signed, verb, kLowerDigits);
      return;
    case 'x':
      FmtInteger(v, 16, is_signed, verb, kLowerDigits);
      return;
    case 'X':
      FmtInteger(v, 16, is_signed, verb, kUpperDigits);
      return;
    case 'c':
      FmtC(v);
      return;
    case 'q':
      FmtQc(v);
      return;
    case 'U':
      FmtUnicode(v);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

void Printer::PrintFloat(const Arg& arg, char32_t verb) {
  // Arg widened a float to double, so FormatFloat has to be told the original size.
  const int size = arg.is_float32() ? 32 : 64;
  const double v = arg.float_value();
  switch (verb) {
    case 'v':
      FmtFloat(v, size, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(v, size, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'e':
    case 'E':
      FmtFloat(v, size, static_cast<char>(verb), 6);
      return;
    case 'F':
      FmtFloat(v, size, 'f', 6);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

// Errors, durations and byte lists also come here with their text in s; arg is used only to report
// a verb that does not fit.
void Printer::PrintString(const Arg& arg, std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      return;
    case 's':
      FmtS(s);
      return;
    case 'x':
      FmtSx(s, kLowerDigits);
      return;
    case 'X':
      FmtSx(s, kUpperDigits);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

void Printer::PrintError(const Arg& arg, char32_t verb) {
  // Inside a bad-verb report the message goes out without width, precision or quoting.
  if (erroring_) {
    buf_ += arg.string_value();
    return;
  }
  if (verb == 'w') verb = 'v';
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      PrintString(arg, arg.string_value(), verb);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

// Text verbs print the DurationString form, and %x encodes the bytes of that text. Other verbs and
// %#v fall through to the nanosecond count: 1.5 seconds under %d is 1500000000. Inside a bad-verb
// report the count is used as well, as in "%!t(nanoseconds=5)".
void Printer::PrintDuration(const Arg& arg, char32_t verb) {
  const auto ns = static_cast<std::uint64_t>(arg.duration_value());
  if (!erroring_ && !f_.sharp_v) {
    switch (verb) {
      case 'v':
      case 's':
      case 'x':
      case 'X':
      case 'q':
        // The temporary string lives until the call returns, by which time its text has been
        // copied into buf_.
        PrintString(arg, DurationString(std::chrono::nanoseconds(arg.duration_value())), verb);
        return;
      case 'w':
        BadVerb(arg, verb);
        return;
      default:
        break;
    }
  }
  PrintInteger(arg, ns, true, verb);
}

void Printer::PrintList(const Arg& arg, char32_t verb, int depth) {
  // Rejected for the list as a whole; otherwise error elements would accept the verb one by one,
  // though Run records only top-level errors.
  if (verb == 'w') {
    BadVerb(arg, verb);
    return;
  }
  const std::vector<Arg>& list = arg.list();
  if (arg.is_byte_list() && (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X')) {
    // Byte lists print as the text they hold under the text verbs.
    std::string bytes;
    bytes.reserve(list.size());
    for (const Arg& b : list) bytes += static_cast<char>(b.uint_value());
    PrintString(arg, bytes, verb);
    return;
  }
  if (f_.sharp_v) {
    buf_ += arg.type_name();
    buf_ += '{';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) buf_ += ", ";
      // Width and flags apply to each element, not to the list. The greater depth makes absent
      // elements print as bare words.
      PrintArg(list[i], verb, depth + 1);
    }
    buf_ += '}';
    return;
  }
  buf_ += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) buf_ += ' ';
    PrintArg(list[i], verb, depth + 1);
  }
  buf_ += ']';
}

Printer::ArgIndex Printer::ArgNumber(std::size_t arg_num, std::string_view format, std::size_t i) {
  if (i >= format.size() || format[i] != '[') return {arg_num, i, false};
  reordered_ = true;
  // "[n]" with n counted from 1.
  const std::string_view rest = format.substr(i);
  // If no ']' follows, only the '[' is skipped.
  std::size_t width = 1;
  bool ok = false;
  int index = 0;
  if (rest.size() >= 3) {
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] == ']') {
        // The bracket is cut off before parsing, and next must reach it, so "[2x]" is refused. For
        // "[2]" j is 2, the value is 2 and the index becomes 1.
        const Number n = ParseNumber(rest.substr(0, j), 1);
        width = j + 1;
        if (n.ok && n.next == j) {
          ok = true;
          index = n.value - 1;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<std::size_t>(index) < args_.size()) {
    return {static_cast<std::size_t>(index), i + width, true};
  }
  good_arg_num_ = false;
  // A well-formed number that is out of range, such as "[0]", still counts as found, so Run does
  // not look for another index before the verb.
  return {arg_num, i + width, ok};
}

Printer::IntArg Printer::IntFromArg(std::size_t arg_num) const {
  IntArg out{0, false, arg_num};
  if (arg_num >= args_.size()) return out;
  const Arg& a = args_[arg_num];
  switch (a.kind()) {
    case Arg::Kind::kInt:
    case Arg::Kind::kDuration:
      if (!TooLarge(a.int_value())) {
        out.value = static_cast<int>(a.int_value());
        out.ok = true;
      }
      break;
    case Arg::Kind::kUint:
      if (a.uint_value() <= static_cast<std::uint64_t>(kMaxNumber)) {
        out.value = static_cast<int>(a.uint_value());
        out.ok = true;
      }
      break;
    case Arg::Kind::kBool:
    case Arg::Kind::kFloat:
    case Arg::Kind::kString:
    case Arg::Kind::kError:
    case Arg::Kind::kList:
    case Arg::Kind::kPointer:
      break;
  }
  // An argument of the wrong kind or size is consumed all the same: "%*d" with "x" and 5 prints
  // "%!(BADWIDTH)5".
  out.next_arg = arg_num + 1;
  return out;
}

Formatted Printer::Run(std::string_view format) {
  const std::size_t end = format.size();
  std::size_t arg_num = 0;
  bool after_index = false;  // the previous item was an index like [3]
  reordered_ = false;
  std::size_t i = 0;
  // An argument index like "[3]" where one may stand.
  auto read_index = [&] {
    const ArgIndex idx = ArgNumber(arg_num, format, i);
    arg_num = idx.arg_num;
    i = idx.next;
    after_index = idx.found;
  };
  // The argument a '*' stands for, taken as a width or precision.
  auto read_star = [&](int& value, bool& present) {
    ++i;
    const IntArg a = IntFromArg(arg_num);
    value = a.value;
    present = a.ok;
    arg_num = a.next_arg;
    // Lets the verb have an index of its own after the star. In "%[2]*[1]d" with 7 and 4, the star
    // takes 4 as the width and the verb then prints 7 in four columns.
    after_index = false;
  };
  while (i < end) {
    good_arg_num_ = true;
    const std::size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) buf_ += format.substr(last, i - last);
    if (i >= end) break;
    ++i;  // the '%'

    f_ = Flags{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = true;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    read_index();

    // Width.
    if (i < end && format[i] == '*') {
      read_star(f_.wid, f_.wid_present);
      if (!f_.wid_present) buf_ += "%!(BADWIDTH)";
      // A negative width asks for left alignment.
      if (f_.wid < 0) {
        // IntFromArg bounds the value to a million either way, so the negation cannot overflow.
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
    } else {
      const Number n = ParseNumber(format, i);
      f_.wid = n.value;
      f_.wid_present = n.ok;
      i = n.next;
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      read_index();
      if (i < end && format[i] == '*') {
        read_star(f_.prec, f_.prec_present);
        // A negative precision is dropped, and the test below then reports it as BADPREC.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf_ += "%!(BADPREC)";
      } else {
        const Number n = ParseNumber(format, i);
        f_.prec = n.value;
        f_.prec_present = true;  // "%.d" is precision 0
        i = n.next;
      }
    }

    // Skipped when an index has just been read, so "%[1][2]d" takes the second '[' as the verb.
    if (!after_index) read_index();

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    // Decoded as a whole character so that a non-ASCII verb shows up intact in the report.
    const utf8::Rune decoded = utf8::DecodeRune(format.substr(i));
    const char32_t verb = decoded.value;
    i += decoded.size;

    if (verb == '%') {
      buf_ += '%';  // consumes no argument; width and flags are ignored
    } else if (!good_arg_num_) {
      buf_ += "%!";
      utf8::AppendRune(buf_, verb);
      buf_ += "(BADINDEX)";
    } else if (arg_num >= args_.size()) {
      buf_ += "%!";
      utf8::AppendRune(buf_, verb);
      buf_ += "(MISSING)";
    } else {
      if (verb == 'w' || verb == 'v') {
        if (verb == 'w' && args_[arg_num].kind() == Arg::Kind::kError) {
          wrapped_.push_back(arg_num);
        }
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      PrintArg(args_[arg_num], verb, 0);
      // Counting goes on from the argument just used: after "%[2]d" a plain "%d" takes the third.
      ++arg_num;
    }
  }

  // Arguments no verb used, unless the format chose them by index.
  if (!reordered_ && arg_num < args_.size()) {
    // Keeps the last directive's width and flags out of the report.
    f_ = Flags{};
    buf_ += "%!(EXTRA ";
    for (std::size_t k = arg_num; k < args_.size(); ++k) {
      if (k > arg_num) buf_ += ", ";
      const Arg& a = args_[k];
      if (IsAbsent(a)) {
        buf_ += AbsentText(a);
      } else {
        buf_ += a.type_name();
        buf_ += '=';
        PrintArg(a, 'v', 0);
      }
    }
    buf_ += ')';
  }
  // Moves the results out, so a Printer serves a single Run.
  return Formatted{std::move(buf_), std::move(wrapped_)};
}

}  // namespace

Formatted FormatWrapping(std::string_view format, std::span<const Arg> args) {
  return Printer(args).Run(format);
}

}  // namespace kalvento::format
