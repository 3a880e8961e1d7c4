// SPDX-License-Identifier: MIT
// The BDAV form's record.
#include "encoder/forms/bdav.h"

#include "encoder/forms/form.h"
#include "encoder/forms/pack24.h"

namespace brevak {

// Joins the header and frame code shared by framed forms to BDAV's packers; the 20-bit layout goes
// first, and swapped arguments would still compile.
const output_form bdav_form{.facts = &bdav_facts,
                            .send_header = send_lpcm_header,
                            .packer = lpcm_packer<layout24::bdav20, layout24::bdav24>,
                            .put_bytes = lpcm_put_bytes};

}  // namespace brevak
