/*
 * Finds a matching HID interface and holds it as two handles, one for reading and one for writing,
 * each with its own mutex, so a blocked read does not hold up a write. Init sets the bus and
 * handles, Read and Write use them under their locks, and Close takes each lock in turn before
 * closing. To stop a reader blocked in Read, call CancelRead first, since Close waits for the read
 * lock.
 */
#include "mcu/HidDevice.h"

#include <string>

#include "mcu/McuReport.h"
#include "utils/Log.h"

namespace {
// What the user can do about a refused interface, when the bus knows (one line).
void LogOpenFailure(os::HidBus& bus, const std::string& path, uint32_t error) {
    const std::string why = bus.DescribeOpenFailure(path, error);
    if (!why.empty()) {
        ORVANE_LOG(LogLevel::Warning) << why;
    }
}
}  // namespace

HidDevice::~HidDevice() {
    Close();
}

bool HidDevice::Init(uint16_t productId, uint16_t vendorId, const char* interfaceTag) {
    const std::shared_ptr<os::HidBus> bus = os::Get<os::HidBus>();
    for (const std::string& path : bus->EnumerateInterfaces()) {
        if (interfaceTag != nullptr && path.find(interfaceTag) == std::string::npos) {
            continue;
        }
        uint32_t error = 0;
        // Opened without read or write access, just to query the ids, so interfaces of other
        // devices are never opened for data.
        const os::HidHandle probe = bus->Open(path, os::HidAccess::None, error);
        if (probe == os::kInvalidHidHandle) {
            continue;
        }
        os::HidAttributes attributes;
        if (!bus->GetAttributes(probe, attributes) || attributes.productId != productId ||
            attributes.vendorId != vendorId) {
            bus->Close(probe);
            continue;
        }
        ORVANE_LOG(LogLevel::Info) << path;

        const os::HidHandle readHandle = bus->Open(path, os::HidAccess::Read, error);
        if (readHandle == os::kInvalidHidHandle) {
            ORVANE_LOG(LogLevel::Warning) << "m_readHandle invalied, lastError: " << error;
            LogOpenFailure(*bus, path, error);
            // Each way out of this iteration has to close the probe, and the search then goes on
            // with the next path.
            bus->Close(probe);
            continue;
        }
        const os::HidHandle writeHandle = bus->Open(path, os::HidAccess::Write, error);
        if (writeHandle == os::kInvalidHidHandle) {
            ORVANE_LOG(LogLevel::Warning) << "m_writeHandle invalied, lastError: " << error;
            LogOpenFailure(*bus, path, error);
            // Half an interface is of no use; do not keep its read handle.
            bus->Close(readHandle);
            bus->Close(probe);
            continue;
        }
        bus->Close(probe);
        // Earlier handles are closed only once both new ones are open, so a failed Init leaves a
        // working device as it was. This must come before m_bus is replaced, because the old
        // handles belong to the old bus.
        Close();
        m_bus = bus;
        m_readHandle = readHandle;
        m_writeHandle = writeHandle;
        return true;
    }
    return false;
}

unsigned HidDevice::Read(void* buffer, unsigned) {
    // Held for the whole blocking read, so the handle cannot be closed while the bus is using it.
    std::lock_guard<std::mutex> lock(m_readMutex);
    uint32_t read = 0;
    uint32_t error = 0;
    const os::HidHandle handle = m_readHandle.load();
    // With no open handle the bus is not called, and the logged error code is 0.
    if (handle == os::kInvalidHidHandle ||
        !m_bus->Read(handle, static_cast<uint8_t*>(buffer), kMcuReportSize, read, error)) {
        ORVANE_LOG(LogLevel::Warning) << "ReadFile Failed.ErrorCode:" << error;
        return 0;
    }
    return read;
}

unsigned HidDevice::Write(const void* report, unsigned) {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    uint32_t written = 0;
    uint32_t error = 0;
    const os::HidHandle handle = m_writeHandle.load();
    if (handle == os::kInvalidHidHandle ||
        !m_bus->Write(handle, static_cast<const uint8_t*>(report), kMcuReportSize, written,
                      error)) {
        ORVANE_LOG(LogLevel::Warning) << "WriteFile Failed.ErrorCode:" << error;
        return 0;
    }
    return written;
}

void HidDevice::CancelRead() {
    // Takes no lock: the pending Read holds m_readMutex, and waiting for it here would defeat the
    // purpose.
    const os::HidHandle handle = m_readHandle.load();
    if (handle != os::kInvalidHidHandle) {
        m_bus->CancelRead(handle);
    }
}

void HidDevice::CloseHandle(std::atomic<os::HidHandle>& handle) {
    // The exchange lets just one caller get the old handle, so repeated closes do nothing.
    const os::HidHandle old = handle.exchange(os::kInvalidHidHandle);
    if (old != os::kInvalidHidHandle) {
        m_bus->Close(old);
    }
}

void HidDevice::Close() {
    {
        std::lock_guard<std::mutex> lock(m_readMutex);
        CloseHandle(m_readHandle);
    }
    std::lock_guard<std::mutex> lock(m_writeMutex);
    CloseHandle(m_writeHandle);
}

bool HidDevice::IsOpen() const {
    return m_readHandle.load() != os::kInvalidHidHandle &&
           m_writeHandle.load() != os::kInvalidHidHandle;
}
