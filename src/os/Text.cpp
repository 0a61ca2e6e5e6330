#include "os/Text.h"

#include "os/System.h"

namespace os {
namespace {

// Sized by the converter's first answer and converted straight into the result: the answer
// counts the terminator, which lands on the string's own terminator, so a short text stays in
// the string's inline buffer. convert(system, text, out, outSize) is the converter's call.
template <class Out, class In, class Convert>
Out Converted(const In& text, Convert convert) {
    if (text.empty() || text.front() == 0) {
        return Out();
    }
    const auto system = Get<System>();
    const int size = convert(*system, text.c_str(), nullptr, 0);
    if (size <= 0) {
        return Out();
    }
    Out converted(static_cast<size_t>(size) - 1, 0);
    if (convert(*system, text.c_str(), &converted[0], size) <= 0) {
        return Out();
    }
    converted.resize(Out::traits_type::length(converted.c_str()));
    return converted;
}

std::string FromWide(CodePage page, const std::wstring& text) {
    return Converted<std::string>(
        text, [page](System& system, const wchar_t* in, char* out, int outSize) {
            return system.WideToMultiByte(page, in, out, outSize);
        });
}

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
    return FromWide(CodePage::Ansi, text);
}

std::string WideToUtf8(const std::wstring& text) {
    return FromWide(CodePage::Utf8, text);
}

std::wstring AnsiToWide(const std::string& text) {
    return Converted<std::wstring>(
        text, [](System& system, const char* in, wchar_t* out, int outSize) {
            return system.MultiByteToWide(CodePage::Ansi, in, out, outSize);
        });
}

}  // namespace os
