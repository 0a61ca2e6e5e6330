// Window class names compare without regard to case, as Windows compares them; both backends
// key their class tables by this form.
#ifndef ORVANE_OS_WINDOWCLASSKEY_H
#define ORVANE_OS_WINDOWCLASSKEY_H

#include <cwctype>
#include <string>

namespace os {

inline std::wstring WindowClassKey(const wchar_t* name) {
    std::wstring key(name);
    for (wchar_t& c : key) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return key;
}

}  // namespace os

#endif  // ORVANE_OS_WINDOWCLASSKEY_H
