// Win32 HID bus: SetupAPI lists the HID device interfaces, HID attributes identify them, and
// reports move with synchronous ReadFile/WriteFile on handles from CreateFileA.
#include <windows.h>
// clang-format off
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
// clang-format on

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "os/HidBus.h"

namespace os {
namespace {

HANDLE ToNative(HidHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Read and CancelRead work together through two sets guarded by m_mutex: one of handles inside a
// read, one of handles whose reads are cancelled. The mutex is never held across a blocking system
// call. A cancel is sticky: once marked, a handle refuses reads until Close forgets it.
class Win32HidBus : public HidBus {
public:
    std::vector<std::string> EnumerateInterfaces() override {
        std::vector<std::string> paths;
        GUID hidGuid;
        HidD_GetHidGuid(&hidGuid);
        HDEVINFO set =
            SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            return paths;
        }
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof(data);
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data)) {
                break;
            }
            DWORD needed = 0;
            // Called without a buffer only to learn the size, so it is expected to fail and its
            // result is ignored.
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
            // needed stays 0 if the size query gave nothing; the check also ensures the buffer can
            // hold the cbSize written below.
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
                break;
            }
            std::vector<char> buffer(needed);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
            // SetupAPI wants the size of the fixed structure here, not of the whole buffer with
            // the path behind it.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr)) {
                break;
            }
            paths.emplace_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    HidHandle Open(const std::string& path, HidAccess access, uint32_t& error) override {
        // Neither Read nor Write leaves this 0, a handle without read or write rights that still
        // serves attribute queries.
        DWORD desired = 0;
        if (access == HidAccess::Read) {
            desired = GENERIC_READ;
        } else if (access == HidAccess::Write) {
            desired = GENERIC_WRITE;
        }
        HANDLE handle = CreateFileA(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return kInvalidHidHandle;
        }
        return reinterpret_cast<HidHandle>(handle);
    }

    bool GetAttributes(HidHandle handle, HidAttributes& out) override {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (!HidD_GetAttributes(ToNative(handle), &attributes)) {
            return false;
        }
        out.vendorId = attributes.VendorID;
        out.productId = attributes.ProductID;
        return true;
    }

    void Close(HidHandle handle) override {
        {
            // Forgotten before the handle is closed: Windows reuses handle values, so erasing
            // afterwards could wipe the mark of a newly opened handle.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled.erase(handle);
        }
        CloseHandle(ToNative(handle));
    }

    bool Read(HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
              uint32_t& error) override {
        transferred = 0;
        {
            // Check and insert share one lock, so a concurrent CancelRead either has left its mark
            // for this check or finds the handle in m_reading.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancelled.count(handle) != 0) {
                error = ERROR_OPERATION_ABORTED;
                return false;
            }
            m_reading.insert(handle);
        }
        DWORD read = 0;
        const BOOL ok = ReadFile(ToNative(handle), buffer, size, &read, nullptr);
        // Taken at once, before the locking below can change the thread's last error.
        error = ok ? 0 : GetLastError();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reading.erase(handle);
        }
        transferred = read;
        return ok != FALSE;
    }

    bool Write(HidHandle handle, const uint8_t* data, uint32_t size, uint32_t& transferred,
               uint32_t& error) override {
        DWORD written = 0;
        const BOOL ok = WriteFile(ToNative(handle), data, size, &written, nullptr);
        error = ok ? 0 : GetLastError();
        transferred = written;
        return ok != FALSE;
    }

    // Marks the handle first, so a read that starts later fails with ERROR_OPERATION_ABORTED
    // without touching the device. With no read under way it returns immediately.
    void CancelRead(HidHandle handle) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cancelled.insert(handle);
        // A reader that has passed the check above but whose ReadFile is not pending yet would
        // miss a single cancel, so keep cancelling until one hits or the read has returned.
        while (m_reading.count(handle) != 0) {
            // Released so that the reader can take the mutex and remove itself from m_reading,
            // which is what ends this loop.
            lock.unlock();
            const bool hit = CancelIoEx(ToNative(handle), nullptr) != FALSE;
            const DWORD reason = hit ? 0 : GetLastError();
            // ERROR_NOT_FOUND means nothing was pending on the handle yet, or no longer; only that
            // is worth another try.
            if (hit || reason != ERROR_NOT_FOUND) {
                return;
            }
            std::this_thread::yield();
            lock.lock();
        }
    }

private:
    std::mutex m_mutex;
    std::set<HidHandle> m_reading;
    std::set<HidHandle> m_cancelled;
};

}  // namespace

// Each call makes a bus with its own sets, so a read must be cancelled through the same object
// that issued it.
template <>
std::shared_ptr<HidBus> CreateDefault<HidBus>() {
    return std::make_shared<Win32HidBus>();
}

}  // namespace os
