#include "medium/src/inputs.h"

#include "medium/src/paths.h"

namespace medium {

std::string Reaches(const std::string& shown, const std::filesystem::path& place, bool folder,
                    const std::vector<Input>& inputs) {
  for (const auto& input : inputs) {
    if (Within(place, input.place)) {
      return shown + (Within(input.place, place) ? " is " : " lies inside ") + input.what;
    }
    if (folder && Within(input.place, place)) {
      return shown + " holds " + input.what + "; writing the medium there would remove it";
    }
  }
  return "";
}

}  // namespace medium
