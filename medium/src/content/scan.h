// The publisher's setups read into a Content: symbolic links followed as
// `cp -L` does, every name checked against what Joliet and Windows hold, and
// the setups the launcher looks for found or missed.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "medium/src/content/content.h"

namespace medium {

// Where the launcher looks, as it names them in its error box.
extern const char* const kExpectedSetups[4];

struct Scan {
  // Every folder and file below the setups, by its path on the medium, sorted.
  std::vector<Item> items;
  // The newest modification time among the setups folder and all it holds
  // (links' targets, not the links).
  std::time_t newest = 0;
  // Each a line naming the path: links that lead nowhere or in a circle,
  // things that are neither file nor folder, what cannot be read.
  std::vector<std::string> unusable;
  // "PATH: why", for names Joliet or Windows cannot hold as they are.
  std::vector<std::string> bad_names;
  // Names in one folder that Windows takes for the same, each group on a
  // line, two spaces apart.
  std::vector<std::string> clashes;  // Where the symbolic links in the setups lead, as the file system
  // resolves them: each link on the way (a link to a link) and the file or
  // folder at the end. They are read like the setups, and as safe from
  // being written over.
  struct Reached {
    std::filesystem::path place;
    std::string link;  // its path on the medium
  };
  std::vector<Reached> reached;
};

// Reads the folder `setups` (resolved). Never fails: what is wrong is in
// the result's lists.
Scan ScanSetups(const std::filesystem::path& setups);

struct SetupCheck {
  std::vector<std::string> missing;
  // "FOUND (the launcher looks for EXPECTED)".
  std::vector<std::string> wrong_case;
};
SetupCheck CheckSetups(const std::vector<Item>& items);

// The names the builder puts at the top of every medium.
extern const char* const kOwnTopFiles[3];

// The top entries of the setups named as one of kOwnTopFiles in any case,
// as Windows compares names: the medium would hold two names Windows takes
// for one, and could open the publisher's file for the builder's.
std::vector<std::string> OwnTopFiles(const std::vector<Item>& items);

// Plain ASCII, so that every Windows code page reads it alike; CR LF. Its
// label= is the volume label (A-Z 0-9 _), the default one as "Orbalix".
std::string AutorunInf(const std::string& label);

// The label `text` was written for, when it is an autorun.inf this
// command writes (AutorunInf of that label); else "".
std::string LabelOfAutorun(const std::string& text);

// Orders paths as a tree: part by part, byte-wise, a folder just before
// what it holds.
bool PathBefore(const std::string& a, const std::string& b);

// The whole medium: the setups' items with autorun.inf and instalar.exe at
// the top, in order.
Content MakeContent(std::vector<Item> setups_items, Item launcher, std::time_t date,
                    const std::string& label);

}  // namespace medium
