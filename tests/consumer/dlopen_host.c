/* SPDX-License-Identifier: MIT */
/* The host that loads the installed library at run time, as the module's
 * real hosts do: argv[1] is the library's path. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "consumer.h"

static const char *const names[] = {
    "brevakDefaults", "brevakCheckSettings", "brevakCheckFirst", "brevakCheckNext",
    "brevakGetLastErrString", "brevakNew", "brevakInit", "brevakPutBytes",
    "brevakDone", "brevakFree",
};

int main(int argc, char **argv) {
    struct brevak_api api;
    /* The table's members, in the order of names. */
    void *const slots[] = {
        &api.defaults, &api.check_settings, &api.check_first, &api.check_next,
        &api.last_error, &api.create, &api.init, &api.put_bytes,
        &api.done, &api.release,
    };
    void *library;
    size_t i;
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
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        void *symbol = dlsym(library, names[i]);
        if (symbol == NULL) {
            fprintf(stderr, "dlopen host: %s not found\n", names[i]);
            ++failed;
            continue;
        }
        /* POSIX: a data pointer from dlsym holds the function's address;
         * ISO C has no cast between the two, so copy the representation. */
        memcpy(slots[i], &symbol, sizeof symbol);
    }
    if (failed == 0) failed = consumer_run(&api, "dlopen");
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        ++failed;
    }
    if (failed == 0) printf("dlopen host: ten names found, all checks passed\n");
    return failed == 0 ? 0 : 1;
}
