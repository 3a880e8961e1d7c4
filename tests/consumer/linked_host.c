/* SPDX-License-Identifier: MIT */
/* The host linked against the installed library (CMake or pkg-config). */
#include <stdio.h>

#include "consumer.h"

int main(void) {
    const struct brevak_api api = {
        brevakDefaults, brevakCheckSettings, brevakCheckFirst, brevakCheckNext,
        brevakGetLastErrString, brevakNew, brevakInit, brevakPutBytes,
        brevakDone, brevakFree,
    };
    int failed = consumer_run(&api, "linked");
    if (failed == 0) printf("linked host: all checks passed\n");
    return failed == 0 ? 0 : 1;
}
