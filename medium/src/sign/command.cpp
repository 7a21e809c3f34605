#include "medium/src/sign/command.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "medium/src/content/names.h"
#include "medium/src/io/process.h"

namespace medium {
namespace {

bool IsProgram(const std::string& path) {
  struct stat s = {};
  return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the command is found, as the child's start will find it.
bool Found(const std::string& command) {
  if (command.find('/') != std::string::npos) return IsProgram(command);
  const char* path = ::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && IsProgram(folder + "/" + command)) return true;
  }
  return false;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

bool Copy(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!ReadWhole(from, bytes)) return false;
  std::ofstream file(to, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return file.good();
}

}  // namespace

std::vector<std::string> CheckSignCommand(const std::string& command) {
  if (!Found(command))
    return {"the signing command " + Printable(command) + " is not a program that can be run" +
            (command.find('/') == std::string::npos ? " (none of that name on PATH)" : "")};
  return {};
}

CommandSigned SignWithCommand(const std::string& command, const std::string& launcher,
                              const std::string& unsigned_copy, const std::string& out,
                              const std::string& removed) {
  CommandSigned result;
  // A copy: the command may change what it is given, never the launcher.
  if (!Copy(launcher, unsigned_copy)) {
    result.failed = true;
    result.error = {"cannot copy the launcher for the signing command"};
    return result;
  }
  const ChildResult run = RunChild({command, unsigned_copy, out}, {});
  const std::string shown = Printable(command);
  if (run.status != 0) {
    result.failed = true;
    result.error = {
        "the signing command " + shown + " failed (" +
        (run.status < 0 ? std::string("it could not be started") : "status " + std::to_string(run.status)) +
        "):"};
    for (const auto& line : Lines(run.output, 5)) result.error.push_back("  " + line);
    return result;
  }
  struct stat s = {};
  if (::stat(out.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
    result.failed = true;
    result.error = {"the signing command " + shown + " ended well but wrote no signed launcher"};
    return result;
  }
  const ChildResult removing =
      RunChild({"osslsigncode", "remove-signature", "-in", out, "-out", removed}, {});
  std::string given, bare;
  if (removing.status != 0) {
    result.error = {"what the signing command " + shown + " returned carries no Authenticode signature:"};
    for (const auto& line : Lines(removing.output, 2)) result.error.push_back("  " + line);
    return result;
  }
  if (!ReadWhole(launcher, given) || !ReadWhole(removed, bare)) {
    result.failed = true;
    result.error = {"cannot read the launcher back to compare it with what the signing command returned"};
    return result;
  }
  if (given != bare) {
    result.error = {"what the signing command " + shown +
                    " returned is not the launcher given with a signature: without its signature it differs "
                    "from the launcher"};
  }
  return result;
}

}  // namespace medium
