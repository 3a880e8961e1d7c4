/* SPDX-License-Identifier: MIT */
// Settings validation shared by the check calls and brevakNew.
#pragma once

#include "brevak_pcm.h"

namespace brevak {

// brevakCheckSettings without the export: reporter the module's own,
// enumeration restarted, first finding reported into the last-error text.
int32_t check_settings(const brevak_settings *settings, int32_t stream_type,
                       uint32_t sample_rate);

}  // namespace brevak
