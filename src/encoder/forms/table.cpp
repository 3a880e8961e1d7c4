// SPDX-License-Identifier: MIT
// The forms' records, each found through the facts it carries: the facts
// table (forms/units.h) is the one list of forms, by output_type, and the
// order here does not matter.
#include "encoder/forms/bdav.h"
#include "encoder/forms/dvd.h"
#include "encoder/forms/form.h"
#include "encoder/forms/units.h"
#include "encoder/forms/wav.h"

namespace brevak {
namespace {

const output_form *const records[] = {&dvd_form, &bdav_form, &wav_form, &wav_extensible_form,
                                      &wave64_form};
static_assert(sizeof records / sizeof records[0] == form_count);

}  // namespace

const output_form *find_form(uint32_t output_type) {
    const form_facts *facts = facts_of(output_type);
    for (const output_form *record : records)
        if (facts != nullptr && record->facts == facts) return record;
    return nullptr;
}

}  // namespace brevak
