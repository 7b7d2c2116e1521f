#pragma once

// Reading JSON answers in route tests: a parsed body walked by member name
// and array position, where a step that does not exist reads as nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/jsonx/value.h"

namespace kalvento::httpapi::fixtures {

class Answer {
 public:
  // The body parsed; a failure to parse is a test failure.
  static Answer Of(std::string_view body) {
    auto parsed = jsonx::Parse(body);
    EXPECT_TRUE(parsed) << body;
    if (!parsed) return Answer();
    auto root = std::make_shared<const jsonx::Value>(std::move(*parsed));
    const jsonx::Value* at = root.get();
    return Answer(std::move(root), at);
  }

  Answer operator[](std::string_view name) const {
    return Answer(root_, at_ == nullptr ? nullptr : at_->Find(name));
  }
  Answer operator[](int index) const {
    if (at_ == nullptr || !at_->is_array() || index < 0 ||
        static_cast<std::size_t>(index) >= at_->array().size()) {
      return Answer(root_, nullptr);
    }
    return Answer(root_, &at_->array()[static_cast<std::size_t>(index)]);
  }

  bool Exists() const { return at_ != nullptr; }
  bool IsNull() const { return at_ != nullptr && at_->is_null(); }
  std::string String() const { return at_ != nullptr && at_->is_string() ? at_->text() : ""; }
  double Number() const { return at_ != nullptr && at_->is_number() ? std::stod(at_->text()) : -1; }
  bool Bool() const { return at_ != nullptr && at_->is_bool() && at_->bool_value(); }
  std::size_t Size() const { return at_ != nullptr && at_->is_array() ? at_->array().size() : 0; }

 private:
  Answer() = default;
  Answer(std::shared_ptr<const jsonx::Value> root, const jsonx::Value* at)
      : root_(std::move(root)), at_(at) {}

  std::shared_ptr<const jsonx::Value> root_;
  const jsonx::Value* at_ = nullptr;
};

}  // namespace kalvento::httpapi::fixtures
