#pragma once
// While a FilePermissionsBind lives, the permission bits of files and
// folders bind the calling thread as they bind any user, also when the
// tests run as root: root's two overrides (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) leave the thread's effective set and come back at
// the end. Capabilities belong to a thread, so other threads keep theirs.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lorvey::test {

class FilePermissionsBind {
 public:
  FilePermissionsBind() {
    if (::geteuid() != 0 || !get(saved_)) return;
    __user_cap_data_struct bound[_LINUX_CAPABILITY_U32S_3];
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) bound[i] = saved_[i];
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) bound[cap / 32].effective &= ~(1u << (cap % 32));
    changed_ = set(bound);
  }
  ~FilePermissionsBind() {
    if (changed_) (void)set(saved_);
  }
  FilePermissionsBind(const FilePermissionsBind&) = delete;
  FilePermissionsBind& operator=(const FilePermissionsBind&) = delete;

  // False only when running as root and the overrides could not be dropped.
  bool ok() const { return ::geteuid() != 0 || changed_; }

 private:
  static bool get(__user_cap_data_struct* data) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &head, data) == 0;
  }
  static bool set(__user_cap_data_struct* data) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &head, data) == 0;
  }

  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool changed_ = false;
};

}  // namespace lorvey::test
