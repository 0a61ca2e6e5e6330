#include "RecordedWindows.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/MosquittoBroker.h"

namespace win32_test {
namespace {

std::atomic<RecordedAdapterApi*> g_current{nullptr};

std::string FixturePath(const std::string& name) {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/fixtures/win32/" + name;
}

Json::Value ParseJson(const std::string& text, bool& ok) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    ok = !text.empty() && Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The hex digits of text in pairs, skipping separators ("3C-52-82", "e8,07,05").
std::vector<uint8_t> HexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

void CopyText(char* to, size_t room, const std::string& text) {
    std::strncpy(to, text.c_str(), room - 1);
    to[room - 1] = '\0';
}

size_t Aligned(size_t size) {
    return (size + 7) & ~static_cast<size_t>(7);
}

}  // namespace

std::string FixtureText(const std::string& name) {
    return testing_support::ReadUnixFile(FixturePath(name));
}

std::string FixtureWindowsPath(const std::string& name) {
    std::string path = "Z:" + FixturePath(name);
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

GUID ParseGuid(const std::string& text) {
    const std::vector<uint8_t> b = HexBytes(text);
    GUID guid{};
    if (b.size() != 16) {
        return guid;
    }
    guid.Data1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    guid.Data2 = static_cast<unsigned short>((b[4] << 8) | b[5]);
    guid.Data3 = static_cast<unsigned short>((b[6] << 8) | b[7]);
    std::memcpy(guid.Data4, &b[8], 8);
    return guid;
}

RecordedAdapterApi::RecordedAdapterApi(const std::string& adaptersFile,
                                       const std::string& wlanFile) {
    bool adaptersOk = false;
    bool wlanOk = false;
    m_adapters = ParseJson(FixtureText(adaptersFile), adaptersOk);
    m_wlan = ParseJson(FixtureText(wlanFile), wlanOk);
    m_loaded = adaptersOk && wlanOk;
    g_current = this;
}

RecordedAdapterApi::~RecordedAdapterApi() {
    g_current = nullptr;
}

os::win32_backend::AdapterApi RecordedAdapterApi::Api() {
    os::win32_backend::AdapterApi api;
    api.getAdaptersInfo = &RecordedAdapterApi::GetAdaptersInfo;
    api.getIfEntry = &RecordedAdapterApi::GetIfEntry;
    api.getAdaptersAddresses = &RecordedAdapterApi::GetAdaptersAddresses;
    api.wlanOpenHandle = &RecordedAdapterApi::WlanOpenHandle;
    api.wlanEnumInterfaces = &RecordedAdapterApi::WlanEnumInterfaces;
    api.wlanGetAvailableNetworkList = &RecordedAdapterApi::WlanGetAvailableNetworkList;
    api.wlanFreeMemory = &RecordedAdapterApi::WlanFreeMemory;
    return api;
}

RecordedAdapterApi::Counts RecordedAdapterApi::Taken() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

void* RecordedAdapterApi::Allocate(size_t size) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts.allocations;
    }
    return std::calloc(1, size);
}

