// SPDX-License-Identifier: MIT
// The records of the forms, in output_type order (as forms/units.h).
#include "encoder/forms/bdav.h"
#include "encoder/forms/dvd.h"
#include "encoder/forms/form.h"
#include "encoder/forms/units.h"
#include "encoder/forms/wav.h"

namespace brevak {
namespace {

const output_form *const records[] = {&dvd_form, &bdav_form, &wav_form};
static_assert(sizeof records / sizeof records[0] == form_count);

}  // namespace

const output_form *find_form(uint32_t output_type) {
    return output_type < form_count ? records[output_type] : nullptr;
}

}  // namespace brevak
