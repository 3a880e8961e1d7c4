// SPDX-License-Identifier: MIT
// The DVD form's record.
#include "encoder/forms/dvd.h"

#include "encoder/forms/form.h"
#include "encoder/forms/pack24.h"

namespace brevak {

const output_form dvd_form{&dvd_facts, send_lpcm_header,
                           lpcm_packer<layout24::dvd20, layout24::dvd24>, lpcm_put_bytes};

}  // namespace brevak