// A chain of entries in one buffer: the entries first, then the address entries beyond each
// list's first, which is inside its adapter's entry.
ULONG WINAPI RecordedAdapterApi::GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) {
    RecordedAdapterApi* self = g_current;
    const Json::Value& list = self->m_adapters["GetAdaptersInfo"];
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_counts.adapterInfoCalls++ == 0) {
            self->m_counts.firstAdapterInfoSize = *size;
        }
    }
    if (list.empty()) {
        return ERROR_NO_DATA;
    }
    const char* lists[] = {"IpAddressList", "GatewayList", "DhcpServer"};
    size_t extra = 0;
    for (const Json::Value& a : list) {
        for (const char* name : lists) {
            extra += a[name].size() > 1 ? a[name].size() - 1 : 0;
        }
    }
    const size_t count = list.size();
    const size_t needed = count * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
    if (info == nullptr || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(info, 0, needed);
    auto* pool = reinterpret_cast<IP_ADDR_STRING*>(reinterpret_cast<char*>(info) +
                                                   count * sizeof(IP_ADAPTER_INFO));
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const Json::Value& a = list[i];
        IP_ADAPTER_INFO& entry = info[i];
        entry.Next = i + 1 < count ? &info[i + 1] : nullptr;
        entry.ComboIndex = a["Index"].asUInt();
        CopyText(entry.AdapterName, sizeof(entry.AdapterName), a["AdapterName"].asString());
        CopyText(entry.Description, sizeof(entry.Description), a["Description"].asString());
        const std::vector<uint8_t> mac = HexBytes(a["Address"].asString());
        entry.AddressLength = static_cast<UINT>(mac.size());
        std::memcpy(entry.Address, mac.data(), mac.size());
        entry.Index = a["Index"].asUInt();
        entry.Type = a["Type"].asUInt();
        entry.DhcpEnabled = a["DhcpServer"][0].asString().empty() ? 0 : 1;
        IP_ADDR_STRING* heads[] = {&entry.IpAddressList, &entry.GatewayList, &entry.DhcpServer};
        for (int l = 0; l < 3; ++l) {
            IP_ADDR_STRING* at = heads[l];
            const Json::Value& texts = a[lists[l]];
            for (Json::ArrayIndex k = 0; k < texts.size(); ++k) {
                if (k > 0) {
                    at->Next = pool;
                    at = pool++;
                }
                CopyText(at->IpAddress.String, sizeof(at->IpAddress.String), texts[k].asString());
                CopyText(at->IpMask.String, sizeof(at->IpMask.String),
                         l == 0 ? "255.255.255.0" : "255.255.255.255");
            }
        }
    }
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordedAdapterApi::GetIfEntry(PMIB_IFROW row) {
    const Json::Value& statuses = g_current.load()->m_adapters["GetIfEntry"];
    const std::string index = std::to_string(row->dwIndex);
    if (!statuses.isMember(index)) {
        return ERROR_INVALID_DATA;
    }
    row->dwType = IF_TYPE_ETHERNET_CSMACD;
    row->dwMtu = 1500;
    row->dwOperStatus = static_cast<decltype(row->dwOperStatus)>(statuses[index].asUInt());
    return NO_ERROR;
}

