// Loaded with LD_PRELOAD into one program of a test: holds the first write
// into a chosen file after its first part, so that the test sees the file
// half written for certain and can kill the program there, however busy the
// machine is.
//
//   VZ_WRITE_HOLD_FOLDER  the folder the file is written in (its real path)
//   VZ_WRITE_HOLD_NAME    a part of the file's name
//
// The first copy_file_range or write into such a file passes at most 64 KiB
// on, then the program writes "write held: PATH\n" to its standard output
// and waits for a line or the end of its standard input; the call then
// answers the part it wrote, and the caller goes on with the rest.
//
//   VZ_RENAME_HOLD_NAME   instead: a part of the name of a file renamed
//
// The first renameat2 of such a file, written whole by then, waits before
// it renames: "rename held: PATH\n", then a line or the end of input.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const size_t kPassedPart = 64 * 1024;

static atomic_int held;
static atomic_int renameHeld;

static void* nextDefinition(const char* name) { return dlsym(RTLD_NEXT, name); }

static ssize_t realWrite(int fd, const void* buffer, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL) {
        void* symbol = nextDefinition("write");
        memcpy(&real, &symbol, sizeof real);
    }
    return real(fd, buffer, count);
}

// Whether `fd` is the chosen file, and none was held before: then it is
// held from now on.
static int holdsNow(int fd, char* path) {
    const char* folder = getenv("VZ_WRITE_HOLD_FOLDER");
    const char* name = getenv("VZ_WRITE_HOLD_NAME");
    if (folder == NULL || name == NULL || atomic_load(&held)) return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, PATH_MAX - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    const char* slash = strrchr(path, '/');
    if (slash == NULL) return 0;
    const size_t folderLength = (size_t)(slash - path);
    if (strlen(folder) != folderLength || strncmp(path, folder, folderLength) != 0) return 0;
    if (strstr(slash + 1, name) == NULL) return 0;
    return atomic_exchange(&held, 1) == 0;
}

static void reportAndWait(const char* what, const char* path) {
    char line[PATH_MAX + 32];
    const int length = snprintf(line, sizeof line, "%s held: %s\n", what, path);
    for (int at = 0; at < length;) {
        const ssize_t n = realWrite(STDOUT_FILENO, line + at, (size_t)(length - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += (int)n;
    }
    for (;;) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return;
    }
}

// After the first part of a held write: waits there, and answers that part.
// Where nothing was written (or the file system lacks the call), the next
// call is held instead.
static ssize_t heldAfter(ssize_t passed, const char* path) {
    if (passed <= 0) {
        atomic_store(&held, 0);
        return passed;
    }
    const int savedErrno = errno;
    reportAndWait("write", path);
    errno = savedErrno;
    return passed;
}

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count, unsigned flags) {
    static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned);
    if (real == NULL) {
        void* symbol = nextDefinition("copy_file_range");
        memcpy(&real, &symbol, sizeof real);
    }
    char path[PATH_MAX];
    if (!holdsNow(out, path)) return real(in, inOffset, out, outOffset, count, flags);
    return heldAfter(real(in, inOffset, out, outOffset, count < kPassedPart ? count : kPassedPart, flags), path);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    char path[PATH_MAX];
    if (!holdsNow(fd, path)) return realWrite(fd, buffer, count);
    return heldAfter(realWrite(fd, buffer, count < kPassedPart ? count : kPassedPart), path);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (real == NULL) {
        void* symbol = nextDefinition("renameat2");
        memcpy(&real, &symbol, sizeof real);
    }
    const char* name = getenv("VZ_RENAME_HOLD_NAME");
    const char* slash = strrchr(from, '/');
    if (name != NULL && strstr(slash != NULL ? slash + 1 : from, name) != NULL &&
        atomic_exchange(&renameHeld, 1) == 0) {
        const int savedErrno = errno;
        // A name taken relative to an open folder is reported by its whole
        // path, which the test looks at.
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s", from);
        if (from[0] != '/' && fromFolder != AT_FDCWD) {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fromFolder);
            const ssize_t length = readlink(link, path, PATH_MAX - 1);
            if (length > 0) snprintf(path + length, (size_t)(PATH_MAX - length), "/%s", from);
        }
        reportAndWait("rename", path);
        errno = savedErrno;
    }
    return real(fromFolder, from, toFolder, to, flags);
}
