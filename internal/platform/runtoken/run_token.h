#pragma once

// The token that names this running program in what it leaves in a store
// for itself to finish (a pending status mark, say). It is drawn once per
// process, so a program started again on the same store does not take what
// its earlier run left for its own.

#include <string>

namespace kalvento::runtoken {

const std::string& ThisRun();

}  // namespace kalvento::runtoken
