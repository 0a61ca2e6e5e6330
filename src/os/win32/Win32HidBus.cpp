// Win32 HID bus: SetupAPI lists the HID device interfaces, HID attributes identify them, and
// reports move on handles from CreateFileA: synchronous WriteFile, and an overlapped ReadFile
// waited on together with the handle's stop event, so that a cancel never depends on
// CancelIoEx finding a read that is already pending.
#include <windows.h>
// clang-format off
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
// clang-format on

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "os/HidBus.h"

namespace os {
namespace {

HANDLE ToNative(HidHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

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
        DWORD desired = 0;
        DWORD flags = FILE_ATTRIBUTE_NORMAL;
        if (access == HidAccess::Read) {
            desired = GENERIC_READ;
            flags |= FILE_FLAG_OVERLAPPED;
        } else if (access == HidAccess::Write) {
            desired = GENERIC_WRITE;
        }
        HANDLE handle = CreateFileA(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return kInvalidHidHandle;
        }
        if (access == HidAccess::Read) {
            auto reads = std::make_shared<ReadState>();
            if (reads->stop == nullptr || reads->done == nullptr) {
                error = GetLastError();
                CloseHandle(handle);
                return kInvalidHidHandle;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reads[reinterpret_cast<HidHandle>(handle)] = std::move(reads);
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
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reads.erase(handle);
        }
        CloseHandle(ToNative(handle));
    }

    // One report into buffer; only a handle opened for reading reads.
    bool Read(HidHandle handle, uint8_t* buffer, uint32_t size, uint32_t& transferred,
              uint32_t& error) override {
        transferred = 0;
        const std::shared_ptr<ReadState> reads = ReadsOf(handle);
        if (!reads) {
            error = ERROR_INVALID_HANDLE;
            return false;
        }
        std::lock_guard<std::mutex> one(reads->oneAtATime);
        if (WaitForSingleObject(reads->stop, 0) == WAIT_OBJECT_0) {
            error = ERROR_OPERATION_ABORTED;
            return false;
        }
        OVERLAPPED overlapped;
        ZeroMemory(&overlapped, sizeof(overlapped));
        overlapped.hEvent = reads->done;
        ResetEvent(reads->done);
        if (!ReadFile(ToNative(handle), buffer, size, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            error = GetLastError();
            return false;
        }
        const HANDLE events[2] = {reads->done, reads->stop};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        const bool stopped = woken != WAIT_OBJECT_0;
        if (stopped) {
            CancelIoEx(ToNative(handle), &overlapped);
        }
        // Waits for the read to end, cancelled or not: the buffer and the OVERLAPPED are in use
        // until then.
        DWORD read = 0;
        const BOOL ok = GetOverlappedResult(ToNative(handle), &overlapped, &read, TRUE);
        if (stopped) {
            error = ERROR_OPERATION_ABORTED;
            return false;
        }
        error = ok ? 0 : GetLastError();
        transferred = ok ? read : 0;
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

    void CancelRead(HidHandle handle) override {
        if (const std::shared_ptr<ReadState> reads = ReadsOf(handle)) {
            SetEvent(reads->stop);
        }
    }

private:
    // What the reads of one read handle share. The stop event is manual-reset: once set, every
    // later read fails at once.
    struct ReadState {
        ReadState()
            : stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
              done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
        ~ReadState() {
            if (stop != nullptr) {
                CloseHandle(stop);
            }
            if (done != nullptr) {
                CloseHandle(done);
            }
        }
        ReadState(const ReadState&) = delete;
        ReadState& operator=(const ReadState&) = delete;

        const HANDLE stop;
        const HANDLE done;
        std::mutex oneAtATime;  // the OVERLAPPED's event serves one read
    };

    std::shared_ptr<ReadState> ReadsOf(HidHandle handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_reads.find(handle);
        return found != m_reads.end() ? found->second : nullptr;
    }

    std::mutex m_mutex;
    std::map<HidHandle, std::shared_ptr<ReadState>> m_reads;
};

}  // namespace

// Each call makes a bus with its own sets, so a read must be cancelled through the same object
// that issued it.
template <>
std::shared_ptr<HidBus> CreateDefault<HidBus>() {
    return std::make_shared<Win32HidBus>();
}

}  // namespace os
