/* SPDX-License-Identifier: MIT */
// What the CPU offers the tool's kernels, probed once for the whole tool
// (the module has a probe of its own, behind its interface).
#pragma once

namespace brevak_tool {

struct cpu_features {
    bool ssse3 = false;
    bool avx2 = false;
};

// The features of this CPU; all false where the tool has no kernels for
// the architecture.
const cpu_features &cpu();

}  // namespace brevak_tool
