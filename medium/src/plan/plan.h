// The plan: what the command line asks, checked, with every input and
// target resolved once, as the file system resolves them. Made by one step
// before anything is read onto a medium or written; every later step reads
// it and never goes back to the command line's paths.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "medium/src/cli/fail.h"
#include "medium/src/cli/options.h"
#include "medium/src/content/scan.h"
#include "medium/src/folder/folder.h"
#include "medium/src/image/image_plan.h"
#include "medium/src/plan/inputs.h"

namespace medium {

// A path of the command line: as given, as messages show it, and where
// the file system resolves it. All empty when it was not given.
struct Given {
  std::string shown;
  std::string named;
  std::filesystem::path place;
  // The same, a symbolic link as the last part kept: where a new file
  // would replace the link.
  std::filesystem::path itself;
  bool empty() const { return shown.empty(); }
};

// The one place a path of the command line is resolved.
Given Take(const std::string& shown);

struct Plan {
  // As asked: the label and the flags, and the paths as given.
  Options asked;
  Given setups;
  Given launcher;
  // A PKCS#12 file; empty for a key on a token (a PKCS#11 URI).
  Given certificate;
  // A token's certificate chain (--certificate) and PKCS#11 module.
  Given chain;
  Given module;
  Given password_file;
  Given roots;
  Given out;
  // The image's checksum beside it.
  Given sidecar;
  Given folder;
  Given summary;
  // Every input that exists, what the setups' links reach included:
  // nothing written may reach one.
  std::vector<Input> inputs;
  // The setups as they were read, their links followed.
  Scan scan;

  // Where the image is written: its name's folder resolved, a link at
  // the name itself replaced, never written through.
  std::optional<std::filesystem::path> image_at;
  // With --force, the image and its checksum that are there, proven ours.
  ImagePlan image_plan;
  // Where the folder is written (a link there leads to it), and what was
  // found there.
  std::optional<std::filesystem::path> folder_at;
  FolderPlan folder_plan;
  // The device of the folder each result is written in: an image and a
  // folder on one file system share its room.
  dev_t image_device = 0;
  dev_t folder_device = 0;
};

// What is asked, checked; the setups read; the inputs and targets
// resolved and kept apart. Every refusal of these steps is told together
// with those already found (the command line's), and the run ends on any.
Plan MakePlan(const Options& o, Refusals refusals);

}  // namespace medium
