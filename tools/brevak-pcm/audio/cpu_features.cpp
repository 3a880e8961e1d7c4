// SPDX-License-Identifier: MIT
#include "audio/cpu_features.h"

namespace brevak_tool {

const cpu_features &cpu() {
    static const cpu_features found = [] {
        cpu_features f;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        f.ssse3 = __builtin_cpu_supports("ssse3") != 0;
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
        return f;
    }();
    return found;
}

}  // namespace brevak_tool
