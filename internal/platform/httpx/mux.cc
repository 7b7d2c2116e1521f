#include "internal/platform/httpx/mux.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/format/format.h"
#include "internal/platform/httpx/path.h"
#include "internal/platform/httpx/pattern.h"
#include "internal/platform/httpx/reply.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpx {
namespace {

// A node of the routing tree. Below the root the levels are host, method and
// then one level per path segment; "" keys the wildcard (and empty) child,
// the rest-of-path wildcard has a child of its own. Leaves carry a pattern.
struct Node {
  const Pattern* pattern = nullptr;
  httpx::Handler handler;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  std::unique_ptr<Node> empty_child;
  std::unique_ptr<Node> multi_child;
  // On a method's node: the leaves of its patterns made of literal segments
  // only, by their whole path. The walk down the tree tries literal
  // segments first, so a path found here is the one it would pick; most
  // requests (every fixed route) are found with one look-up instead of one
  // per segment.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, const Node*, PathHash, std::equal_to<>> literal_paths;

  const Node* FindChild(std::string_view key) const {
    if (key.empty()) return empty_child.get();
    const auto it = children.find(key);
    return it == children.end() ? nullptr : it->second.get();
  }

  Node* AddChild(const std::string& key) {
    if (key.empty()) {
      if (!empty_child) empty_child = std::make_unique<Node>();
      return empty_child.get();
    }
    std::unique_ptr<Node>& child = children[key];
    if (!child) child = std::make_unique<Node>();
    return child.get();
  }

  void AddSegments(std::span<const PatternSegment> segs, const Pattern* p, httpx::Handler h) {
    if (segs.empty()) {
      pattern = p;
      handler = std::move(h);
      return;
    }
    const PatternSegment& seg = segs.front();
    if (seg.multi) {
      multi_child = std::make_unique<Node>();
      multi_child->pattern = p;
      multi_child->handler = std::move(h);
    } else {
      AddChild(seg.wild ? std::string() : seg.s)->AddSegments(segs.subspan(1), p, std::move(h));
    }
  }
};

std::string PathUnescapeLenient(std::string_view s) {
  auto decoded = urlx::PathUnescape(s);
  return decoded ? std::move(*decoded) : std::string(s);
}

// The first segment of a path, unescaped, and the rest: "/a/b" gives "a"
// and "/b"; "/" is its own segment. Only a segment with an escape is
// decoded into a string of its own; the others are views into the path.
struct Segment {
  std::string_view raw;
  std::optional<std::string> decoded;
  std::string_view rest;
  std::string_view text() const { return decoded ? std::string_view(*decoded) : raw; }
};

Segment FirstSegment(std::string_view path) {
  if (path == "/") return {"/", std::nullopt, {}};
  path.remove_prefix(1);
  const std::size_t end = std::min(path.find('/'), path.size());
  Segment s{path.substr(0, end), std::nullopt, path.substr(end)};
  if (s.raw.find('%') != std::string_view::npos) s.decoded = PathUnescapeLenient(s.raw);
  return s;
}

// Literal children are tried first, then the one-segment wildcard, then the
// rest-of-path wildcard: registration rejected every pair of patterns for
// which this order would not pick the most specific one.
const Node* MatchPath(const Node* n, std::string_view path, std::vector<std::string>& matches) {
  if (n == nullptr) return nullptr;
  if (path.empty()) return n->pattern != nullptr ? n : nullptr;
  const Segment first = FirstSegment(path);
  const std::string_view seg = first.text();
  const std::size_t mark = matches.size();
  if (const Node* found = MatchPath(n->FindChild(seg), first.rest, matches)) return found;
  matches.resize(mark);
  // A one-segment wildcard does not match the empty segment after a
  // trailing slash.
  if (seg != "/" && n->empty_child != nullptr) {
    matches.emplace_back(seg);
    if (const Node* found = MatchPath(n->empty_child.get(), first.rest, matches)) return found;
    matches.resize(mark);
  }
  const Node* multi = n->multi_child.get();
  // The anonymous rest of a trailing-slash pattern captures nothing.
  if (multi != nullptr && !multi->pattern->LastSegment().s.empty()) {
    matches.push_back(PathUnescapeLenient(path.substr(1)));
  }
  return multi;
}

// The text of a pattern's path when all its segments are literal and the
// request paths that match it are spelt so ("/a/b", "/a/" for "/a/{$}"),
// else nothing.
std::optional<std::string> LiteralPath(const Pattern& p) {
  std::string path;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const PatternSegment& seg = p.segments[i];
    if (seg.wild || seg.multi) return std::nullopt;
    if (seg.s == "/" && i + 1 == p.segments.size()) {
      path += '/';
      continue;
    }
    // An escaped request path takes the walk, which decodes it.
    if (seg.s.empty() || seg.s.find_first_of("/%") != std::string::npos) return std::nullopt;
    path += '/';
    path += seg.s;
  }
  return path;
}

