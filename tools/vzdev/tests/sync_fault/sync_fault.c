// Loaded with LD_PRELOAD into one program of a test: counts its fsync and
// fdatasync calls (its own and SQLite's) and fails one of them with EIO, as
// a disk with a passing fault would.
//
//   VZ_SYNC_FAULT_PROGRAM  only the process of this name counts (others pass)
//   VZ_SYNC_FAULT_AT       the call, counted from 1, that fails; 0: none
//   VZ_SYNC_FAULT_COUNT    a file the count is written to at exit
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static atomic_long calls;

// The next definition of a function; dlsym answers an object pointer.
static int (*nextDefinition(const char* name))(int) {
    void* symbol = dlsym(RTLD_NEXT, name);
    int (*function)(int) = NULL;
    memcpy(&function, &symbol, sizeof function);
    return function;
}

static int counted(void) {
    const char* program = getenv("VZ_SYNC_FAULT_PROGRAM");
    return program == NULL || strcmp(program, program_invocation_short_name) == 0;
}

static int failsNow(void) {
    if (!counted()) return 0;
    const long call = atomic_fetch_add(&calls, 1) + 1;
    const char* at = getenv("VZ_SYNC_FAULT_AT");
    return at != NULL && atol(at) == call;
}

// The call itself, or EIO where it is the one that fails.
static int syncOrFail(int (*real)(int), int fd) {
    if (failsNow()) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = nextDefinition("fsync");
    return syncOrFail(real, fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = nextDefinition("fdatasync");
    return syncOrFail(real, fd);
}

__attribute__((destructor)) static void writeCount(void) {
    const char* path = getenv("VZ_SYNC_FAULT_COUNT");
    if (path == NULL || !counted()) return;
    FILE* out = fopen(path, "w");
    if (out == NULL) return;
    fprintf(out, "%ld\n", atomic_load(&calls));
    fclose(out);
}
