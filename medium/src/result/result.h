// What the builder makes, a disc image or a stick's folder, behind one
// face. Each is written under a temporary name beside its target, with the
// hash of every file taken as its source is read; read back past the page
// cache and compared with those hashes; and only then put in place. A step
// that fails returns what to tell, a line each; what was made and not put
// in place is removed when the program ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace medium {

class Result {
 public:
  virtual ~Result() = default;
  virtual std::vector<std::string> Write() = 0;
  virtual std::vector<std::string> Check() = 0;
  virtual std::vector<std::string> Place() = 0;
  // What was made, a line or a few, once in place.
  virtual std::vector<std::string> Summary() const = 0;
  // The same for a script (--summary), once in place.
  struct Facts {
    std::string kind;  // "image" or "folder"
    std::string path;  // as given
    std::uint64_t size = 0;
    std::string sha256;  // the image's; "" for a folder
    std::string list;    // the checksum list, as written
  };
  virtual Facts Written() const = 0;
};

// The steps in turn; stops at the first that fails, with its lines.
inline std::vector<std::string> Make(Result& result) {
  for (auto step : {&Result::Write, &Result::Check, &Result::Place}) {
    auto lines = (result.*step)();
    if (!lines.empty()) return lines;
  }
  return {};
}

}  // namespace medium
