/* SPDX-License-Identifier: MIT */
/* The host that loads the installed library at run time, as the module's
 * real hosts do: argv[1] is the library's path. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "consumer.h"

int main(int argc, char **argv) {
    struct brevak_api api;
    void *library;
    unsigned i;
    int failed = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    for (i = 0; i < BREVAK_API_FUNCTIONS; ++i) {
        void *symbol = dlsym(library, brevak_api_names[i]);
        if (symbol == NULL) {
            fprintf(stderr, "dlopen host: %s not found\n", brevak_api_names[i]);
            ++failed;
            continue;
        }
        /* POSIX: a data pointer from dlsym holds the function's address;
         * ISO C has no cast between the two, so copy the representation. */
        memcpy(brevak_api_slot(&api, i), &symbol, sizeof symbol);
    }
    if (failed == 0) failed = consumer_run(&api, "dlopen");
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        ++failed;
    }
    if (failed == 0) printf("dlopen host: ten names found, all checks passed\n");
    return failed == 0 ? 0 : 1;
}
