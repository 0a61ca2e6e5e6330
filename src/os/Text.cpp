#include "os/Text.h"

#include "os/System.h"

namespace os {
namespace {

// Sized by the converter's first answer and converted straight into the result: the answer
// counts the terminator, which lands on the string's own terminator, so a short text stays in
// the string's inline buffer.
std::string FromWide(CodePage page, const std::wstring& text) {
    if (text.empty() || text.front() == L'\0') {
        return std::string();
    }
    const auto system = Get<System>();
    const int size = system->WideToMultiByte(page, text.c_str(), nullptr, 0);
    if (size <= 0) {
        return std::string();
    }
    std::string converted(static_cast<size_t>(size) - 1, '\0');
    if (system->WideToMultiByte(page, text.c_str(), &converted[0], size) <= 0) {
        return std::string();
    }
    converted.resize(std::string::traits_type::length(converted.c_str()));
    return converted;
}

// A byte never makes more than one wide character (in the ANSI code page as in UTF-8): the text's
// length is room enough (the terminator landing on the string's own), and one call to the
// converter does.
std::wstring ToWide(CodePage page, const std::string& text) {
    if (text.empty() || text.front() == '\0') {
        return std::wstring();
    }
    std::wstring converted(text.size(), L'\0');
    const int written = Get<System>()->MultiByteToWide(page, text.c_str(), &converted[0],
                                                       static_cast<int>(text.size()) + 1);
    if (written <= 0) {
        return std::wstring();
    }
    converted.resize(std::wstring::traits_type::length(converted.c_str()));
    return converted;
}

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
    return FromWide(CodePage::Ansi, text);
}

std::string WideToUtf8(const std::wstring& text) {
    return FromWide(CodePage::Utf8, text);
}

std::wstring AnsiToWide(const std::string& text) {
    return ToWide(CodePage::Ansi, text);
}

std::wstring Utf8ToWide(const std::string& text) {
    return ToWide(CodePage::Utf8, text);
}

}  // namespace os
