#include "driver/core/Device.h"

#include <cstring>
#include <new>

#include "driver/core/DriverGlobals.h"
#include "driver/core/SettingsStore.h"
#include "driver/hardware/Initialization.h"
#include "driver/hardware/PowerControl.h"
#include "driver/hardware/Supervision.h"
#include "driver/lifecycle/DeviceDispatch.h"
#include "driver/lifecycle/ModelAdjustments.h"
#include "driver/streaming/FilterFactories.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/Pool.h"

namespace {

constexpr LONG kSupervisionLockLimit = 0x7FFFFFFF;
constexpr ULONG kProcessorTechnologyBase = 0x7F0003;

CDevice* DeviceOf(KSDEVICE* pKsDevice) {
    return pKsDevice == nullptr ? nullptr : static_cast<CDevice*>(pKsDevice->Context);
}

bool IsSleepState(DEVICE_POWER_STATE state) {
    return state == PowerDeviceD2 || state == PowerDeviceD3;
}

}  // namespace

NTSTATUS CDevice::Add(KSDEVICE* pKsDevice) {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CDevice), DEVICE_POOL_TAG);
    if (memory == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(memory, 0, sizeof(CDevice));
    auto* pDevice = new (memory) CDevice();
    pDevice->m_pKsDevice = pKsDevice;
    pKsDevice->Context = pDevice;
    return STATUS_SUCCESS;
}

NTSTATUS CDevice::Start() {
    NTSTATUS status = StartUsb(m_pKsDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The Id of every medium of this device, so the graph builder joins only its own filters.
    m_nMediumId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(m_pKsDevice->FunctionalDeviceObject));
    AdjustDescriptorsForModel(this);
    m_nTestManagerPlatform = LoadTestManagerPlatformFlag(this);
    m_nDeviceIndex = g_nDeviceCount;
    g_nDeviceCount += 1;
    ResetRunTimeState();
    CustomProcessorTechnologyProperty = kProcessorTechnologyBase;
    LoadSettings(this);
    AdjustDescriptorsForSettings(this);
    // Provisional result: the filter factories of the model profile replace it, and it stands when
    // the profile creates none.
    status = InitializeHardware(this);
    status = CreateFilterFactories(this, status);
    if (NT_SUCCESS(status)) {
        AdvanceFilterInstanceCounters(this);
    }
    return status;
}

void CDevice::ResetRunTimeState() {
    m_nAnalogCaptureStreamPowerReference = 0;
    m_nDigitalCaptureStreamPowerReference = 0;
    m_pSupervisionThread = nullptr;
    m_bSupervisionThreadStop = 1;
    m_nBoardIndex = 0;
    m_PropertyState.Reset();
    KeInitializeSemaphore(&m_semSupervisionThread, 0, kSupervisionLockLimit);
    ExInitializeFastMutex(&m_mtxStream);
}

void CDevice::Stop() {
    SaveSettings(this);
    // In D2/D3 the power-down has already stopped the thread and holds the lock; nothing would
    // release it, so the stop must not wait for it again.
    if (!IsSleepState(m_nDevicePowerState)) {
        StopSupervision(this);
    }
    ReleaseUsb(this);
}

void CDevice::Remove() {
    if (m_pSupervisionThread != nullptr) {
        m_bSupervisionThreadStop = 1;
        KeWaitForSingleObject(m_pSupervisionThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(m_pSupervisionThread);
        m_pSupervisionThread = nullptr;
    }
    // A start that failed after the USB start is removed without a stop: free what it still holds.
    ReleaseUsb(this);
    m_pKsDevice->Context = nullptr;
    m_pKsDevice = nullptr;
    this->~CDevice();
    ExFreePoolWithTag(this, DEVICE_POOL_TAG);
}

void CDevice::SetPower(DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    const bool toSleep = to == PowerDeviceD1 || IsSleepState(to);
    const bool fromSleep = from == PowerDeviceD1 || IsSleepState(from);
    if (from == PowerDeviceD0 && toSleep) {
        SuspendHardware(this, from, to);
    } else if (to == PowerDeviceD0 && fromSleep) {
        ResumeHardware(this, from, to);
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchAdd(KSDEVICE* pKsDevice) {
    return CDevice::Add(pKsDevice);
}

NTSTATUS DispatchStart(KSDEVICE* pKsDevice, IRP*, CM_RESOURCE_LIST*, CM_RESOURCE_LIST*) {
    CDevice* pDevice = DeviceOf(pKsDevice);
    return pDevice == nullptr ? STATUS_DEVICE_NOT_CONNECTED : pDevice->Start();
}

void DispatchStop(KSDEVICE* pKsDevice, IRP*) {
    if (CDevice* pDevice = DeviceOf(pKsDevice)) {
        pDevice->Stop();
    }
}

void DispatchRemove(KSDEVICE* pKsDevice, IRP*) {
    if (CDevice* pDevice = DeviceOf(pKsDevice)) {
        pDevice->Remove();
    }
}

void DispatchSetPower(KSDEVICE* pKsDevice, IRP*, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    if (CDevice* pDevice = DeviceOf(pKsDevice)) {
        pDevice->SetPower(to, from);
    }
}

}  // namespace

const KSDEVICE_DISPATCH g_DeviceDispatch = {
    .Add = DispatchAdd,
    .Start = DispatchStart,
    .PostStart = nullptr,
    .QueryStop = nullptr,
    .CancelStop = nullptr,
    .Stop = DispatchStop,
    .QueryRemove = nullptr,
    .CancelRemove = nullptr,
    .Remove = DispatchRemove,
    // The bus driver's capabilities stand as reported: the class driver passes the request on.
    .QueryCapabilities = nullptr,
    .SurpriseRemoval = nullptr,
    .QueryPower = nullptr,
    .SetPower = DispatchSetPower,
    .QueryInterface = nullptr,
};

const KSDEVICE_DESCRIPTOR g_DeviceDescriptor = {
    .Dispatch = &g_DeviceDispatch,
    .FilterDescriptorsCount = 0,
    .FilterDescriptors = nullptr,
    .Version = 0,
    .Flags = 0,
};
