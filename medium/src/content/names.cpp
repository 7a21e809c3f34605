#include "medium/src/content/names.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace medium {
namespace {

// Decodes strict UTF-8 (no overlong forms, no surrogates); nullopt if `text`
// is not UTF-8.
std::optional<std::vector<char32_t>> Decode(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (byte < 0x80) {
      length = 1;
      c = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      c = byte & 0x1Fu;
      minimum = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      c = byte & 0x0Fu;
      minimum = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      c = byte & 0x07u;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3Fu);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += length;
  }
  return out;
}

std::string CodePoint(char32_t c) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "U+%04X", static_cast<unsigned>(c));
  return text.data();
}

// The device names Windows reserves in every folder, as Microsoft lists
// them: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, where the
// superscript digits of ISO 8859-1 count as digits too (COM¹), and the
// console's CONIN$ and CONOUT$. With any extension, in any case, and with
// the spaces Windows strips before the extension or at the end.
bool IsReservedDevice(const std::vector<char32_t>& name) {
  std::u32string base;
  for (char32_t c : name) {
    if (c == '.') break;
    base += c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == U"CON" || base == U"PRN" || base == U"AUX" || base == U"NUL" || base == U"CONIN$" ||
      base == U"CONOUT$")
    return true;
  const auto digit = [](char32_t c) { return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3; };
  return base.size() == 4 && (base.starts_with(U"COM") || base.starts_with(U"LPT")) && digit(base[3]);
}

// Independent of the environment's locale: the same names give the same
// answer on every machine.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string NameProblem(std::string_view name) {
  const auto decoded = Decode(name);
  if (!decoded) return "is not valid UTF-8";
  std::vector<std::string> problems;
  std::string forbidden;
  std::string controls;
  std::string outside;
  for (char32_t c : *decoded) {
    if (c < 0x20 || c == 0x7F) {
      if (controls.empty()) controls = CodePoint(c);
    } else if (c < 0x80 &&
               std::string_view("<>:\"/\\|?*;").find(static_cast<char>(c)) != std::string_view::npos) {
      if (forbidden.find(static_cast<char>(c)) == std::string::npos) forbidden += static_cast<char>(c);
    } else if (c > 0xFFFF) {
      if (outside.empty()) outside = CodePoint(c);
    }
  }
  if (!outside.empty()) {
    problems.push_back("has a character outside the Basic Multilingual Plane (" + outside +
                       "), which Joliet cannot hold");
  }
  if (!forbidden.empty())
    problems.push_back("has a character Joliet or Windows does not allow in a name: " + forbidden);
  if (!controls.empty()) problems.push_back("has a control character (" + controls + ")");
  if (Utf16Length(name) > kMaxNameUnits) {
    problems.push_back("is " + std::to_string(Utf16Length(name)) + " characters long, more than the " +
                       std::to_string(kMaxNameUnits) + " Joliet holds");
  }
  if (IsReservedDevice(*decoded)) problems.push_back("is a device name Windows reserves");
  if (!decoded->empty() && (decoded->back() == '.' || decoded->back() == ' ')) {
    problems.push_back("ends in a dot or a space, which Windows drops");
  }
  std::string joined;
  for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
  return joined;
}

std::size_t Utf16Length(std::string_view path) {
  std::size_t units = 0;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += 1;
    if ((byte & 0xF8) == 0xF0) units += 1;  // a surrogate pair
  }
  return units;
}

std::string TopNameProblem(std::string_view name) {
  const std::string folded = FoldedName(name);
  for (const std::string_view own : kFileSystemOwnNames) {
    if (folded == FoldedName(own))
      return "a file system keeps this name at a drive's root for itself; a stick has its own there";
  }
  return "";
}

std::string FoldedName(std::string_view name) {
  const auto decoded = Decode(name);
  if (!decoded) return std::string(name);
  std::string out;
  for (char32_t c : *decoded) {
    auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), UnicodeLocale()));
    AppendUtf8(upper, out);
  }
  return out;
}

namespace {

// The length of the character at `i` if it can go to a terminal as it is:
// valid UTF-8 and no control character (C0, DEL, C1); else 0.
std::size_t ShowableAt(std::string_view text, std::size_t i) {
  for (std::size_t length = 1; length <= 4 && i + length <= text.size(); ++length) {
    const auto one = Decode(text.substr(i, length));
    if (!one || one->size() != 1) continue;
    const char32_t c = (*one)[0];
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
    return length;
  }
  return 0;
}

}  // namespace

std::string Printable(std::string_view text) {
  bool plain = true;
  for (std::size_t i = 0, n = 0; i < text.size() && plain; i += n) {
    n = ShowableAt(text, i);
    plain = n != 0;
  }
  if (plain) return std::string(text);
  // As a shell reads it back, the way ls shows such a name: $'...' with
  // \n, \t, \r and octal escapes.
  std::string out = "$'";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = ShowableAt(text, i);
    if (n != 0) {
      if (text[i] == '\\' || text[i] == '\'') out += '\\';
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\%03o", byte);
      out += escaped.data();
    }
    i += 1;
  }
  return out + "'";
}

std::string Shown(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = ShowableAt(line, i);
    if (n == 0) {
      out += '?';
      i += 1;
    } else {
      out.append(line.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace medium
