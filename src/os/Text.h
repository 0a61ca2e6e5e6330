// Text conversion between wide strings, the ANSI code page and UTF-8, over the platform's
// converter (os::System). A conversion that fails gives the empty text; every conversion stops
// at the input's first zero character.
#ifndef ORVANE_OS_TEXT_H
#define ORVANE_OS_TEXT_H

#include <string>

namespace os {

std::string WideToAnsi(const std::wstring& text);
std::string WideToUtf8(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);

}  // namespace os

#endif  // ORVANE_OS_TEXT_H
