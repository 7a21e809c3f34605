// A stand-in launcher process for the tests of the POSIX host services:
//   posix_probe dir            prints the program directory
//   posix_probe launch PATH    starts PATH, prints "started" or the failure
//                              number, and exits at once
#include <cstdio>
#include <string>

#include "host/posix/posix.h"

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "dir") {
    std::printf("%s\n", host::posix::ProgramDirectory().c_str());
    return 0;
  }
  if (verb == "launch" && argc > 2) {
    const host::LaunchResult result = host::posix::Launch(argv[2]);
    if (result.started()) {
      std::printf("started\n");
    } else {
      std::printf("%d\n", result.failure->number);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: posix_probe dir | launch PATH\n");
  return 2;
}
