// Random text on kernels without getrandom (before 3.17, such as the
// 2.6.36 kernels of older routers): a seccomp filter in a child process
// answers getrandom with ENOSYS, as such a kernel does.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "base/rand.h"

namespace base {
namespace {

// Makes getrandom fail with ENOSYS for the calling process; false when the
// kernel (or an emulator) does not take the filter.
bool HideGetrandom() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(RandWithoutGetrandom, DrawsFromUrandom) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (!HideGetrandom()) _exit(3);
    errno = 0;
    long rc = syscall(SYS_getrandom, nullptr, 0, 0);
    if (rc != -1 || errno != ENOSYS) _exit(4);  // the filter is not in force
    std::string out = Rand(32) + "\n" + Rand(32);
    bool ok = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    _exit(ok ? 0 : 5);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4) GTEST_SKIP() << "seccomp filters are not available here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got.size(), 65u) << got;
  std::string a = got.substr(0, 32), b = got.substr(33);
  // Without a fallback every byte reads as 0 and the text is all '0'.
  EXPECT_NE(a, std::string(32, '0'));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace base