// The entries, then their texts: names in ANSI, the rest wide.
ULONG WINAPI RecordedAdapterApi::GetAdaptersAddresses(ULONG family, ULONG, PVOID,
                                                      PIP_ADAPTER_ADDRESSES addresses,
                                                      PULONG size) {
    RecordedAdapterApi* self = g_current;
    const Json::Value& list = self->m_adapters["GetAdaptersAddresses"];
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_counts.adapterAddressesCalls++ == 0) {
            self->m_counts.firstAdapterAddressesSize = *size;
        }
    }
    if (family != AF_INET) {
        return ERROR_INVALID_PARAMETER;
    }
    if (list.empty()) {
        return ERROR_NO_DATA;
    }
    const size_t count = list.size();
    size_t needed = Aligned(count * sizeof(IP_ADAPTER_ADDRESSES));
    for (const Json::Value& a : list) {
        needed += Aligned(a["AdapterName"].asString().size() + 1);
        for (const char* name : {"DnsSuffix", "FriendlyName"}) {
            needed += Aligned((Wide(a[name].asString()).size() + 1) * sizeof(wchar_t));
        }
        needed += Aligned(sizeof(wchar_t));  // the description, empty
    }
    if (addresses == nullptr || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(addresses, 0, needed);
    char* texts =
        reinterpret_cast<char*>(addresses) + Aligned(count * sizeof(IP_ADAPTER_ADDRESSES));
    auto wide = [&](const std::string& utf8) {
        const std::wstring text = Wide(utf8);
        auto* at = reinterpret_cast<wchar_t*>(texts);
        std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        texts += Aligned((text.size() + 1) * sizeof(wchar_t));
        return at;
    };
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const Json::Value& a = list[i];
        IP_ADAPTER_ADDRESSES& entry = addresses[i];
        entry.Length = sizeof(IP_ADAPTER_ADDRESSES);
        entry.Next = i + 1 < count ? &addresses[i + 1] : nullptr;
        const std::string name = a["AdapterName"].asString();
        std::memcpy(texts, name.c_str(), name.size() + 1);
        entry.AdapterName = texts;
        texts += Aligned(name.size() + 1);
        entry.DnsSuffix = wide(a["DnsSuffix"].asString());
        entry.FriendlyName = wide(a["FriendlyName"].asString());
        entry.Description = wide("");
        entry.OperStatus = IfOperStatusUp;
    }
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordedAdapterApi::WlanOpenHandle(DWORD version, PVOID, PDWORD negotiated,
                                                PHANDLE handle) {
    if (version != 2) {
        return ERROR_INVALID_PARAMETER;
    }
    *negotiated = 2;
    *handle = reinterpret_cast<HANDLE>(0x77);
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordedAdapterApi::WlanEnumInterfaces(HANDLE client, PVOID,
                                                    PWLAN_INTERFACE_INFO_LIST* list) {
    RecordedAdapterApi* self = g_current;
    if (client != reinterpret_cast<HANDLE>(0x77)) {
        return ERROR_INVALID_HANDLE;
    }
    const Json::Value& interfaces = self->m_wlan["WlanEnumInterfaces"];
    const size_t count = interfaces.size();
    // The headers differ on whether the list's array counts one entry, so the size is the offset.
    auto* made = static_cast<WLAN_INTERFACE_INFO_LIST*>(self->Allocate(
        offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo) + count * sizeof(WLAN_INTERFACE_INFO)));
    made->dwNumberOfItems = static_cast<DWORD>(count);
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        WLAN_INTERFACE_INFO& info = made->InterfaceInfo[i];
        info.InterfaceGuid = ParseGuid(interfaces[i]["InterfaceGuid"].asString());
        const std::wstring description = Wide(interfaces[i]["strInterfaceDescription"].asString());
        wcsncpy(info.strInterfaceDescription, description.c_str(), WLAN_MAX_NAME_LENGTH - 1);
        info.isState = static_cast<WLAN_INTERFACE_STATE>(interfaces[i]["isState"].asInt());
    }
    *list = made;
    return ERROR_SUCCESS;
}

DWORD WINAPI RecordedAdapterApi::WlanGetAvailableNetworkList(HANDLE client, const GUID* guid,
                                                             DWORD flags, PVOID,
                                                             PWLAN_AVAILABLE_NETWORK_LIST* list) {
    RecordedAdapterApi* self = g_current;
    if (client != reinterpret_cast<HANDLE>(0x77) || guid == nullptr || list == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string name = GuidText(*guid);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        ++self->m_counts.networkListCalls;
        self->m_counts.networkListsAsked.push_back(name);
        self->m_counts.networkListFlags = flags;
    }
    const Json::Value& answer = self->m_wlan["WlanGetAvailableNetworkList"][name];
    if (answer.isNull()) {
        return ERROR_NOT_FOUND;
    }
    const DWORD result = answer["result"].asUInt();
    if (result != ERROR_SUCCESS) {
        return result;
    }
    const Json::Value& networks = answer["Network"];
    const size_t count = networks.size();
    auto* made = static_cast<WLAN_AVAILABLE_NETWORK_LIST*>(self->Allocate(
        offsetof(WLAN_AVAILABLE_NETWORK_LIST, Network) + count * sizeof(WLAN_AVAILABLE_NETWORK)));
    made->dwNumberOfItems = static_cast<DWORD>(count);
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        WLAN_AVAILABLE_NETWORK& network = made->Network[i];
        const std::wstring profile = Wide(networks[i]["strProfileName"].asString());
        wcsncpy(network.strProfileName, profile.c_str(), WLAN_MAX_NAME_LENGTH - 1);
        const std::string ssid = networks[i]["dot11Ssid"].asString();
        network.dot11Ssid.uSSIDLength = static_cast<ULONG>(ssid.size());
        std::memcpy(network.dot11Ssid.ucSSID, ssid.data(), ssid.size());
        network.dot11BssType = dot11_BSS_type_infrastructure;
        network.uNumberOfBssids = 1;
        network.bNetworkConnectable = TRUE;
        network.wlanSignalQuality = 80;
        network.dwFlags = networks[i]["dwFlags"].asUInt();
    }
    *list = made;
    return ERROR_SUCCESS;
}

