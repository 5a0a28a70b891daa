// The FUSE tests run in a mount namespace of their own: a test process that
// dies, whatever kills it, leaves no mount behind, since the namespace and
// its mounts go with the process.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

int main(int argc, char** argv) {
  // Before any thread starts (unshare refuses a process with threads).
  // Where it fails, the mounts are made in the shared namespace and only
  // the tests' own unmounting removes them.
  if (::unshare(CLONE_NEWNS) == 0) ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
