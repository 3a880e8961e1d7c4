// SPDX-License-Identifier: MIT
// The BDAV form's record and its packers.
#include "encoder/forms/bdav.h"

#include "encoder/forms/form.h"
#include "encoder/forms/pack24.h"
#include "writer/byteswap.h"

namespace brevak {
namespace {

pack_fn bdav_packer(uint32_t quantization, uint32_t channels) {
    if (quantization == 0) return best_swap_kernel();
    return packer24(quantization == 1 ? layout24::bdav20 : layout24::bdav24, channels);
}

}  // namespace

const output_form bdav_form{&bdav_facts, send_lpcm_header, bdav_packer, lpcm_put_bytes};

}  // namespace brevak
