// Network-class subkeys under HKLM that a Windows test writes (under Wine: in its prefix), so
// the registry walk counts adapters of its choosing as physical; removed, with the class key
// if the test made it, however the test ends.
#ifndef ORVANE_TESTS_NETCLASSKEYS_H
#define ORVANE_TESTS_NETCLASSKEYS_H

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

namespace testing_support {

class NetClassKeys {
public:
    // prefix names the subkeys, so programs that write keys at once keep apart.
    explicit NetClassKeys(std::wstring prefix = L"orvane-test-");
    ~NetClassKeys();
    NetClassKeys(const NetClassKeys&) = delete;
    NetClassKeys& operator=(const NetClassKeys&) = delete;

    bool Add(const std::string& adapterName, DWORD characteristics, const wchar_t* componentId);

private:
    const std::wstring m_prefix;
    bool m_madeClassKey = false;
    std::vector<std::wstring> m_made;
};

}  // namespace testing_support

#endif  // _WIN32
#endif  // ORVANE_TESTS_NETCLASSKEYS_H
