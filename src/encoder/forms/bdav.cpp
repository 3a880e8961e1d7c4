// SPDX-License-Identifier: MIT
// The BDAV form's record.
#include "encoder/forms/bdav.h"

#include "encoder/forms/form.h"
#include "encoder/forms/pack24.h"

namespace brevak {

const output_form bdav_form{&bdav_facts, send_lpcm_header,
                            lpcm_packer<layout24::bdav20, layout24::bdav24>, lpcm_put_bytes};

}  // namespace brevak
