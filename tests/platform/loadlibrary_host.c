/* SPDX-License-Identifier: MIT */
/* A Windows host that loads the DLL at run time and finds the ten
 * functions by their plain names, as the module's traditional hosts do:
 * argv[1] is the DLL's name or path (default brevak_pcm.dll). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "consumer.h"

int main(int argc, char **argv) {
    struct brevak_api api;
    const char *path = argc > 1 ? argv[1] : "brevak_pcm.dll";
    HMODULE library;
    unsigned i;
    int failed = 0;

    library = LoadLibraryA(path);
    if (library == NULL) {
        fprintf(stderr, "LoadLibrary(%s): error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }
    for (i = 0; i < BREVAK_API_FUNCTIONS; ++i) {
        FARPROC symbol = GetProcAddress(library, brevak_api_names[i]);
        if (symbol == NULL) {
            fprintf(stderr, "LoadLibrary host: %s not exported by name\n", brevak_api_names[i]);
            ++failed;
            continue;
        }
        /* Every slot is a function pointer of the same size as FARPROC. */
        memcpy(brevak_api_slot(&api, i), &symbol, sizeof symbol);
    }
    if (failed == 0) failed = consumer_run(&api, "LoadLibrary");
    if (!FreeLibrary(library)) {
        fprintf(stderr, "FreeLibrary: error %lu\n", (unsigned long)GetLastError());
        ++failed;
    }
    if (failed == 0) printf("LoadLibrary host: ten names found, all checks passed\n");
    return failed == 0 ? 0 : 1;
}
