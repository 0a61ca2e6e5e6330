#include "os/Text.h"

#include <vector>

#include "os/System.h"

namespace os {
namespace {

std::string FromWide(CodePage page, const std::wstring& text) {
    const auto system = Get<System>();
    const int size = system->WideToMultiByte(page, text.c_str(), nullptr, 0);
    if (size <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (system->WideToMultiByte(page, text.c_str(), buffer.data(), size) <= 0) {
        return std::string();
    }
    return std::string(buffer.data());
}

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
    return FromWide(CodePage::Ansi, text);
}

std::string WideToUtf8(const std::wstring& text) {
    return FromWide(CodePage::Utf8, text);
}

std::wstring AnsiToWide(const std::string& text) {
    const auto system = Get<System>();
    const int size = system->MultiByteToWide(CodePage::Ansi, text.c_str(), nullptr, 0);
    if (size <= 0) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(size), L'\0');
    if (system->MultiByteToWide(CodePage::Ansi, text.c_str(), buffer.data(), size) <= 0) {
        return std::wstring();
    }
    return std::wstring(buffer.data());
}

}  // namespace os
