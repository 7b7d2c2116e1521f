#pragma once

// Attributes handed over one at a time, for a caller on a hot path (the
// request log writes a line per request) that writes them straight from its
// own data instead of building a list of Attr values first. A handler that
// writes text takes them directly into its line; any other handler gets them
// as the list they stand for.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/logx/value.h"

namespace kalvento::logx {

// Takes a record's attributes in order. The texts are only borrowed: a sink
// that keeps them copies them.
class AttrSink {
 public:
  virtual void String(std::string_view key, std::string_view value) = 0;
  virtual void Int(std::string_view key, std::int64_t value) = 0;
  virtual void Bool(std::string_view key, bool value) = 0;
  virtual void Duration(std::string_view key, std::chrono::nanoseconds value) = 0;

 protected:
  ~AttrSink() = default;
};

// A record's attributes: Emit hands them to the sink, the same ones each
// time it is called.
class AttrSource {
 public:
  virtual void Emit(AttrSink& sink) const = 0;

 protected:
  ~AttrSource() = default;
};

// The attributes of a source as the list a Record carries: String gives
// kind String, Int Int64, Bool Bool and Duration Duration.
std::vector<Attr> AttrsOf(const AttrSource& source);

}  // namespace kalvento::logx
