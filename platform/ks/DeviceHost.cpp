/*
 * Hosts kernel-streaming devices for the single registered minidriver descriptor.
 * KsInitializeDriver stores the descriptor. DeviceHost::Create builds a functional device object
 * above a physical one, calls Add, registers for power requests and lists the device in a shared
 * table walked by ForEachHostedDevice. Start, Stop, Remove and SetPower each run under the host's
 * m_callbacks mutex, so the driver sees one callback at a time. Power transitions send
 * IRP_MN_SET_POWER to the next lower device and wait for it, before or after the driver's callback
 * depending on direction.
 */
#include "platform/ks/DeviceHost.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/kernel/Power.h"
#include "platform/kernel/Sync.h"
#include "platform/ks/FilterHost.h"

namespace {

// Written by registration and read by Create without taking a lock.
std::atomic<const KSDEVICE_DESCRIPTOR*> g_descriptor{nullptr};

struct HostedDevices {
    std::mutex lock;
    std::vector<KSDEVICE*> devices;
};

// Function-local static, built on first use.
HostedDevices& Hosted() {
    static HostedDevices hosted;
    return hosted;
}

// The functional device object belongs to the class driver; requests to it are not used by the
// minidriver's device side.
NTSTATUS DispatchFunctionalDevice(DEVICE_OBJECT*, IRP* irp) {
    // Completed here, so the IRP goes no further down.
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS OnPowerPassedDown(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, FALSE);
    // Halts completion so the IRP stays with PassPowerDown, which frees it after the wait.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends IRP_MN_SET_POWER for a device power state down to the lower device and waits for it.
void PassPowerDown(DEVICE_OBJECT* lower, DEVICE_POWER_STATE state) {
    if (lower == nullptr) {
        return;
    }
    // A failed allocation skips the request without telling the caller.
    IRP* irp = IoAllocateIrp(lower->StackSize, FALSE);
    if (irp == nullptr) {
        return;
    }
    // Lives on this stack frame; the wait below keeps it alive until the completion routine sets
    // it.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Parameters go in the next stack location, the one the lower driver reads.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = IRP_MN_SET_POWER;
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State.DeviceState = state;
    IoSetCompletionRoutine(irp, OnPowerPassedDown, &done, TRUE, TRUE, TRUE);
    IoCallDriver(lower, irp);
    // No timeout: the caller blocks until the lower driver completes the request.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    IoFreeIrp(irp);
}

}  // namespace

NTSTATUS KsInitializeDriver(DRIVER_OBJECT* driverObject, const void*, const KSDEVICE_DESCRIPTOR* descriptor) {
    // Dispatch is required because Create, Start, Stop, Remove and SetPower read it without a
    // check.
    if (driverObject == nullptr || descriptor == nullptr || descriptor->Dispatch == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A later call replaces the descriptor; hosts already created keep the pointer they copied.
    g_descriptor.store(descriptor);
    return STATUS_SUCCESS;
}

namespace kv::ks {

const KSDEVICE_DESCRIPTOR* RegisteredDescriptor() {
    return g_descriptor.load();
}
void ResetDriverRegistration() {
    g_descriptor.store(nullptr);
}

void ForEachHostedDevice(const std::function<void(KSDEVICE* device)>& visit) {
    auto& hosted = Hosted();
    // The lock is held during each visit, which holds off Create's insert and Remove's erase. A
    // visit must not create or remove a host itself, since std::mutex is not recursive.
    std::lock_guard lock(hosted.lock);
    for (KSDEVICE* device : hosted.devices) {
        visit(device);
    }
}

std::unique_ptr<DeviceHost> DeviceHost::Create(DEVICE_OBJECT* physicalDeviceObject, NTSTATUS* status) {
    const KSDEVICE_DESCRIPTOR* descriptor = RegisteredDescriptor();
    if (descriptor == nullptr || physicalDeviceObject == nullptr) {
        *status = STATUS_NO_SUCH_DEVICE;
        return nullptr;
    }
    std::unique_ptr<DeviceHost> host(new DeviceHost);
    host->m_functionalDeviceObject.Dispatch = DispatchFunctionalDevice;
    host->m_functionalDeviceObject.AttachedTo = physicalDeviceObject;
    // Needs one more stack location than the device below, since the FDO sits above it.
    host->m_functionalDeviceObject.StackSize = static_cast<signed char>(physicalDeviceObject->StackSize + 1);
    host->m_functionalDeviceObject.InstanceId = physicalDeviceObject->InstanceId;
    host->m_device.Descriptor = descriptor;
    host->m_device.FunctionalDeviceObject = &host->m_functionalDeviceObject;
    host->m_device.PhysicalDeviceObject = physicalDeviceObject;
    host->m_device.NextDeviceObject = physicalDeviceObject;
    host->m_device.DevicePowerState = PowerDeviceD0;
    host->m_device.SystemPowerState = 1;
    *status =
        descriptor->Dispatch->Add != nullptr ? descriptor->Dispatch->Add(&host->m_device) : STATUS_SUCCESS;
    if (!NT_SUCCESS(*status)) {
        // The unique_ptr destroys the host here, and its destructor runs Remove, which calls the
        // driver's Remove callback after the failed Add.
        return nullptr;
    }
    // The raw pointer stays valid after the unique_ptr is returned, because the host object itself
    // never moves. Remove unregisters it before the host is gone.
    kv::power::RegisterHandler(physicalDeviceObject, &DeviceHost::OnPowerRequest, host.get());
    {
        auto& hosted = Hosted();
        std::lock_guard lock(hosted.lock);
        // Listed only after Add succeeded, so visits never see a device that Add refused.
        hosted.devices.push_back(&host->m_device);
    }
    return host;
}

DeviceHost::~DeviceHost() {
    Remove();
}

NTSTATUS DeviceHost::Start() {
    std::lock_guard lock(m_callbacks);
    if (m_removed) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const KSDEVICE_DISPATCH* dispatch = m_device.Descriptor->Dispatch;
    // D0 is recorded before the driver's Start, so the driver starts in the working state.
    m_device.DevicePowerState = PowerDeviceD0;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch->Start != nullptr) {
        status = dispatch->Start(&m_device, nullptr, nullptr, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        // A failed Start leaves the device not started, so Stop and SetPower ignore it.
        return status;
    }
    m_started = true;
    m_device.Started = TRUE;
    if (dispatch->QueryCapabilities != nullptr) {
        DEVICE_CAPABILITIES capabilities{};
        capabilities.Size = sizeof(capabilities);
        capabilities.Version = 1;
        // The filled capabilities are not read back.
        dispatch->QueryCapabilities(&m_device, nullptr, &capabilities);
    }
    return status;
}

void DeviceHost::Stop() {
    std::lock_guard lock(m_callbacks);
    // Stopping twice, or before Start, does nothing.
    if (!m_started) {
        return;
    }
    if (m_device.Descriptor->Dispatch->Stop != nullptr) {
        m_device.Descriptor->Dispatch->Stop(&m_device, nullptr);
    }
    m_started = false;
    m_device.Started = FALSE;
}

void DeviceHost::Remove() {
    // Read without m_callbacks; a second Remove, including the destructor's, returns here.
    if (m_removed) {
        return;
    }
    {
        auto& hosted = Hosted();
        std::lock_guard lock(hosted.lock);
        // Erased first so ForEachHostedDevice no longer reaches it; taking hosted.lock waits for
        // any visit in progress.
        std::erase(hosted.devices, &m_device);
    }
    // Open filters close while the driver still has its context.
    ReleaseDeviceFilters(&m_device);
    // Stop takes m_callbacks itself, so Remove takes that lock only afterwards.
    Stop();
    // No power request may reach the driver once its context is gone.
    kv::power::UnregisterHandler(m_device.PhysicalDeviceObject);
    std::lock_guard lock(m_callbacks);
    if (m_device.Descriptor->Dispatch->Remove != nullptr) {
        m_device.Descriptor->Dispatch->Remove(&m_device, nullptr);
    }
    m_removed = true;
}

void DeviceHost::SetPower(DEVICE_POWER_STATE to) {
    std::lock_guard lock(m_callbacks);
    if (m_removed || !m_started) {
        return;
    }
    // Captured before any change and passed to the driver as the from state.
    const DEVICE_POWER_STATE from = m_device.DevicePowerState;
    // As the class driver does: a power-up reaches the bus first and the minidriver after it; a
    // power-down reaches the minidriver first.
    if (to == PowerDeviceD0) {
        // D3 to D0 sends the IRP first, then calls SetPower(D0, D3). D0 to D3 calls SetPower(D3,
        // D0) first, then sends the IRP.
        PassPowerDown(m_device.NextDeviceObject, to);
    }
    if (m_device.Descriptor->Dispatch->SetPower != nullptr) {
        m_device.Descriptor->Dispatch->SetPower(&m_device, nullptr, to, from);
    }
    if (to != PowerDeviceD0) {
        PassPowerDown(m_device.NextDeviceObject, to);
    }
    // Recorded after both steps, even when the driver has no SetPower callback.
    m_device.DevicePowerState = to;
}

void DeviceHost::OnPowerRequest(DEVICE_OBJECT*, DEVICE_POWER_STATE state, PVOID context) {
    // context is the host pointer registered in Create.
    static_cast<DeviceHost*>(context)->SetPower(state);
}

}  // namespace kv::ks
