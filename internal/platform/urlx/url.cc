/*
 * Reads URL text into fields, writes the fields back as text and resolves one URL against another.
 * Parse cuts at the first "#" and hands the front to ParseWithoutFragment, which takes off scheme,
 * query and authority in that order and leaves the path to SetPath. path and fragment hold decoded
 * text, while raw_path and raw_fragment keep the written spelling when escaping the decoded text
 * would not reproduce it. EscapedPath and EscapedFragment compare that spelling with the decoded
 * text before using it, so a raw field left over from an earlier value is ignored.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"
#include "internal/platform/urlx/escape.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::urlx {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool HasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Without the cast, a signed char would make non-ASCII bytes negative and so count them as
    // control bytes.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  // A lone ":" passes, since all_of is true for an empty range. The number itself is not limited.
  return std::all_of(port.begin() + 1, port.end(), IsDigit);
}

struct SchemeSplit {
  // Both views point into the text given to SplitScheme, which has to outlive them.
  std::string_view scheme;
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or "." up to
// the first ":"; any other character before a ":" means there is none.
errs::Result<SchemeSplit> SplitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // A digit or mark in front rules out a scheme for the whole text, so "1a:b" comes back
      // entirely in rest.
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return errs::Fail(kErrMissingScheme);
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, raw};
}

// Returns the decoded host with its brackets and port still in place; Hostname and Port split them
// later. The port is checked on the written text, before any decoding.
errs::Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return errs::Fail(kErrMissingBracket);
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return errs::Fail(errs::Errorf("invalid port %q after host", colon_port));
    }
    // "%25" opens an IPv6 zone, which may escape more than a host.
    const std::size_t zone = host.substr(0, close).find("%25");
    // Three pieces are decoded under their own rules. "[fe80::1%25en0]:80" splits into "[fe80::1",
    // "%25en0" and "]:80", and joins again as "[fe80::1%en0]:80".
    if (zone != std::string_view::npos) {
      KV_ASSIGN_OR_RETURN(std::string h1, Unescape(host.substr(0, zone), Encoding::kHost));
      KV_ASSIGN_OR_RETURN(std::string h2,
                          Unescape(host.substr(zone, close - zone), Encoding::kZone));
      KV_ASSIGN_OR_RETURN(std::string h3, Unescape(host.substr(close), Encoding::kHost));
      return h1 + h2 + h3;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return errs::Fail(errs::Errorf("invalid port %q after host", colon_port));
    }
  }
  return Unescape(host, Encoding::kHost);
}

bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    if (IsAlpha(c) || IsDigit(c)) return true;
    // "%" is allowed because the escapes are decoded after this check. Raw blanks and non-ASCII
    // bytes are refused and have to come escaped.
    return std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

errs::Result<void> ParseAuthority(std::string_view authority, URL& url) {
  // The last "@" ends the userinfo, so in "a@b@h" the host is "h" and the username "a@b".
  const std::size_t at = authority.rfind('@');
  // The host is parsed first, so a bad host is reported even when the userinfo is bad too.
  KV_ASSIGN_OR_RETURN(
      url.host, ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return errs::Fail(kErrInvalidUserinfo);
  Userinfo user;
  // The first colon splits, so "u:p:q" gives the password "p:q". Splitting before decoding lets a
  // username hold a colon written "%3A". When there is no colon, substr(0, npos) takes the whole
  // text.
  const std::size_t colon = userinfo.find(':');
  KV_ASSIGN_OR_RETURN(user.username, Unescape(userinfo.substr(0, colon), Encoding::kUserPassword));
  if (colon != std::string_view::npos) {
    KV_ASSIGN_OR_RETURN(std::string password,
                        Unescape(userinfo.substr(colon + 1), Encoding::kUserPassword));
    user.password = ossl::SecretBytes::Adopt(std::move(password));
    // Kept apart from the password so that "u:@h" and "u@h" stay different when written back.
    user.has_password = true;
  }
  url.user = std::move(user);
  return {};
}

// Sets path and, when the written form is not the default escaping of the
// decoded path, raw_path.
errs::Result<void> SetPath(URL& url, std::string_view written) {
  if (EscapesToItself(written, Encoding::kPath)) {
    // No escape to decode (a "%" would be escaped) and none to write: the
    // path is as written.
    url.path.assign(written);
    url.raw_path.clear();
    return {};
  }
  KV_ASSIGN_OR_RETURN(url.path, Unescape(written, Encoding::kPath));
  // "/a%20b" decodes to "/a b" and escapes back to the same text, so raw_path stays empty.
  // "/a%2Fb" decodes to "/a/b", which escapes to "/a/b", so the written form has to be kept or the
  // escaped slash would be lost.
  if (Escape(url.path, Encoding::kPath) == written) {
    url.raw_path.clear();
  } else {
    url.raw_path = std::string(written);
  }
  return {};
}

errs::Result<void> SetFragment(URL& url, std::string_view written) {
  KV_ASSIGN_OR_RETURN(url.fragment, Unescape(written, Encoding::kFragment));
  if (Escape(url.fragment, Encoding::kFragment) == written) {
    url.raw_fragment.clear();
  } else {
    url.raw_fragment = std::string(written);
  }
  return {};
}

// via_request selects the rules for a request target: it must not be empty, it needs a leading "/"
// unless it has a scheme or is "*", and without a scheme a leading "//" belongs to the path. "#"
// gets no special treatment here in either case.
errs::Result<URL> ParseWithoutFragment(std::string_view raw, bool via_request) {
  if (HasControlByte(raw)) return errs::Fail(kErrControlCharacter);
  if (raw.empty() && via_request) return errs::Fail(kErrEmptyURL);
  URL url;
  // Has to come before the checks below, which would refuse "*" in a request for lacking a leading
  // "/".
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  KV_ASSIGN_OR_RETURN(const SchemeSplit split, SplitScheme(raw));
  url.scheme = Lower(split.scheme);
  std::string_view rest = split.rest;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x@y").
      url.opaque = std::string(rest);
      return url;
    }
    if (via_request) return errs::Fail(kErrInvalidRequestURI);
    // A relative path's first segment cannot hold a colon: it would read
    // as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return errs::Fail(kErrColonInFirstSegment);
    }
  }

  // With a scheme, "//" always opens an authority. Without one it does so only outside requests
  // and not for "///", so "//h/p" has host "h" in Parse but is all path in ParseRequestURI.
  if ((!url.scheme.empty() || (!via_request && !rest.starts_with("///"))) &&
      rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    KV_TRY(ParseAuthority(authority, url));
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omit_host = true;
  }
  KV_TRY(SetPath(url, rest));
  return url;
}

// Joins base and ref and removes dot segments; the result starts with "/"
// unless it is empty.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  // An empty ref keeps the whole base; a relative one replaces what follows the last slash of
  // base: "/a/b" and "c" give "/a/c". A base without a slash adds nothing.
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref.front() != '/') {
    const std::size_t slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? std::string_view()
                                                       : base.substr(0, slash + 1));
    full += ref;
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  // dst starts with a slash of its own. A rooted path adds another through its empty first
  // element, so "/a/b/../d" builds "//a/b", falls back to "//a" and grows to "//a/d"; the erase at
  // the end leaves "/a/d".
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    const std::size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // The search skips the slash that dst started with. When no other is left, dst goes back to
      // its starting state, so ".." at the root stays at the root: "/../x" gives "/x".
      const std::string str = dst.substr(1);
      const std::size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  // A final dot segment names a directory, so the slash is kept: "/a/b/.." gives "/a/".
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// A request target keeps "#" in its opaque part and query, where it would
// start a fragment once written out; there it is written "%23", which an
// opaque part or a query keeps as written when read back.
std::string EscapeHash(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '#') {
      out += "%23";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// In "[::1]" the last colon is followed by "1]", which is not a port, so the text stays whole
// until the brackets come off. "[::1]:80" gives "::1" and "80".
std::string SplitHostPort(std::string_view host_port, bool want_port) {
  std::string_view host = host_port;
  std::string_view port;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return std::string(want_port ? port : host);
}

}  // namespace

// Writes the password in the clear; Redacted is the form that hides it. A colon in the username
// comes out as "%3A", so the first plain colon is the separator.
std::string Userinfo::String() const {
  std::string s = Escape(username, Encoding::kUserPassword);
  if (has_password) s += ":" + Escape(password.view(), Encoding::kUserPassword);
  return s;
}

errs::Result<URL> Parse(std::string_view raw) {
  const std::size_t hash = raw.find('#');
  const std::string_view without = raw.substr(0, hash);
  auto url = ParseWithoutFragment(without, false);
  // This error quotes the text without its fragment; a fault in the fragment itself quotes all of
  // raw.
  if (!url) return errs::Fail(MakeError("parse", std::string(without), url.error()));
  if (hash == std::string_view::npos) return url;
  const std::string_view fragment = raw.substr(hash + 1);
  // "a#" yields the same URL as "a", so the lone "#" is not written back.
  if (fragment.empty()) return url;
  if (auto set = SetFragment(*url, fragment); !set) {
    return errs::Fail(MakeError("parse", std::string(raw), set.error()));
  }
  return url;
}

// "#" is not split off: "/a#b" has the path "/a#b", which EscapedPath writes as "/a%23b".
errs::Result<URL> ParseRequestURI(std::string_view raw) {
  auto url = ParseWithoutFragment(raw, true);
  if (!url) return errs::Fail(MakeError("parse", std::string(raw), url.error()));
  return url;
}

std::string URL::EscapedPath() const {
  // raw_path is used only if it still decodes to path. Once path is changed from "/a/b" to "/c",
  // an old "/a%2Fb" no longer matches and path is escaped afresh.
  if (!raw_path.empty() && ValidEncoded(raw_path, Encoding::kPath)) {
    auto decoded = Unescape(raw_path, Encoding::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Encoding::kPath);
}

// The result points into path or into storage, so it holds only while both live and stay
// unchanged. storage is written only when path cannot be used as it stands.
std::string_view URL::EscapedPathIn(std::string& storage) const {
  if (raw_path.empty() && path != "*" && EscapesToItself(path, Encoding::kPath)) return path;
  storage = EscapedPath();
  return storage;
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Encoding::kFragment)) {
    auto decoded = Unescape(raw_fragment, Encoding::kFragment);
    if (decoded && *decoded == fragment) return raw_fragment;
  }
  return Escape(fragment, Encoding::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += EscapeHash(opaque);
  } else {
    bool wrote_authority = false;
    if (!scheme.empty() || !host.empty() || user) {
      // omit_host counts only while host and user are both empty; setting either later brings the
      // "//" back.
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) {
          buf += "//";
          wrote_authority = true;
        }
        if (user) {
          buf += user->String();
          buf.push_back('@');
        }
        // A zone's "%" is written "%25" again, so "[fe80::1%en0]" reads back as the same host.
        if (!host.empty()) buf += Escape(host, Encoding::kHost);
      }
    }
    std::string escaped_path = EscapedPath();
    // Without an authority in front, a path that begins "//" would read back
    // as one (another host), except "///" in a reference without scheme; the
    // second slash is then written escaped, which reads back as the same
    // path.
    if (!wrote_authority && escaped_path.starts_with("//") &&
        (!scheme.empty() || !escaped_path.starts_with("///"))) {
      escaped_path.replace(1, 1, "%2F");
    }
    // Keeps a relative path from running into the host: "h" and "a" give "h/a".
    if (!escaped_path.empty() && escaped_path.front() != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // "a:b" as a relative path would read as a scheme; "./a:b" does not.
      const std::string_view first =
          std::string_view(escaped_path).substr(0, escaped_path.find('/'));
      if (first.find(':') != std::string_view::npos) buf += "./";
    }
    buf += escaped_path;
  }
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf += EscapeHash(raw_query);
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted() const {
  // has_password decides, so an empty password is masked as well. The change is made on a copy,
  // and this URL keeps its own password.
  if (!user || !user->has_password) return String();
  URL copy = *this;
  copy.user->password = ossl::SecretBytes("xxxxx");
  return copy.String();
}

std::string URL::Hostname() const { return SplitHostPort(host, false); }

std::string URL::Port() const { return SplitHostPort(host, true); }

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

URL URL::ResolveReference(const URL& ref) const {
  // Starts as a copy of ref, so fields not set below keep the values of ref; the branches run from
  // the reference that brings the most of its own to the one that brings the least.
  URL url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // The reference carries its own authority: only its dot segments go.
    errs::Discard(SetPath(url, ResolvePath(ref.EscapedPath(), "")));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  // "#x" keeps the query of this URL and only changes the fragment. "?" alone has force_query set
  // and so drops the old query.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.raw_fragment = raw_fragment;
    }
  }
  // An opaque base has no path to join with, so an empty reference takes over the opaque part
  // whole.
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = host;
  url.user = user;
  // Both paths are valid escaped forms, so setting the result cannot fail.
  errs::Discard(SetPath(url, ResolvePath(EscapedPath(), ref.EscapedPath())));
  return url;
}

// Parses raw_query anew on each call and drops the second value ParseQuery returns; call
// ParseQuery directly where that is needed.
Values URL::Query() const { return ParseQuery(raw_query).first; }

}  // namespace kalvento::urlx
