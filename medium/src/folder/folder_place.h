// A folder medium, written and checked under a temporary name, put in
// place: one way for each FolderMode. The target is judged again as it is
// acted on: only what the plan found there is moved away or removed, and
// if anything else appeared (a file saved meanwhile, at the top or deeper)
// every move is undone and the run fails, naming it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "medium/src/folder/folder.h"
#include "medium/src/io/place.h"

namespace medium {

struct Placing {
  // The folder the temporary lies in, the target's name there, as given.
  int where;
  Temporary& temporary;
  const std::string& name;
  const std::string& shown;
  const FolderPlan& plan;
};

// Nothing was there: renamed into place, never over what appeared.
std::vector<std::string> PlaceNew(const Placing& p);

// A folder: swapped with the new one at once, then what the plan found in
// it removed.
std::vector<std::string> PlaceReplace(const Placing& p);

// A mount point: the new medium's top entries `tops` swapped in one by one,
// the earlier ones moved into the temporary and removed.
std::vector<std::string> PlaceInto(const Placing& p, const std::set<std::string>& tops);

}  // namespace medium
