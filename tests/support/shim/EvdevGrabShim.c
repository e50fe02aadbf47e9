/* EVIOCGRAB and EVIOCREVOKE pass their argument as a value. On a FUSE file the kernel
 * takes every ioctl argument for a pointer to the data and refuses these two with EFAULT,
 * so on FUSE descriptors this passes a pointer to the value instead. Loaded with
 * LD_PRELOAD into programs, and built into the tests that read emulated event nodes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/input.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/vfs.h>

#define FUSE_SUPER_MAGIC 0x65735546

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    if (!next) {
        void* found = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&next, &found, sizeof next);
    }
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    struct statfs filesystem;
    if ((request == EVIOCGRAB || request == EVIOCREVOKE) && fstatfs(fd, &filesystem) == 0 &&
        filesystem.f_type == FUSE_SUPER_MAGIC) {
        int value = (int)(intptr_t)argument;
        return next(fd, request, &value);
    }
    return next(fd, request, argument);
}
