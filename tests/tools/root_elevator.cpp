// A stand-in for the desktop's elevator (pkexec), installed setuid root by
// the tests that need one: it becomes root wholly (real, effective and
// saved ids, no supplementary groups), as the real one does once the user
// agreed, and runs the program it was given with its arguments. The caller,
// an ordinary user, can then no longer signal that program.
//
//   root_elevator PROGRAM [ARGUMENTS...]
//
// 127 (not authorised) when it cannot become root or run the program.
#include <grp.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 127;
  }
  if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
    std::perror("root_elevator");
    return 127;
  }
  ::execv(argv[1], argv + 1);
  std::perror("root_elevator");
  return 127;
}
