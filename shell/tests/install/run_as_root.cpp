// Stands in for an elevation command whose prompt the administrator granted: installed set-uid
// root by the test, it runs its arguments as root.
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || ::setgid(0) != 0 || ::setuid(0) != 0)
    return 127;
  ::execv(argv[1], argv + 1);
  return 127;
}
