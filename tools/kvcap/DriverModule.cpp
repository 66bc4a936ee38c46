/*
 * Loads the driver shared library, resolves its entry point and two device routines, and runs the
 * entry once with the service registry path. QueryDevice and RegisterAccess then forward to the
 * resolved routines. Destruction resets the driver registration and reports pool leaks while the
 * library is still mapped, and only then unloads it.
 */
#include "tools/kvcap/DriverModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/DeviceHost.h"

namespace kvcap {

namespace {

std::filesystem::path ModulePath() {
    // KV3817_DRIVER names the library directly. Otherwise it is looked for beside the running
    // executable, or in the current directory when /proc/self/exe cannot be read.
    if (const char* overridePath = std::getenv("KV3817_DRIVER")) {
        return overridePath;
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / "KV3817.X64.so";
}

}  // namespace

DriverModule::~DriverModule() {
    if (m_handle != nullptr) {
        kv::ks::ResetDriverRegistration();
        // The driver's unload: whatever its pool still holds is a leak worth reporting.
        kv::pool::ReportLeaks("KV3817.X64 unload");
        dlclose(m_handle);
    }
}

bool DriverModule::Load(std::string& error) {
    const auto path = ModulePath();
    // RTLD_NOW makes any unresolved symbol fail here instead of at its first call. RTLD_LOCAL
    // keeps the driver's symbols out of lookups by libraries loaded later.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        error = std::string("cannot load the driver module: ") + dlerror();
        return false;
    }
    auto entry = reinterpret_cast<KV_DRIVER_ENTRY>(dlsym(m_handle, KV_DRIVER_ENTRY_NAME));
    m_queryDevice = reinterpret_cast<KV_QUERY_DEVICE>(dlsym(m_handle, KV_QUERY_DEVICE_NAME));
    m_registerAccess = reinterpret_cast<KV_REGISTER_ACCESS_ROUTINE>(dlsym(m_handle, KV_REGISTER_ACCESS_NAME));
    if (entry == nullptr || m_queryDevice == nullptr || m_registerAccess == nullptr) {
        error = "the driver module " + path.string() + " lacks its entry points";
        return false;
    }
    static const char16_t kRegistryPath[] =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KV3817";
    m_entryStatus = entry(&m_driverObject, kRegistryPath);
    if (!NT_SUCCESS(m_entryStatus)) {
        error = "DriverEntry failed";
        return false;
    }
    return true;
}

NTSTATUS DriverModule::QueryDevice(KSDEVICE* device, KV_DEVICE_SNAPSHOT* snapshot, KV_SETTING_VISITOR visitor,
                                   void* context) const {
    // STATUS_NOT_IMPLEMENTED when the routine pointer is null.
    return m_queryDevice == nullptr ? STATUS_NOT_IMPLEMENTED
                                    : m_queryDevice(device, snapshot, visitor, context);
}

NTSTATUS DriverModule::RegisterAccess(KSDEVICE* device, KV_REGISTER_ACCESS* access) const {
    return m_registerAccess == nullptr ? STATUS_NOT_IMPLEMENTED : m_registerAccess(device, access);
}

}  // namespace kvcap
