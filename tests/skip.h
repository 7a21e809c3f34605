// The one rule for a test case that this machine cannot serve, for
// GoogleTest: INSTALAR_SKIP(need, reason) skips the case with its reason,
// or fails it under CI=true when a CI machine is known to give what is
// missing (root, a mount namespace of its own, loop devices, /dev/kvm).
// The shell tests' twin is tests/skip.sh; docs/testing.md lists the cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace instalar_test {

inline bool CiGives(std::string_view need) {
  const char* ci = std::getenv("CI");
  if (!ci || std::strcmp(ci, "true") != 0) return false;
  for (std::string_view given : {"root", "mount-namespace", "loop", "kvm"})
    if (need == given) return true;
  return false;
}

#if defined(__linux__)
// Moves this process into a mount namespace of its own whose mounts
// propagate nowhere. Fails in a root entered with chroot whose top is no
// mount point, and where namespaces are not allowed.
inline bool EnterOwnMountNamespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
#endif

}  // namespace instalar_test

#define INSTALAR_SKIP(need, reason)                                                      \
  do {                                                                                   \
    if (::instalar_test::CiGives(need))                                                  \
      FAIL() << "a CI machine gives " << (need) << ", and this one did not: " << reason; \
    GTEST_SKIP() << reason << " (needs " << (need) << ")";                               \
  } while (0)
