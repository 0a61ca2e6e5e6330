// GUIDs and text code-page conversion, as the platform offers them.
#ifndef ORVANE_OS_SYSTEM_H
#define ORVANE_OS_SYSTEM_H

#include <cstdint>
#include <string>

#include "os/Platform.h"

namespace os {

// Same layout as the Windows GUID.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

enum class CodePage { Ansi, Utf8 };

class System {
public:
    virtual ~System() = default;
    virtual Guid NewGuid() = 0;
    // The platform converter's contract: the input is zero-terminated and converted with its
    // terminator; with outSize 0 the answer is the size needed (terminator included), else the
    // count written; 0 means failure.
    virtual int WideToMultiByte(CodePage page, const wchar_t* text, char* out, int outSize) = 0;
    virtual int MultiByteToWide(CodePage page, const char* text, wchar_t* out, int outSize) = 0;
};

template <>
std::shared_ptr<System> CreateDefault<System>();

}  // namespace os

#endif  // ORVANE_OS_SYSTEM_H
