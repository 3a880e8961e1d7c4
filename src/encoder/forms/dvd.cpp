// SPDX-License-Identifier: MIT
// The DVD form's record.
#include "encoder/forms/dvd.h"

#include "encoder/forms/form.h"
#include "encoder/forms/pack24.h"

namespace brevak {

const output_form dvd_form{.facts = &dvd_facts,
                           .send_header = send_lpcm_header,
                           .packer = lpcm_packer<layout24::dvd20, layout24::dvd24>,
                           .put_bytes = lpcm_put_bytes};

}  // namespace brevak