VOID WINAPI RecordedAdapterApi::WlanFreeMemory(PVOID memory) {
    RecordedAdapterApi* self = g_current;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        ++self->m_counts.frees;
    }
    std::free(memory);
}

namespace {

const std::string kRoot = "HKEY_LOCAL_MACHINE\\";

// The file's lines, with the continuation lines of long values joined.
std::vector<std::string> RegLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    std::string pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!pending.empty()) {
            const size_t first = line.find_first_not_of(" \t");
            line = pending + (first == std::string::npos ? "" : line.substr(first));
            pending.clear();
        }
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            line.pop_back();
            pending = line;
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// A quoted text from at (at the opening quote); at moves past the closing one.
std::string Quoted(const std::string& line, size_t& at) {
    std::string text;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
        }
        text += line[at];
    }
    ++at;
    return text;
}

}  // namespace

std::vector<std::wstring> RegFileKeys(const std::string& text) {
    std::vector<std::wstring> keys;
    for (const std::string& line : RegLines(text)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']' &&
            line.compare(1, kRoot.size(), kRoot) == 0) {
            keys.push_back(Wide(line.substr(1 + kRoot.size(), line.size() - 2 - kRoot.size())));
        }
    }
    return keys;
}

bool LoadRegFile(const std::string& text, testing_support::FakeRegistry& registry,
                 const std::vector<std::wstring>& denied) {
    const std::vector<std::string> lines = RegLines(text);
    if (lines.empty() || lines.front().rfind("Windows Registry Editor Version 5.00", 0) != 0) {
        return false;
    }
    std::wstring key;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.compare(1, kRoot.size(), kRoot) != 0) {
                return false;
            }
            key = Wide(line.substr(1 + kRoot.size(), line.size() - 2 - kRoot.size()));
            const size_t cut = key.rfind(L'\\');
            if (cut != std::wstring::npos) {
                registry.AddSubkey(key.substr(0, cut), key.substr(cut + 1));
            }
            continue;
        }
        size_t at = 0;
        std::string name;
        if (line[0] == '@') {
            at = 1;
        } else if (line[0] == '"') {
            name = Quoted(line, at);
        } else {
            return false;
        }
        if (at >= line.size() || line[at] != '=' || key.empty()) {
            return false;
        }
        const std::string value = line.substr(at + 1);
        if (!value.empty() && value[0] == '"') {
            size_t from = 0;
            registry.SetString(key, Wide(name), Wide(Quoted(value, from)));
        } else if (value.rfind("dword:", 0) == 0) {
            registry.SetDword(key, Wide(name),
                              static_cast<uint32_t>(std::strtoul(value.c_str() + 6, nullptr, 16)));
        } else if (value.rfind("hex:", 0) == 0) {
            registry.SetValue(key, Wide(name), REG_BINARY, HexBytes(value.substr(4)));
        } else if (value.rfind("hex(", 0) == 0 && value.find("):") != std::string::npos) {
            const size_t close = value.find("):");
            const uint32_t type =
                static_cast<uint32_t>(std::strtoul(value.c_str() + 4, nullptr, 16));
            registry.SetValue(key, Wide(name), type, HexBytes(value.substr(close + 2)));
        } else {
            return false;
        }
    }
    for (const std::wstring& path : denied) {
        registry.Update([&](testing_support::RegistryState& s) { s.keys.erase(path); });
    }
    return true;
}

}  // namespace win32_test
