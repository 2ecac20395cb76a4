/* Preloaded into vornsum by its tests, as a disk that breaks down midway
 * through a file: a read of a file whose name holds "read-fails" fails with
 * EIO once the file offset has left 0, so the first read succeeds and a
 * later one fails. Every other read is the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void *, size_t);
static read_fn real_read;

__attribute__((constructor)) static void find_read(void) {
  real_read = (read_fn)dlsym(RTLD_NEXT, "read");
}

static int fails_here(int fd) {
  char link[64], name[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, name, sizeof name - 1);
  if (n <= 0) return 0;
  name[n] = '\0';
  return strstr(name, "read-fails") != NULL && lseek(fd, 0, SEEK_CUR) > 0;
}

ssize_t read(int fd, void *buffer, size_t size) {
  if (fails_here(fd)) {
    errno = EIO;
    return -1;
  }
  return real_read(fd, buffer, size);
}
