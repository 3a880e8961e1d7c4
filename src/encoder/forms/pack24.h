/* SPDX-License-Identifier: MIT */
// Packers for 20 and 24-bit PCM (3 bytes per sample, little-endian, as the
// host sends it) into the LPCM forms' layouts. Each takes a whole number of
// its layout's groups.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/forms/form.h"
#include "writer/byteswap.h"

namespace brevak {

enum class layout24 {
    bdav24,  // every sample big-endian in 3 bytes
    bdav20,  // the same with the low 4 bits zero
    dvd24,   // groups of four values (two for mono): high 16 bits of each, then low bytes
    dvd20,   // the same with the low nibbles, two to a byte
};

// Every kernel for a layout and a channel count (1 to 8), the plain one
// first: what the vector kernels are tested against.
std::span<const kernel> kernels24(layout24 layout, uint32_t channels);

// The best of them that this CPU runs.
inline pack_fn packer24(layout24 layout, uint32_t channels) {
    return best_kernel(kernels24(layout, channels));
}

// A framed form's packer (output_form::packer): 16-bit samples byte-swapped,
// 20 and 24-bit ones in the form's two layouts.
template <layout24 twenty, layout24 twenty_four>
pack_fn lpcm_packer(uint32_t quantization, uint32_t channels) {
    if (quantization == 0) return best_swap_kernel();
    return packer24(quantization == 1 ? twenty : twenty_four, channels);
}

}  // namespace brevak
