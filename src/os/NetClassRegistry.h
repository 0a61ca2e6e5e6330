// The network adapter class key of the registry tells physical adapters from virtual ones:
// each adapter has a subkey there naming its interface GUID, its characteristics bits and its
// component id. Windows' physical-adapter test; written over os::Registry, so its rules are
// tested on every target.
#ifndef ORVANE_OS_NETCLASSREGISTRY_H
#define ORVANE_OS_NETCLASSREGISTRY_H

#include <string>
#include <vector>

namespace os {

// HKLM-relative path of the network adapter class key.
const std::wstring& NetClassKey();

// The subkey names of the class key in index order; empty when it cannot be read.
std::vector<std::wstring> EnumNetClassSubkeys();
// A value of HKLM\subKey of any type, read as wide text up to its first zero character.
bool ReadRegString(const std::wstring& subKey, const std::wstring& valueName, std::wstring& value);
// The "Characteristics" value of HKLM\subKey; only a 32-bit number counts.
bool ReadRegCharacteristics(const std::wstring& subKey, unsigned long& value);

// The registry walk: the adapter's own subkey (exact NetCfgInstanceId match with the adapter
// name in wide text) decides, by the physical bit of its characteristics and a component id
// that is not the loopback adapter's.
bool IsRegisteredPhysicalAdapter(const std::wstring& adapterName);

}  // namespace os

#endif  // ORVANE_OS_NETCLASSREGISTRY_H
