// Stands in for pkexec in tests, doing what the uninstaller relies on:
// called as "pkexec-dismissed" it exits 126 (the password dialog was
// dismissed), as "pkexec-refused" 127 (no rights); under any other name it
// starts the program it is given the way pkexec does: ended by SIGTERM when
// its parent ends, and with every descriptor from 3 up closed.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <linux/close_range.h>

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash != nullptr ? slash + 1 : argv[0];
  if (std::strcmp(name, "pkexec-dismissed") == 0) return 126;
  if (std::strcmp(name, "pkexec-refused") == 0) {
    std::fputs("Not authorized\n", stderr);
    return 127;
  }
  if (argc < 2 || argv[1][0] != '/') return 127;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(argv[1], argv + 1);
  return 127;
}
