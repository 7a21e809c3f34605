// The rules a name on the medium must meet so that Joliet holds it as it is
// and Windows can open it: nothing is renamed on the way, a name that does
// not fit is refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace medium {

// Joliet with long names holds 103 UTF-16 units in a name, and 240 in a path.
inline constexpr std::size_t kMaxNameUnits = 103;
inline constexpr std::size_t kMaxPathUnits = 240;

// The names a file system keeps at a drive's root for itself.
inline constexpr std::string_view kFileSystemOwnNames[] = {"lost+found", "System Volume Information"};

// Why `name` (one part of a path) cannot go on the medium as it is, or ""
// when it can. Several reasons are joined with "; ".
std::string NameProblem(std::string_view name);

// Appends the code point `c` to `out` as UTF-8.
void AppendUtf8(char32_t c, std::string& out);

// The length of `path` in UTF-16 units; `path` must be valid UTF-8.
std::size_t Utf16Length(std::string_view path);

// The form Windows compares names in: every character upper-cased, as its
// file systems do. Two names with the same form cannot lie in one folder.
std::string FoldedName(std::string_view name);

// Why `name` cannot be a top entry of the medium, or "": a name a file
// system keeps at a drive's root for itself (lost+found,
// System Volume Information, in any case), where a stick's own would be.
std::string TopNameProblem(std::string_view name);

// A name as a message shows it: as it is when it is UTF-8 without control
// characters; else quoted as a shell reads it back, $'...', with \n, \t,
// \r and octal escapes (\033), as ls shows such names. Every name a
// message carries that the program did not write itself goes through it.
std::string Printable(std::string_view text);

// A whole line for the terminal: any control character or byte that is
// not UTF-8 still in it as "?". The last guard, for what was not a name.
std::string Shown(std::string_view line);

}  // namespace medium
