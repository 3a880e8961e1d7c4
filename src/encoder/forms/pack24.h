/* SPDX-License-Identifier: MIT */
// Packers for 20 and 24-bit PCM (3 bytes per sample, little-endian, as the
// host sends it) into the LPCM forms' layouts. Each takes a whole number of
// its layout's groups.
#pragma once

#include <cstdint>

#include "encoder/forms/form.h"

namespace brevak {

enum class layout24 {
    bdav24,  // every sample big-endian in 3 bytes
    bdav20,  // the same with the low 4 bits zero
    dvd24,   // groups of two sample times: high 16 bits of each, then low bytes
    dvd20,   // the same with the low nibbles, two to a byte
};

// The packer for a layout and a channel count (1, 2 or 6): a vector kernel
// where the CPU has one and the layout allows it, else the plain one.
pack_fn packer24(layout24 layout, uint32_t channels);

// The same, never a vector kernel: what the vector kernels are tested with.
pack_fn plain_packer24(layout24 layout, uint32_t channels);

}  // namespace brevak
