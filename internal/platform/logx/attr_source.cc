/*
 * Collects what a source emits into a vector, in the order of the calls, through a sink that
 * appends one attribute per call.
 */
#include "internal/platform/logx/attr_source.h"

#include <string>

namespace kalvento::logx {
namespace {

class ListSink final : public AttrSink {
 public:
  void String(std::string_view key, std::string_view value) override {
    attrs.push_back(logx::String(std::string(key), value));
  }
  void Int(std::string_view key, std::int64_t value) override {
    attrs.push_back(logx::Int(std::string(key), value));
  }
  void Bool(std::string_view key, bool value) override {
    attrs.push_back(logx::Bool(std::string(key), value));
  }
  void Duration(std::string_view key, std::chrono::nanoseconds value) override {
    attrs.push_back(logx::Duration(std::string(key), value));
  }

  std::vector<Attr> attrs;
};

}  // namespace

std::vector<Attr> AttrsOf(const AttrSource& source) {
  ListSink sink;
  source.Emit(sink);
  // A member of a local is not moved implicitly on return, so without std::move the whole list
  // would be copied.
  return std::move(sink.attrs);
}

}  // namespace kalvento::logx