// MatchPath from a method's node.
const Node* MatchFromMethod(const Node* n, std::string_view path,
                            std::vector<std::string>& matches) {
  if (n == nullptr) return nullptr;
  if (!n->literal_paths.empty() && path.find('%') == std::string_view::npos) {
    if (const auto it = n->literal_paths.find(path); it != n->literal_paths.end()) {
      return it->second;
    }
  }
  return MatchPath(n, path, matches);
}

const Node* MatchMethodAndPath(const Node* n, std::string_view method, std::string_view path,
                               std::vector<std::string>& matches) {
  if (n == nullptr) return nullptr;
  if (const Node* found = MatchFromMethod(n->FindChild(method), path, matches)) return found;
  matches.clear();
  if (method == "HEAD") {
    if (const Node* found = MatchFromMethod(n->FindChild("GET"), path, matches)) return found;
    matches.clear();
  }
  return MatchFromMethod(n->empty_child.get(), path, matches);
}

// "host:port" -> "host", "[::1]:443" -> "::1"; anything else unchanged.
std::string_view StripHostPort(std::string_view host_port) {
  if (host_port.find(':') == std::string_view::npos) return host_port;
  std::string_view host;
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || close + 1 >= host_port.size() ||
        host_port[close + 1] != ':') {
      return host_port;
    }
    host = host_port.substr(1, close - 1);
    if (host_port.find_first_of("[]", close + 1) != std::string_view::npos) {
      return host_port;
    }
  } else {
    const std::size_t colon = host_port.rfind(':');
    host = host_port.substr(0, colon);
    if (host.find_first_of(":[]") != std::string_view::npos ||
        host_port.find_first_of("[]", colon) != std::string_view::npos) {
      return host_port;
    }
  }
  return host;
}

// Whether the node matched the path itself rather than a longer path through
// a rest-of-path wildcard.
bool ExactMatch(const Node* n, std::string_view path) {
  if (n == nullptr) return false;
  if (!n->pattern->LastSegment().multi) return true;
  if (!path.empty() && path.back() != '/') return false;
  return n->pattern->segments.size() ==
         static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

std::map<std::string, std::string> PathValues(const Pattern& p, std::vector<std::string> matches) {
  std::map<std::string, std::string> values;
  if (matches.empty()) return values;
  const std::vector<std::string> names = p.WildcardNames();
  for (std::size_t i = 0; i < names.size() && i < matches.size(); ++i) {
    values.insert_or_assign(names[i], std::move(matches[i]));
  }
  return values;
}

// A route of an unmatched request: its answer and the pattern text it shows.
ServeMux::Route Unmatched(httpx::Handler handler, std::string pattern = {}) {
  auto answer = std::make_unique<const ServeMux::Answer>(
      ServeMux::Answer{.handler = std::move(handler), .pattern = std::move(pattern)});
  return {.handler = &answer->handler,
          .pattern = answer->pattern,
          .path_values = {},
          .answer = std::move(answer)};
}

struct Match {
  const Node* node = nullptr;
  std::vector<std::string> matches;
  std::optional<urlx::URL> redirect;
};

}  // namespace

struct ServeMux::State {
  // Read by every request, written as routes are registered.
  mutable sync::ReadMostlyMutex mu;
  Node root KV_GUARDED_BY(mu);
  std::vector<std::unique_ptr<Pattern>> patterns KV_GUARDED_BY(mu);

  const Node* Find(std::string_view host, std::string_view method, std::string_view path,
                   std::vector<std::string>& matches) const KV_REQUIRES_SHARED(mu) {
    if (!host.empty()) {
      if (const Node* found = MatchMethodAndPath(root.FindChild(host), method, path, matches)) {
        return found;
      }
      matches.clear();
    }
    return MatchMethodAndPath(root.empty_child.get(), method, path, matches);
  }

  // The match, or (with a URL to redirect from) a redirect to the path with
  // a trailing slash when only that matches.
  Match MatchOrRedirect(std::string_view host, std::string_view method, std::string_view path,
                        const Target* url) const {
    sync::ReaderMutexLock lock(mu);
    Match m;
    m.node = Find(host, method, path, m.matches);
    if (!ExactMatch(m.node, path) && url != nullptr && !path.ends_with('/')) {
      const std::string with_slash = std::string(path) + "/";
      std::vector<std::string> ignored;
      if (ExactMatch(Find(host, method, with_slash, ignored), with_slash)) {
        urlx::URL to;
        to.path = CleanPath(url->path) + "/";
        to.raw_query = url->raw_query;
        return Match{nullptr, {}, std::move(to)};
      }
    }
    return m;
  }

  void MethodsOf(const Node* host_node, std::string_view path, std::set<std::string>& out) const {
    if (host_node == nullptr) return;
    for (const auto& [method, child] : host_node->children) {
      std::vector<std::string> ignored;
      if (MatchPath(child.get(), path, ignored) != nullptr) out.insert(method);
    }
  }

