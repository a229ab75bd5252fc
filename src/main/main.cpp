#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("Lorvey Remote %s\n", LORVEY_VERSION);
    return 0;
  }
  std::printf("Lorvey Remote %s\n", LORVEY_VERSION);
  return 0;
}
