// Items 0-41: device identity, versions and the capability masks.
#include "driver/core/DeviceIdentity.h"
#include "driver/core/ModelTable.h"
#include "driver/properties/CustomItemRanges.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

// 1.1.0.202: major and minor nibbles, then a byte each for the third and fourth numbers, then 0.
constexpr ULONG kDriverVersion = 0x1100CA00;
// 2023-10-01: year in the high half, then month and day.
constexpr ULONG kDriverDate = 0x07E70A01;
// The device-ready item answers with this constant, so every get reports ready whatever the
// device's state.
constexpr ULONG kDeviceReady = 1;

// Reports the key derived from the device's identity; the same key selects the input capability
// masks below.
NTSTATUS OnGetSerialNumber(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, DeviceKeyOf(IdentityOf(pDevice)));
    return STATUS_SUCCESS;
}

// The low half is the setting; the high half stays the driver's processor-technology bits.
NTSTATUS OnSetProcessorTechnology(CDevice* pDevice, IRP*, PVOID pData) {
    ULONG& word = pDevice->CustomProcessorTechnologyProperty;
    // Read-modify-write of the shared word: with 0xABCD0001 stored, a set of 0x12345678 leaves
    // 0xABCD5678. The get item returns the whole word, both halves.
    StoreShared(word, (LoadShared(word) & 0xFFFF0000) | (ReadWord(pData) & 0xFFFF));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetBusNumber(CDevice* pDevice, IRP*, PVOID pData) {
    // The device's board index is returned as the bus number.
    WriteWord(pData, pDevice->m_nBoardIndex);
    return STATUS_SUCCESS;
}

// Reading the latch rearms it.
NTSTATUS OnGetStatusLatch(CDevice* pDevice, IRP*, PVOID pData) {
    CPropertyState& state = pDevice->m_PropertyState;
    WriteWord(pData, state.m_nStatusLatch);
    // Resetting to idle after the copy makes each latched status readable once; a second read
    // returns idle until the status latches again.
    state.m_nStatusLatch = STATUS_LATCH_IDLE;
    return STATUS_SUCCESS;
}

NTSTATUS OnGetDeviceTopology(CDevice* pDevice, IRP*, PVOID pData) {
    // Returns the same word as the silicon tuner type item and also logs it in hex.
    const ULONG value = LoadShared(pDevice->CustomSiliconTunerTypeProperty);
    DbgPrint("CDevice::OnGetCustomDeviceTopologyProperty( %08X )\n", value);
    WriteWord(pData, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetVideoInputCaps(CDevice* pDevice, IRP*, PVOID pData) {
    // Both capability gets pass the device key to InputCapabilitiesOf and return one of its two
    // masks.
    WriteWord(pData, InputCapabilitiesOf(DeviceKeyOf(IdentityOf(pDevice))).VideoInputs);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetAudioInputCaps(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, InputCapabilitiesOf(DeviceKeyOf(IdentityOf(pDevice))).AudioInputs);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetPrintDebugInfo(CDevice* pDevice, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnGetCustomPrintDebugInfoProperty()\n");
    // Get and set of the debug print word go through the shared load and store, and each logs its
    // entry before the access.
    WriteWord(pData, LoadShared(pDevice->CustomPrintDebugInfoProperty));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetPrintDebugInfo(CDevice* pDevice, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomPrintDebugInfoProperty()\n");
    StoreShared(pDevice->CustomPrintDebugInfoProperty, ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetVidPid(CDevice* pDevice, IRP*, PVOID pData) {
    // Both vendor and product identifier items answer with the identity's Model() word.
    WriteWord(pData, IdentityOf(pDevice).Model());
    return STATUS_SUCCESS;
}

// Logs and succeeds without writing, so the client's buffer comes back as it was sent.
NTSTATUS OnGetHardwareVersion(CDevice*, IRP*, PVOID) {
    DbgPrint("CDevice::OnGetCustomHardwareVersionProperty()\n");
    return STATUS_SUCCESS;
}

NTSTATUS OnGetReserved22(CDevice* pDevice, IRP*, PVOID pData) {
    // Reserved word 22 can only be read; its set item is Succeed, which stores nothing.
    WriteWord(pData, pDevice->m_PropertyState.m_nReservedWord22);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetReserved26(CDevice* pDevice, IRP*, PVOID pData) {
    WriteWord(pData, pDevice->m_PropertyState.m_nReservedWord26);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetReserved26(CDevice* pDevice, IRP*, PVOID pData) {
    // Reserved word 26 is kept per device and returned as last set.
    pDevice->m_PropertyState.m_nReservedWord26 = ReadWord(pData);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetSerialStringIndex(CDevice* pDevice, IRP*, PVOID pData) {
    const USB_DEVICE_DESCRIPTOR* pDescriptor = pDevice->m_pUsbDeviceDescriptor;
    // Without a cached USB device descriptor the index reads 0, which in USB also means there is
    // no serial string.
    WriteWord(pData, pDescriptor == nullptr ? 0 : pDescriptor->iSerialNumber);
    return STATUS_SUCCESS;
}

using S = CDeviceSettings;

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

const KSPROPERTY_ITEM kItems[] = {
    Item(KSPROPERTY_CUSTOM_SET_SERIAL_NUMBER, On<OnGetSerialNumber>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_PROCESSOR_TECHNOLOGY, GetWord<&S::CustomProcessorTechnologyProperty>,
         On<OnSetProcessorTechnology>),
    Item(KSPROPERTY_CUSTOM_SET_BUS_NUMBER, On<OnGetBusNumber>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_STATUS_LATCH, On<OnGetStatusLatch>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DEVICE_TOPOLOGY, On<OnGetDeviceTopology>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_SILICON_TUNER_TYPE, GetWord<&S::CustomSiliconTunerTypeProperty>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_VIDEO_INPUT_CAPS, On<OnGetVideoInputCaps>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_AUDIO_INPUT_CAPS, On<OnGetAudioInputCaps>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_USB_PIPE_SELECT, GetWord<&S::CustomMunaulUsbPipeSelectProperty>,
         SetWord<&S::CustomMunaulUsbPipeSelectProperty>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_11, Succeed, nullptr, 8),
    Item(KSPROPERTY_CUSTOM_SET_PRINT_DEBUG_INFO, On<OnGetPrintDebugInfo>, On<OnSetPrintDebugInfo>),
    Item(KSPROPERTY_CUSTOM_SET_DEVICE_VID_PID, On<OnGetVidPid>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_HARDWARE_VERSION, On<OnGetHardwareVersion>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_16, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_17, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI, GetWord<&S::CustomSoftwareUIProperty>,
         SetWord<&S::CustomSoftwareUIProperty>),
    Item(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE, GetWord<&S::CustomSoftwareUILanguageProperty>,
         SetWord<&S::CustomSoftwareUILanguageProperty>),
    Item(KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, GetConstant<kDriverVersion>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DRIVER_DATE, GetConstant<kDriverDate>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_22, On<OnGetReserved22>, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_DEVICE_VID_PID_2, On<OnGetVidPid>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DEVICE_THERMAL_STATUS, GetWord<&S::CustomDeviceThermalStatusProperty>,
         nullptr),
    Item(KSPROPERTY_CUSTOM_SET_DEVICE_READY, GetConstant<kDeviceReady>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_26, On<OnGetReserved26>, On<OnSetReserved26>),
    Item(KSPROPERTY_CUSTOM_SET_SERIAL_STRING_INDEX, On<OnGetSerialStringIndex>, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_30, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_31, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_32, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_33, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_34, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_35, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_41, Succeed, nullptr),
};

}  // namespace

// The range hands this table to the set's joined table, which needs every range in ascending
// identifier order. A new item goes in its place by identifier, not at the end.
const ITEM_RANGE g_DeviceItems = Range(kItems);
