/* libudev takes a path for a device's sysfs entry only where the file
 * system says it is sysfs. The stand-in entries wine_hid_host makes are on
 * tmpfs: for them (below $ZK_SYSFS_STANDIN, and /sys/class/hidraw) this
 * preloaded library gives sysfs's magic. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

#define SYSFS_MAGIC_NUMBER 0x62656572

/* The next definition of `name` (ISO C has no cast from dlsym's pointer to
 * a function's). */
static void next(void* function, size_t size, const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(function, &symbol, size);
}

static int under(const char* path, const char* root) {
  size_t length = strlen(root);
  return length && strncmp(path, root, length) == 0 && (path[length] == '/' || !path[length]);
}

static int standIn(const char* path) {
  const char* root = getenv("ZK_SYSFS_STANDIN");
  return (root && under(path, root)) || under(path, "/sys/class/hidraw");
}

static int standInFd(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  return standIn(path);
}

int fstatfs(int fd, struct statfs* buf) {
  static int (*real)(int, struct statfs*);
  if (!real) next(&real, sizeof real, "fstatfs");
  int result = real(fd, buf);
  if (result == 0 && standInFd(fd)) buf->f_type = SYSFS_MAGIC_NUMBER;
  return result;
}

int fstatfs64(int fd, struct statfs64* buf) {
  static int (*real)(int, struct statfs64*);
  if (!real) next(&real, sizeof real, "fstatfs64");
  int result = real(fd, buf);
  if (result == 0 && standInFd(fd)) buf->f_type = SYSFS_MAGIC_NUMBER;
  return result;
}

int statfs(const char* path, struct statfs* buf) {
  static int (*real)(const char*, struct statfs*);
  if (!real) next(&real, sizeof real, "statfs");
  int result = real(path, buf);
  if (result == 0 && standIn(path)) buf->f_type = SYSFS_MAGIC_NUMBER;
  return result;
}

int statfs64(const char* path, struct statfs64* buf) {
  static int (*real)(const char*, struct statfs64*);
  if (!real) next(&real, sizeof real, "statfs64");
  int result = real(path, buf);
  if (result == 0 && standIn(path)) buf->f_type = SYSFS_MAGIC_NUMBER;
  return result;
}