  std::vector<std::string> MatchingMethods(std::string_view host, std::string_view path) const {
    sync::ReaderMutexLock lock(mu);
    std::set<std::string> methods;
    const auto collect = [&](std::string_view p) KV_REQUIRES_SHARED(mu) {
      if (!host.empty()) MethodsOf(root.FindChild(host), p, methods);
      MethodsOf(root.empty_child.get(), p, methods);
    };
    collect(path);
    // A match with a trailing slash added would be reached by a redirect.
    if (!path.ends_with('/')) collect(std::string(path) + "/");
    if (methods.contains("GET")) methods.insert("HEAD");
    return {methods.begin(), methods.end()};
  }
};

ServeMux::ServeMux() : state_(std::make_unique<State>()) {}
ServeMux::~ServeMux() = default;

void ServeMux::Handle(std::string_view pattern_text, httpx::Handler handler,
                      std::source_location where) {
  if (pattern_text.empty()) throw errs::Panic("http: invalid pattern");
  if (!handler) throw errs::Panic("http: no handler");
  auto parsed = ParsePattern(pattern_text);
  if (!parsed) {
    throw errs::Panic(format::Sprintf("parsing %q: %s", pattern_text, parsed.error().Message()));
  }
  auto p = std::make_unique<Pattern>(std::move(*parsed));
  p->where = format::Sprintf("%s:%d", where.file_name(), where.line());

  sync::ScopedLock lock(state_->mu);
  for (const auto& other : state_->patterns) {
    if (ConflictsWith(*p, *other)) {
      throw errs::Panic(format::Sprintf(
          "pattern %q (registered at %s) conflicts with pattern %q (registered at %s):\n%s",
          p->text, p->where, other->text, other->where, DescribeConflict(*p, *other)));
    }
  }
  Node* n = state_->root.AddChild(p->host)->AddChild(p->method);
  n->AddSegments(p->segments, p.get(), std::move(handler));
  if (std::optional<std::string> literal = LiteralPath(*p)) {
    const Node* leaf = n;
    for (const PatternSegment& seg : p->segments) leaf = leaf->FindChild(seg.s);
    n->literal_paths.emplace(std::move(*literal), leaf);
  }
  state_->patterns.push_back(std::move(p));
}

ServeMux::Route ServeMux::Lookup(const Request& r) const { return Lookup(r, r.method); }

ServeMux::Route ServeMux::Lookup(const Request& r, std::string_view method) const {
  std::string escaped_storage;
  const std::string_view escaped = r.url.EscapedPathIn(escaped_storage);
  std::string_view host;
  // A clean path (nearly every request's) is matched as it came.
  std::string cleaned;
  std::string_view path = escaped;
  Match m;
  if (method == "CONNECT") {
    // CONNECT targets are not cleaned; the trailing-slash redirect still
    // applies.
    Match first = state_->MatchOrRedirect(r.url.host, method, path, &r.url);
    if (first.redirect) {
      return Unmatched(RedirectHandler(first.redirect->String(), 301), first.redirect->path);
    }
    host = r.host;
    m = state_->MatchOrRedirect(host, method, path, nullptr);
  } else {
    host = StripHostPort(r.host);
    if (!IsCleanPath(escaped)) {
      cleaned = CleanPath(escaped);
      path = cleaned;
    }
    m = state_->MatchOrRedirect(host, method, path, &r.url);
    if (m.redirect) return Unmatched(RedirectHandler(m.redirect->String(), 301), m.redirect->path);
    if (path != escaped) {
      urlx::URL to;
      to.path = PathUnescapeLenient(path);
      to.raw_path = std::string(path);
      to.raw_query = r.url.raw_query;
      return Unmatched(RedirectHandler(to.String(), 301), m.node ? m.node->pattern->text : "");
    }
  }
  if (m.node == nullptr) {
    std::vector<std::string> allowed = state_->MatchingMethods(host, path);
    if (!allowed.empty()) {
      std::string allow;
      for (const std::string& a : allowed) allow += (allow.empty() ? "" : ", ") + a;
      return Unmatched([allow = std::move(allow)](ResponseWriter& w, Request&) {
        w.header().Set("Allow", allow);
        Error(w, StatusText(405), 405);
      });
    }
    static const httpx::Handler not_found = NotFoundHandler();
    return {.handler = &not_found};
  }
  // The registered handler and pattern are handed out in place, not copied
  // with everything they hold: nodes and patterns keep their address while
  // the mux lives, whatever is registered later.
  return {.handler = &m.node->handler,
          .pattern = m.node->pattern->text,
          .path_values = PathValues(*m.node->pattern, std::move(m.matches))};
}

std::vector<std::string> ServeMux::AllowedMethods(const Request& r) const {
  std::string escaped_storage;
  return state_->MatchingMethods(StripHostPort(r.host),
                                 CleanPath(r.url.EscapedPathIn(escaped_storage)));
}

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) const {
  if (r.target == "*") {
    if (r.proto != "HTTP/1.0") w.header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  ServeRoute(w, r, Lookup(r));
}

void ServeMux::ServeRoute(ResponseWriter& w, Request& r, Route route) {
  r.pattern.assign(route.pattern);
  r.path_values = std::move(route.path_values);
  (*route.handler)(w, r);
}

httpx::Handler ServeMux::Handler() const {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace kalvento::httpx
