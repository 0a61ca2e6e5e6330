// Win32: CoCreateGuid and the system's code-page converters.
#include <objbase.h>
#include <windows.h>

#include "os/System.h"
#include "os/win32/Win32Guid.h"

namespace os {
namespace {

// Any page other than Utf8 becomes the system's ANSI code page.
UINT ToWin32(CodePage page) {
    return page == CodePage::Utf8 ? CP_UTF8 : CP_ACP;
}

class Win32System : public System {
public:
    Guid NewGuid() override {
        GUID native{};
        CoCreateGuid(&native);
        return win32_backend::FromNative(native);
    }

    // Length -1 requires null-terminated text and counts the terminator in the result: "abc" gives
    // 4. An outSize of 0 writes nothing and returns the size needed; a result of 0 means failure.
    int WideToMultiByte(CodePage page, const wchar_t* text, char* out, int outSize) override {
        return WideCharToMultiByte(ToWin32(page), 0, text, -1, out, outSize, nullptr, nullptr);
    }

    // Here outSize and the result count wchar_t units, not bytes.
    int MultiByteToWide(CodePage page, const char* text, wchar_t* out, int outSize) override {
        return MultiByteToWideChar(ToWin32(page), 0, text, -1, out, outSize);
    }
};

}  // namespace

template <>
std::shared_ptr<System> CreateDefault<System>() {
    return std::make_shared<Win32System>();
}

}  // namespace os
