#pragma once

// Drawing steps the extract documents share.

#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/extract/extract.h"
#include "internal/documents/page/page.h"

namespace kalvento::documents::extract {

inline constexpr std::string_view kDash = "–";

// The run's texts and numbers as the documents print them.
struct Printed {
  const Run& run;
  const Options& options;
  const date::time_zone* zone;

  std::string Date(std::string_view text) const;
  std::string OrDash(std::string_view text) const;
  // The target content, else the THC/CBD statement with `thc_prefix`.
  std::string Content(std::string_view thc_prefix) const;
  std::string Factor() const;  // the number, or 12 underscores
};

// Label/value pairs on one baseline with their x positions.
struct FieldColumns {
  double label_x, value_x, second_label_x, second_value_x;
};
void Field(page::Builder& b, const FieldColumns& at, double y, std::string_view label,
           std::string_view value, std::string_view second_label = {},
           std::string_view second_value = {});

std::string AssembleBuilders(const std::vector<page::Builder>& pages);

}  // namespace kalvento::documents::extract
