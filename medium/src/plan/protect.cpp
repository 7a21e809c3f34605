#include "medium/src/plan/protect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/names.h"
#include "medium/src/io/io.h"
#include "medium/src/io/mounts.h"
#include "medium/src/io/place.h"
#include "medium/src/plan/paths.h"

namespace fs = std::filesystem;

namespace medium {
namespace {

// The setups, what their links reach, and every file given that exists.
std::vector<Input> InputsOf(const Plan& plan) {
  std::vector<Input> inputs;
  if (!plan.setups.empty()) inputs.push_back({"the setups folder " + plan.setups.shown, plan.setups.place});
  for (const auto& reached : plan.scan.reached) {
    inputs.push_back({"what the setups' link " + Printable(reached.link) + " leads to (" +
                          Printable(reached.place.string()) + ")",
                      reached.place});
  }
  const std::pair<const char*, const Given*> files[] = {
      {"the launcher", &plan.launcher},           {"the certificate", &plan.certificate},
      {"the certificate", &plan.chain},           {"the PKCS#11 module", &plan.module},
      {"the password file", &plan.password_file}, {"the trusted roots file", &plan.roots}};
  for (const auto& [what, given] : files) {
    if (!given->empty() && Exists(given->shown))
      inputs.push_back({std::string(what) + " " + given->shown, given->place});
  }
  return inputs;
}

// Where `target` is written: where it leads, and the name itself if it is
// a link, each judged against the inputs. A link at the image's name is
// replaced, never written through; a folder's link leads to where the
// folder is written.
fs::path PlaceOf(const Given& target, bool is_folder, const std::vector<Input>& inputs, Refusals& refusals) {
  std::set<std::string> told;
  for (const fs::path& place : {target.place, target.itself}) {
    const std::string reason = Reaches(target.shown, place, is_folder, inputs);
    if (!reason.empty() && told.insert(reason).second) refusals.Add(reason);
  }
  return is_folder ? target.place : target.itself;
}

// The image, its checksum and their temporaries on one side, the folder
// and its temporary on the other: neither may be, hold or lie in the other.
void CheckSeparate(const Plan& plan, Refusals& refusals) {
  const fs::path& out_path = *plan.image_at;
  const fs::path& folder_path = *plan.folder_at;
  const std::string folder = folder_path.filename().string();
  for (const fs::path& file :
       {out_path, out_path.parent_path() / SidecarName(out_path.filename().string())}) {
    const bool same_folder = file.parent_path() == folder_path.parent_path();
    const std::string name = file.filename().string();
    if (Within(file, folder_path) || Within(folder_path, file) ||
        (same_folder && (IsTemporaryName(name, folder) || IsTemporaryName(folder, name)))) {
      refusals.Add("the image " + plan.out.named + " (with its checksum " + plan.sidecar.named +
                   ") and the folder " + plan.folder.named +
                   " would take the same place; give them separate places");
      return;
    }
  }
}

// The folders the results are written in, writable. One that does not
// exist is told with what is asked.
void CheckWritable(const Plan& plan, Refusals& refusals) {
  const auto& o = plan.asked;
  const auto& folder_plan = plan.folder_plan;
  const auto not_writable = [](const fs::path& folder) {
    struct stat s = {};
    return ::stat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) != 0;
  };
  if (plan.image_at && not_writable(plan.image_at->parent_path()))
    refusals.Add("the folder " + ShownParent(o.out) + " for " + o.out + " is not writable");
  if (plan.folder_at && folder_plan.error.empty() && not_writable(folder_plan.writes_in)) {
    refusals.Add("the folder " + (folder_plan.mode == FolderMode::kInto ? o.folder : ShownParent(o.folder)) +
                 " for " + o.folder + " is not writable");
  }
}

dev_t DeviceOf(const fs::path& folder) {
  struct stat s = {};
  return ::stat(folder.c_str(), &s) == 0 ? s.st_dev : 0;
}

}  // namespace

void ProtectInputs(Plan& plan, Refusals& refusals) {
  const auto& o = plan.asked;
  plan.inputs = InputsOf(plan);
  if (!plan.out.empty()) {
    plan.image_at = PlaceOf(plan.out, false, plan.inputs, refusals);
    const std::string reason = Reaches(plan.sidecar.shown, plan.sidecar.itself, false, plan.inputs);
    if (!reason.empty()) refusals.Add(reason);
  }
  if (!plan.folder.empty()) plan.folder_at = PlaceOf(plan.folder, true, plan.inputs, refusals);
  // The summary, like the image, replaces only itself; it may not be one
  // of the results either.
  if (!plan.summary.empty()) {
    std::vector<Input> all = plan.inputs;
    if (plan.image_at)
      all.insert(all.end(),
                 {{"the image " + o.out, *plan.image_at}, {"the image's checksum", plan.sidecar.itself}});
    if (plan.folder_at) all.push_back({"the folder " + o.folder, *plan.folder_at});
    const std::string reason = Reaches(plan.summary.shown, plan.summary.itself, false, all);
    if (!reason.empty()) refusals.Add(reason);
  }
  if (plan.image_at && Exists(plan.image_at->string()) && IsMountPoint(*plan.image_at))
    refusals.Add(plan.out.named + " is a mount point; an image cannot be put in its place");
  if (plan.image_at && plan.folder_at) CheckSeparate(plan, refusals);
  if (plan.image_at && o.force) {
    plan.image_plan = PlanImage(*plan.image_at, plan.out.named);
    refusals.Add(plan.image_plan.refusals);
  }
  if (plan.folder_at) {
    plan.folder_plan = PlanFolder(*plan.folder_at, o.folder, o.force, o.discard_changes);
    std::istringstream text(plan.folder_plan.error);
    for (std::string line; std::getline(text, line);) refusals.Add(line);
  }
  CheckWritable(plan, refusals);
  if (plan.image_at) plan.image_device = DeviceOf(plan.image_at->parent_path());
  if (plan.folder_at) plan.folder_device = DeviceOf(plan.folder_plan.writes_in);
}

}  // namespace medium
