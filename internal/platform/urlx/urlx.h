#pragma once

// URLs and form-encoded query strings with the parsing and escaping rules
// the system's texts assume: a fixed set of accepted inputs, one canonical
// written form per reference and fixed error texts ("parse \"x\": invalid
// URL escape \"%zz\"").

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::urlx {

// Query parameters: name -> values in the order they came. Names iterate
// sorted bytewise (so Encode writes them in that order); Get reads the first
// value, Set replaces all values, Add appends one.
class Values : public std::map<std::string, std::vector<std::string>, std::less<>> {
 public:
  using std::map<std::string, std::vector<std::string>, std::less<>>::map;

  // First value of the name, "" when absent.
  std::string Get(std::string_view key) const;
  // Last value of the name, "" when absent.
  std::string Last(std::string_view key) const;
  bool Has(std::string_view key) const;
  // Replaces every value of the name by one value.
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  // "a=1&a=2&b=x+y": names sorted bytewise, values in order, each part
  // QueryEscape'd; "" when empty.
  std::string Encode() const;
};

// Parses "a=1&b=2&a=3" (form-urlencoded; "+" is a blank). Pairs that do not
// decode, or that hold a ";", are skipped; the values come back together with
// the fault met (the first escape fault, or the last semicolon fault).
std::pair<Values, errs::Error> ParseQuery(std::string_view query);
// The first value of key as ParseQuery(query).first.Get(key) reads it ("" when
// absent), without the other pairs parsed into Values: for a handler on a
// hot path that reads a name or two.
std::string FirstQueryValue(std::string_view query, std::string_view key);

// The user information of an authority ("user:pass@").
struct Userinfo {
  std::string username;
  ossl::SecretBytes password;
  bool has_password = false;
  // "user:pass" escaped for an authority.
  std::string String() const;
  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

// A parsed URL: scheme:opaque?query#fragment or
// scheme://user@host/path?query#fragment. `path` is decoded; `raw_path`
// keeps the written form only when it differs from the default escaping of
// `path` (likewise `raw_fragment`).
struct URL {
  std::string scheme{};  // lower case
  std::string opaque{};  // the rest after "scheme:" when it does not start with "/"
  std::optional<Userinfo> user{};
  std::string host{};  // "host" or "host:port", brackets of IPv6 literals kept
  std::string path{};
  std::string raw_path{};
  bool omit_host = false;    // "scheme:/path": no "//" is written back
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query{};   // without "?"
  std::string fragment{};    // without "#", decoded
  std::string raw_fragment{};

  // The canonical written form.
  std::string String() const;
  // The written form with the password replaced by "xxxxx".
  std::string Redacted() const;
  // The path as written when that is a valid escaping of `path`, else the
  // default escaping ("/a b" -> "/a%20b").
  std::string EscapedPath() const;
  // EscapedPath as a view: of `path` itself when that is its own escaped
  // form (a clean path, nearly every request's), else of `storage`, which
  // then holds EscapedPath().
  std::string_view EscapedPathIn(std::string& storage) const;
  std::string EscapedFragment() const;
  // The host without port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port digits, "" when none.
  std::string Port() const;
  bool IsAbs() const { return !scheme.empty(); }
  // The target of an HTTP request line: escaped path (or opaque) and query.
  std::string RequestURI() const;
  // ref resolved against this URL as base (RFC 3986 section 5.2).
  URL ResolveReference(const URL& ref) const;
  // The parsed query; malformed pairs are left out.
  Values Query() const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Parses a URL reference: absolute ("https://h/p"), network-path ("//h/p"),
// absolute-path ("/p") or relative ("p/q"), with an optional fragment.
errs::Result<URL> Parse(std::string_view raw);
// Parses the target of a request line: an absolute URL or an absolute path,
// no fragment ("#" stays part of the path or query).
errs::Result<URL> ParseRequestURI(std::string_view raw);

// Escaping of query names and values ("a b&c" -> "a+b%26c").
std::string QueryEscape(std::string_view s);
// Reverse of QueryEscape; "+" becomes a blank.
errs::Result<std::string> QueryUnescape(std::string_view s);
// Escaping of one path segment ("a/b c" -> "a%2Fb%20c").
std::string PathEscape(std::string_view s);
// Reverse of PathEscape; "+" stays.
errs::Result<std::string> PathUnescape(std::string_view s);

// The failure of a URL operation; text `op "url": cause`.
class Error : public errs::Node {
 public:
  Error(std::string op, std::string url, errs::Error cause);
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;
  const std::string& op() const { return op_; }
  const std::string& url() const { return url_; }
  const errs::Error& cause() const { return cause_; }

 private:
  std::string op_;
  std::string url_;
  errs::Error cause_;
};
errs::Error MakeError(std::string op, std::string url, errs::Error cause);

// A malformed percent escape; text `invalid URL escape "%zz"`.
class EscapeError : public errs::Node {
 public:
  explicit EscapeError(std::string escape) : escape_(std::move(escape)) {}
  std::string Message() const override;
  const std::string& escape() const { return escape_; }

 private:
  std::string escape_;
};

// A byte a host may not hold; text `invalid character " " in host name`.
class InvalidHostError : public errs::Node {
 public:
  explicit InvalidHostError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override;

 private:
  std::string text_;
};

// Causes of parse failures with fixed texts.
inline const errs::Error kErrMissingScheme = errs::New("missing protocol scheme");
inline const errs::Error kErrControlCharacter =
    errs::New("net/url: invalid control character in URL");
inline const errs::Error kErrEmptyURL = errs::New("empty url");
inline const errs::Error kErrInvalidRequestURI = errs::New("invalid URI for request");
inline const errs::Error kErrColonInFirstSegment =
    errs::New("first path segment in URL cannot contain colon");
inline const errs::Error kErrMissingBracket = errs::New("missing ']' in host");
inline const errs::Error kErrInvalidUserinfo = errs::New("net/url: invalid userinfo");
inline const errs::Error kErrSemicolonInQuery = errs::New("invalid semicolon separator in query");

}  // namespace kalvento::urlx
