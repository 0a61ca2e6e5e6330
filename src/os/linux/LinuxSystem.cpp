// Linux: GUIDs are random version-4 GUIDs; the "ANSI" code page is UTF-8, wchar_t is UTF-32.
#include <mutex>
#include <random>

#include "os/System.h"

namespace os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// How many bytes c takes in UTF-8 (as EncodeUtf8 writes it).
int Utf8Length(char32_t c) {
    if (!IsScalarValue(c)) {
        c = kReplacement;
    }
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Writes c as UTF-8 at out, which has room for four bytes; returns the end.
char* EncodeUtf8(char32_t c, char* out) {
    if (!IsScalarValue(c)) {
        c = kReplacement;
    }
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Decodes one UTF-8 sequence at s; malformed input yields U+FFFD and consumes one byte.
char32_t DecodeUtf8(const unsigned char*& s) {
    const unsigned char lead = *s++;
    if (lead < 0x80) {
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    const unsigned char* p = s;
    for (int i = 0; i < extra; ++i, ++p) {
        if ((*p & 0xC0) != 0x80) {
            return kReplacement;
        }
        c = (c << 6) | (*p & 0x3F);
    }
    if (c < min || !IsScalarValue(c)) {
        return kReplacement;
    }
    s = p;
    return c;
}

// The converter's answer before it writes (System.h): the size needed when asked for it, 0 when
// the room given is too small, else -1 (go on and write).
int SizeAnswer(int needed, int outSize) {
    if (outSize == 0) {
        return needed;
    }
    return outSize < needed ? 0 : -1;
}

class LinuxSystem : public System {
public:
    Guid NewGuid() override {
        Guid g;
        std::lock_guard<std::mutex> lock(m_mutex);
        g.data1 = static_cast<uint32_t>(m_random());
        const uint32_t mid = static_cast<uint32_t>(m_random());
        g.data2 = static_cast<uint16_t>(mid >> 16);
        g.data3 = static_cast<uint16_t>((mid & 0x0FFF) | 0x4000);
        const uint64_t tail = (static_cast<uint64_t>(m_random()) << 32) | m_random();
        for (int i = 0; i < 8; ++i) {
            g.data4[i] = static_cast<uint8_t>(tail >> (56 - 8 * i));
        }
        g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);
        return g;
    }

    // Both conversions measure first and then write straight into out: no text in between.
    int WideToMultiByte(CodePage, const wchar_t* text, char* out, int outSize) override {
        int needed = 1;
        for (const wchar_t* p = text; *p != L'\0'; ++p) {
            needed += Utf8Length(static_cast<char32_t>(*p));
        }
        const int answer = SizeAnswer(needed, outSize);
        if (answer >= 0) {
            return answer;
        }
        for (const wchar_t* p = text; *p != L'\0'; ++p) {
            out = EncodeUtf8(static_cast<char32_t>(*p), out);
        }
        *out = '\0';
        return needed;
    }

    int MultiByteToWide(CodePage, const char* text, wchar_t* out, int outSize) override {
        int needed = 1;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
            DecodeUtf8(p);
            ++needed;
        }
        const int answer = SizeAnswer(needed, outSize);
        if (answer >= 0) {
            return answer;
        }
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
            *out++ = static_cast<wchar_t>(DecodeUtf8(p));
        }
        *out = L'\0';
        return needed;
    }

private:
    std::mutex m_mutex;
    std::mt19937 m_random{std::random_device{}()};
};

}  // namespace

template <>
std::shared_ptr<System> CreateDefault<System>() {
    return std::make_shared<LinuxSystem>();
}

}  // namespace os
