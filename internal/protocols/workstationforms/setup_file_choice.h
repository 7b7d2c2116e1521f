#pragma once

// The answer of the workstation window's set-up file chooser
// ("nativesetup.SetupFiles.ChooseSetupFile") as the page reads it.

#include <string>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::workstationforms {

// canceled true, or canceled false with the file's base name and its text.
struct SetupFileChoice {
  bool canceled = false;
  std::string name{};
  std::string contents{};

  static const jsonx::Fields<SetupFileChoice>& JsonFields();
};

}  // namespace kalvento::workstationforms
