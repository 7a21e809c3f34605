// Makes or checks the image of a folder with the builder's image code alone:
// for the image tests and the benchmark.
//
//   medium_image_tool write FOLDER IMAGE [DATE [LABEL]]
//   medium_image_tool write-by-library FOLDER IMAGE  (libisofs writing every byte)
//   medium_image_tool size FOLDER
//   medium_image_tool check IMAGE
//
// Prints one line for a failure, "ok", or a line per damaged file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "medium/src/image/image.h"
#include "medium/tests/folder_content.h"

namespace {

int Usage() {
  std::cerr << "usage: medium_image_tool write|write-by-library FOLDER IMAGE [DATE [LABEL]] | size FOLDER | "
               "check IMAGE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if ((command == "write" || command == "write-by-library") && argc >= 4) {
    const std::time_t date = argc >= 5 ? std::strtoll(argv[4], nullptr, 10) : 1700000000;
    const medium::Content content = medium::FolderContent(argv[2], date, argc >= 6 ? argv[5] : "ORBALIX");
    const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(argv[3]);
      return 1;
    }
    medium::ImageSums sums;
    const std::string error = command == "write" ? medium::WriteImage(content, fd, nullptr, sums)
                                                 : medium::WriteImageByLibrary(content, fd, sums);
    if (close(fd) != 0 && error.empty()) {
      std::perror(argv[3]);
      return 1;
    }
    if (!error.empty()) {
      std::cerr << error << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "size") {
    std::string error;
    const auto size = medium::ImageSize(medium::FolderContent(argv[2], 1700000000, "ORBALIX"), error);
    if (!size) {
      std::cerr << error << "\n";
      return 1;
    }
    std::cout << *size << "\n";
    return 0;
  }
  if (command == "check") {
    const medium::CheckResult result = medium::CheckImage(argv[2], nullptr, nullptr, nullptr);
    if (!result.error.empty()) std::cout << result.error << "\n";
    for (const medium::Damage& damage : result.damaged)
      std::cout << damage.path << ": " << damage.reason << "\n";
    if (result.ok()) std::cout << "ok\n";
    return result.ok() ? 0 : 1;
  }
  return Usage();
}
