// SPDX-License-Identifier: Zlib
// GoogleTest's Notification for the Windows build of the tests, given to every source that
// includes GoogleTest (-include). GoogleTest 1.12 writes that one class with std::mutex and
// std::condition_variable, which the mingw-w64 toolchain with Win32 threads does not have; this
// one waits on a Win32 event. The rest of GoogleTest has its own Win32 locks.
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification();
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify();
  void WaitForNotification();

 private:
  void* event_;  // a manual-reset event
};

}  // namespace internal
}  // namespace testing
