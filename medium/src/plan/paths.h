// Paths compared as the file system resolves them: after every symbolic
// link, and by device and inode, so that neither a link nor a bind mount
// makes one place look like two.
#pragma once

#include <filesystem>
#include <string>

namespace medium {

// `given` made absolute against the working folder and resolved through
// every symbolic link that exists on the way (std::filesystem's
// weakly_canonical). A part that does not exist yet is kept as it is.
std::filesystem::path Resolve(const std::string& given);

// The same, except that a symbolic link as the last part is kept: where a
// new file would replace the link, not what it points to.
std::filesystem::path ResolveParent(const std::string& given);

// Whether `inner` is `outer` or lies inside it. Both resolved; compared by
// their parts, by the device and inode of each folder on `inner`'s way, and
// by where each lies on its file system (/proc/self/mountinfo), so that a
// bind mount of `outer` or of a folder in it counts as the folder it shows,
// and what is mounted below `outer` as part of it.
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The folder a path lies in, as the user wrote it (dirname), for messages.
std::string ShownParent(const std::string& given);

}  // namespace medium
