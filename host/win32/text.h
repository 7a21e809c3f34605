// The launcher's texts are UTF-8; Windows takes UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace host::win32 {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace host::win32
