#include "medium/src/plan/inputs.h"

#include <utility>

#include "medium/src/io/mounts.h"
#include "medium/src/plan/paths.h"

namespace medium {

std::string Reaches(const std::string& shown, const std::filesystem::path& place, bool folder,
                    const std::vector<Input>& inputs) {
  for (const auto& input : inputs) {
    if (Within(place, input.place)) {
      return shown + (Within(input.place, place) ? " is " : " lies inside ") + input.what;
    }
    if (!folder) continue;
    // Held by the folder itself, or through a mount: one below the input
    // that shows a folder in the output, or one below the output that shows
    // the input. Such a mount is named, as what to unmount.
    bool holds = Within(input.place, place);
    std::string through;
    for (const auto& [from, to] : {std::pair{input.place, place}, std::pair{place, input.place}}) {
      for (const auto& mount : MountsBelow(from)) {
        if (!Within(mount, to)) continue;
        holds = true;
        through += (through.empty() ? " (through the mount point " : ", ") + mount.string();
      }
    }
    if (holds) {
      return shown + " holds " + input.what + (through.empty() ? "" : through + ")") +
             "; writing the medium there would remove it";
    }
  }
  return "";
}

}  // namespace medium
