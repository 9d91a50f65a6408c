// A library the fault tests preload into QuillmarDOS to make the file system fail on cue:
//
//   QUILLMAR_FAULT_WRITE_PATH=SUFFIX  QUILLMAR_FAULT_WRITE_BYTES=N
//       writes to files whose path ends with SUFFIX succeed for N bytes in all (as many files as
//       there are, the way a disk fills up), then fail with ENOSPC;
//   QUILLMAR_FAULT_WRITE_OPEN=K (with the two above)
//       only the K-th file opened for writing under such a path counts: a disk that fills up
//       while a file is written anew, where writing over bytes already there still works;
//   QUILLMAR_FAULT_READ_PATH=SUFFIX   QUILLMAR_FAULT_READ_FROM=N
//       reads of such files fail with EIO from byte N of the file on, as on a disk with a bad
//       area there; a read that reaches it gives the bytes before it.
//
// Only files opened after the library was loaded are watched. Built for the tests alone, never
// linked into a program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kMaxDescriptors = 1024 };
enum Watch { kNone = 0, kWrites = 1, kReads = 2 };

static _Atomic unsigned char watched[kMaxDescriptors];
static _Atomic long long writeBudget = -1;
static _Atomic long long readLimit = -1;
static _Atomic int budgetsRead;
static _Atomic long long writeOpens;

static long long BudgetFrom(const char* name)
{
    const char* value = getenv(name);
    return value ? atoll(value) : -1;
}

static void ReadBudgets(void)
{
    if (atomic_exchange(&budgetsRead, 1))
        return;
    atomic_store(&writeBudget, BudgetFrom("QUILLMAR_FAULT_WRITE_BYTES"));
    atomic_store(&readLimit, BudgetFrom("QUILLMAR_FAULT_READ_FROM"));
}

static int EndsWith(const char* path, const char* variable)
{
    const char* suffix = getenv(variable);
    if (!path || !suffix || !*suffix)
        return 0;
    const size_t length = strlen(path);
    const size_t suffixLength = strlen(suffix);
    return length >= suffixLength && strcmp(path + length - suffixLength, suffix) == 0;
}

static int OpenCounts(long long opened)
{
    const long long counted = BudgetFrom("QUILLMAR_FAULT_WRITE_OPEN");
    return counted < 0 || opened == counted;
}

static int Watched(const char* path, int flags, int fd)
{
    ReadBudgets();
    if (fd < 0 || fd >= kMaxDescriptors)
        return fd;
    unsigned char watch = kNone;
    if (EndsWith(path, "QUILLMAR_FAULT_WRITE_PATH") && (flags & O_ACCMODE) != O_RDONLY &&
        OpenCounts(atomic_fetch_add(&writeOpens, 1) + 1))
        watch |= kWrites;
    if (EndsWith(path, "QUILLMAR_FAULT_READ_PATH"))
        watch |= kReads;
    atomic_store(&watched[fd], watch);
    return fd;
}

// How many of `wanted` bytes the disk still takes; -1 with errno ENOSPC when none.
static ssize_t Writable(int fd, size_t wanted)
{
    if (fd < 0 || fd >= kMaxDescriptors || !(atomic_load(&watched[fd]) & kWrites) || atomic_load(&writeBudget) < 0)
        return (ssize_t)wanted;
    long long left = atomic_load(&writeBudget);
    for (;;) {
        if (left <= 0) {
            errno = ENOSPC;
            return -1;
        }
        const long long taken = (long long)wanted < left ? (long long)wanted : left;
        if (atomic_compare_exchange_weak(&writeBudget, &left, left - taken))
            return (ssize_t)taken;
    }
}

// The C library's own function; looked up again by a racing thread it is the same one.
#define NEXT(name) static __typeof__(name)* next_##name; if (!next_##name) next_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...)
{
    NEXT(open);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Watched(path, flags, next_open(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    NEXT(open64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Watched(path, flags, next_open64(path, flags, mode));
}

int openat(int directory, const char* path, int flags, ...)
{
    NEXT(openat);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Watched(path, flags, next_openat(directory, path, flags, mode));
}

int openat64(int directory, const char* path, int flags, ...)
{
    NEXT(openat64);
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return Watched(path, flags, next_openat64(directory, path, flags, mode));
}

int close(int fd)
{
    NEXT(close);
    if (fd >= 0 && fd < kMaxDescriptors)
        atomic_store(&watched[fd], kNone);
    return next_close(fd);
}

ssize_t write(int fd, const void* data, size_t size)
{
    NEXT(write);
    const ssize_t allowed = Writable(fd, size);
    return allowed < 0 ? -1 : next_write(fd, data, (size_t)allowed);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    NEXT(pwrite);
    const ssize_t allowed = Writable(fd, size);
    return allowed < 0 ? -1 : next_pwrite(fd, data, (size_t)allowed, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    NEXT(pwrite64);
    const ssize_t allowed = Writable(fd, size);
    return allowed < 0 ? -1 : next_pwrite64(fd, data, (size_t)allowed, offset);
}

// Whole vectors only: a partial write of the first one is enough to show a filling disk.
ssize_t writev(int fd, const struct iovec* vectors, int count)
{
    NEXT(writev);
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vectors[i].iov_len;
    const ssize_t allowed = Writable(fd, total);
    if (allowed < 0)
        return -1;
    if ((size_t)allowed == total)
        return next_writev(fd, vectors, count);
    NEXT(write);
    return next_write(fd, vectors[0].iov_base, (size_t)allowed < vectors[0].iov_len ? (size_t)allowed : vectors[0].iov_len);
}

// How many of `wanted` bytes at `offset` lie before the bad area; -1 with errno EIO when none.
static ssize_t Readable(int fd, size_t wanted, off_t offset)
{
    const long long limit = atomic_load(&readLimit);
    if (fd < 0 || fd >= kMaxDescriptors || !(atomic_load(&watched[fd]) & kReads) || limit < 0 || offset < 0)
        return (ssize_t)wanted;
    if (offset >= limit) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)((long long)wanted < limit - offset ? (long long)wanted : limit - offset);
}

ssize_t read(int fd, void* data, size_t size)
{
    NEXT(read);
    NEXT(lseek);
    const ssize_t allowed = Readable(fd, size, next_lseek(fd, 0, SEEK_CUR));
    return allowed < 0 ? -1 : next_read(fd, data, (size_t)allowed);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset)
{
    NEXT(pread);
    const ssize_t allowed = Readable(fd, size, offset);
    return allowed < 0 ? -1 : next_pread(fd, data, (size_t)allowed, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset)
{
    NEXT(pread64);
    const ssize_t allowed = Readable(fd, size, offset);
    return allowed < 0 ? -1 : next_pread64(fd, data, (size_t)allowed, offset);
}
