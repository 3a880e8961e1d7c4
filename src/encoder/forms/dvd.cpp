// SPDX-License-Identifier: MIT
// The DVD form's record and its packers.
#include "encoder/forms/dvd.h"

#include "encoder/forms/form.h"
#include "encoder/forms/pack24.h"
#include "writer/byteswap.h"

namespace brevak {
namespace {

pack_fn dvd_packer(uint32_t quantization, uint32_t channels) {
    if (quantization == 0) return best_swap_kernel();
    return packer24(quantization == 1 ? layout24::dvd20 : layout24::dvd24, channels);
}

}  // namespace

const output_form dvd_form{&dvd_facts, send_lpcm_header, dvd_packer, lpcm_put_bytes};

}  // namespace brevak
