// The module's exported entries: DriverEntry under a name the host can find, and a read-only
// diagnostic view of a device's context for the tools.
#include <cstring>
#include <vector>

#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/core/SettingsTable.h"
#include "driver/core/SharedFields.h"
#include "driver/hardware/Maintenance.h"
#include "driver/hardware/Supervision.h"
#include "driver/lifecycle/DriverEntry.h"
#include "driver/module/Diagnostics.h"
#include "driver/usb/RegisterAccess.h"

namespace {

// Reports one settings row to the visitor. Per-channel, per-stream and timing rows become a single
// view holding all their values. Device-wide, audio-line and tuner rows become one view per index.
// With null settings, views carry names and schemes but null values.
void VisitRow(const CDeviceSettings* settings, const SETTING_ROW& row, KV_SETTING_VISITOR visitor,
              void* context) {
    // Values are read only when settings is non-null, so the lambda below never dereferences a
    // null.
    const ULONG count = SettingCount(row);
    auto valueOf = [&](ULONG index) -> LONGLONG {
        // Wide fields have their own accessor, and their value is passed on as it is.
        if ((row.Flags & SETTING_FLAG_WIDE) != 0) {
            return static_cast<LONGLONG>(GetSettingFieldWide(*settings, row, index));
        }
        const ULONG value = GetSettingField(*settings, row, index);
        // Timing values are reinterpreted as signed before widening, and the rest are
        // zero-extended. For example, 0xFFFFFFFE gives -2 for a timing slot and 4294967294
        // otherwise.
        return row.Scheme == SETTING_SCHEME::TimingSlot ? LONGLONG{static_cast<LONG>(value)}
                                                        : LONGLONG{value};
    };
    KV_SETTING_SCHEME scheme = KvSettingDeviceWide;
    switch (row.Scheme) {
        case SETTING_SCHEME::PerChannel:
            scheme = KvSettingPerChannel;
            break;
        case SETTING_SCHEME::PerStream:
            scheme = KvSettingPerStream;
            break;
        case SETTING_SCHEME::TimingSlot:
            scheme = KvSettingTimingSlot;
            break;
        case SETTING_SCHEME::DeviceWide:
        // Audio lines and tuner blocks keep the device-wide scheme, so they take the per-index
        // path below.
        case SETTING_SCHEME::AudioLine:
        case SETTING_SCHEME::DigitalTuner:
            break;
    }
    // The name buffer, the values vector and the single value are reused or local. A view is valid
    // only during the visitor call, and the visitor must copy what it keeps.
    char name[SETTING_NAME_MAX];
    if (scheme != KvSettingDeviceWide) {
        std::vector<LONGLONG> values;
        // With null settings the loop does not run, and the view's values pointer is null.
        for (ULONG index = 0; settings != nullptr && index < count; ++index) {
            values.push_back(valueOf(index));
        }
        // One base name for the whole row, formatted for index 0.
        FormatSettingName(row, 0, true, name);
        // Count stays the row's count even when Values is null.
        const KV_SETTING_VIEW view{name, scheme, count, settings != nullptr ? values.data() : nullptr};
        visitor(&view, context);
        return;
    }
    // Audio lines and tuner blocks are values of their own, each under its full name.
    for (ULONG index = 0; index < count; ++index) {
        // Only device-wide rows pass true here. Audio-line and tuner rows pass false, each named
        // with its own index.
        FormatSettingName(row, index, row.Scheme == SETTING_SCHEME::DeviceWide, name);
        const LONGLONG value = settings != nullptr ? valueOf(index) : 0;
        const KV_SETTING_VIEW view{name, KvSettingDeviceWide, 1, settings != nullptr ? &value : nullptr};
        visitor(&view, context);
    }
}

}  // namespace

// Unmangled and exported, so the host can find it under KV_DRIVER_ENTRY_NAME.
extern "C" __attribute__((visibility("default"))) NTSTATUS KvDriverEntry(DRIVER_OBJECT* driverObject,
                                                                         const void* registryPath) {
    return DriverEntry(driverObject, registryPath);
}

// With a device: its index, processor-technology word and every setting as held. Without one:
// every setting's name and scheme, values null.
extern "C" __attribute__((visibility("default"))) NTSTATUS KvQueryDevice(KSDEVICE* device,
                                                                         KV_DEVICE_SNAPSHOT* snapshot,
                                                                         KV_SETTING_VISITOR visitor,
                                                                         void* context) {
    const CDevice* pDevice = device != nullptr ? static_cast<const CDevice*>(device->Context) : nullptr;
    // A null device is allowed and yields names only. A device without a context is refused before
    // anything is written.
    if (device != nullptr && pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The snapshot is optional, and it is left untouched when there is no device.
    if (pDevice != nullptr && snapshot != nullptr) {
        snapshot->DeviceIndex = pDevice->m_nDeviceIndex;
        snapshot->ProcessorTechnology = pDevice->CustomProcessorTechnologyProperty;
        snapshot->SupervisionRunning = IsSupervisionRunning(pDevice);
        // The power reference is read through the shared-field accessor, since streams change it
        // concurrently.
        snapshot->AnalogPowerReference = LoadShared(pDevice->m_nAnalogCaptureStreamPowerReference);
        snapshot->DevicePowerState = static_cast<ULONG>(pDevice->m_nDevicePowerState);
    }
    // Without a visitor, only the snapshot is filled.
    if (visitor == nullptr) {
        return STATUS_SUCCESS;
    }
    const SETTINGS_TABLE& table = GetSettingsTable();
    // The visitor sees rows in this order: start, tuner, device, timing, channel, then stream.
    for (auto group : {table.StartRows, table.TunerRows, table.DeviceRows, table.TimingRows,
                       table.ChannelRows, table.StreamRows}) {
        for (const SETTING_ROW& row : group) {
            // A null pDevice is passed as null settings, so every view then has null values.
            VisitRow(pDevice, row, visitor, context);
        }
    }
    return STATUS_SUCCESS;
}

namespace {

// A write's result, its outcome stored in `status`.
LONG Written(NTSTATUS& status, BOOLEAN written) {
    status = written ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    return written ? TRUE : FALSE;
}

// The decoder register path reaches a chip: the decoder, or the PL4460 in its place.
bool HasDecoderChip(const CDevice* pDevice) {
    return ModelTraitsOf(pDevice).Decoder != DecoderNone;
}

// Runs operations 0 to 6 only, and its caller stops supervision around it. Each operation's
// outcome goes into access->Status through the reference. Chip and I2C operations use only the low
// byte of Address, while bridge register requests send all 16 bits.
LONG RunRegisterAccess(CDevice* pDevice, KV_REGISTER_ACCESS* access) {
    const auto reg = static_cast<UCHAR>(access->Address & 0xFF);
    NTSTATUS& status = access->Status;
    switch (access->Operation) {
        case KvReadRegister: {
            // The request itself, so that its status is not lost in the 0xFF of ReadRegister.
            UCHAR value = 0xFF;
            ULONG moved = 0;
            status =
                VendorRequest(pDevice, VENDOR_READ_REGISTER, 0, access->Address, &value, 1, TRUE, &moved);
            // A request that succeeds but moves other than one byte is a device error. For
            // example, moved = 0 gives STATUS_IO_DEVICE_ERROR with Result 0xFF.
            status = NT_SUCCESS(status) && moved != 1 ? STATUS_IO_DEVICE_ERROR : status;
            return NT_SUCCESS(status) ? value : 0xFF;
        }
        case KvWriteRegister:
            // The register value and address travel in the request itself, with no data stage.
            status = VendorRequest(pDevice, VENDOR_WRITE_REGISTER, access->Value, access->Address, nullptr, 0,
                                   FALSE);
            return NT_SUCCESS(status) ? TRUE : FALSE;
        case KvReadDecoderRegister: {
            const LONG value = ReadDecoderRegister(pDevice, reg);
            // The status is derived from the returned value, which also distinguishes the
            // no-decoder -1.
            status = DecoderReadStatus(pDevice, value);
            return value;
        }
        case KvWriteDecoderRegister:
            // Without the chip the write would succeed without a request: refuse it instead.
            if (!HasDecoderChip(pDevice)) {
                status = STATUS_NOT_SUPPORTED;
                return FALSE;
            }
            return Written(status, WriteDecoderRegister(pDevice, reg, access->Value));
        case KvWritePL4460Register:
            // PL4460 writes are allowed only on models that place the chip beside the decoder.
            if (ModelTraitsOf(pDevice).Pl4460 != Pl4460BesideDecoder) {
                status = STATUS_NOT_SUPPORTED;
                return FALSE;
            }
            return Written(status, WritePL4460Register(pDevice, reg, access->Value));
        case KvI2cWrite:
            // Here the low byte of Address is the slave address, and the caller has already
            // bounded WriteLength by the data area.
            return Written(status, I2cWrite(pDevice, reg, access->Data, access->WriteLength, nullptr, 0));
        case KvI2cWriteRead: {
            // The bytes to send are copied out first: the reply overwrites the same area.
            UCHAR written[KV_REGISTER_DATA_MAX];
            std::memcpy(written, access->Data, access->WriteLength);
            const UCHAR result =
                I2cWriteRead(pDevice, reg, written, access->WriteLength, access->Data, access->ReadLength);
            // Only 1 counts as success; both 0 and 0xFF map to STATUS_IO_DEVICE_ERROR.
            status = result == 1 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
            return result;
        }
        default:
            // The maintenance operations run outside the supervision bracket (RunMaintenance).
            return 0;
    }
}

// Relies on operations 7 to 16 being contiguous in the enum.
bool IsMaintenance(KV_REGISTER_OPERATION operation) {
    return operation >= KvReadEepromAtCursor && operation <= KvWriteDebugRegister;
}

// The maintenance operations take the supervision lock themselves.
LONG RunMaintenance(CDevice* pDevice, KV_REGISTER_ACCESS* access) {
    NTSTATUS& status = access->Status;
    switch (access->Operation) {
        case KvReadEepromAtCursor:
            // The EEPROM word is returned as a LONG, so a word with its top bit set appears
            // negative. For example, 0x80000000 becomes -2147483648.
            return static_cast<LONG>(ReadEepromAtCursor(pDevice, &status));
        case KvWriteEepromAtCursor:
            WriteEepromAtCursor(pDevice, access->Word, &status);
            return NT_SUCCESS(status);
        case KvReadBoardMemory:
            status = ReadBoardMemory(pDevice, access->Data, sizeof(access->Data));
            return NT_SUCCESS(status);
        case KvWriteBoardMemory:
            status = WriteBoardMemory(pDevice, access->Data, sizeof(access->Data));
            return NT_SUCCESS(status);
        case KvSetBoardMemoryWriteEnable:
            // Takes no device and sets no status, so Status keeps the STATUS_SUCCESS its caller
            // stored.
            SetBoardMemoryWriteEnable(access->Word);
            return TRUE;
        case KvSetGpioDirection:
            SetGpioDirection(pDevice, access->Word, &status);
            return NT_SUCCESS(status);
        case KvSetGpioData:
            SetGpioData(pDevice, access->Word, &status);
            return NT_SUCCESS(status);
        case KvGetGpioData:
            return static_cast<LONG>(GetGpioData(pDevice, &status));
        case KvReadDebugRegister:
            // The address must be set before the read, which uses the address last set. The full
            // 16-bit Address is passed here.
            SetDebugRegisterAddress(access->Address);
            return ReadDebugRegister(pDevice, &status);
        case KvWriteDebugRegister:
            if (!HasDecoderChip(pDevice)) {
                status = STATUS_NOT_SUPPORTED;
                return 0;
            }
            // Address and value are both set before the write that uses them.
            SetDebugRegisterAddress(access->Address);
            SetDebugRegisterValue(access->Value);
            status = WriteDebugRegister(pDevice) == 1 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
            return NT_SUCCESS(status) ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

// Runs one register access operation on a started device, with the supervision thread stopped
// around it as for every other hardware access.
extern "C" __attribute__((visibility("default"))) NTSTATUS KvRegisterAccess(KSDEVICE* device,
                                                                            KV_REGISTER_ACCESS* access) {
    CDevice* pDevice = device != nullptr ? static_cast<CDevice*>(device->Context) : nullptr;
    // A missing device and a missing context are reported the same way.
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // All validation happens before any hardware access. On failure, Status, Result and Cursor are
    // left as the caller passed them.
    if (access == nullptr || access->Operation < KvReadRegister || access->Operation > KvWriteDebugRegister ||
        access->WriteLength > KV_REGISTER_DATA_MAX || access->ReadLength > KV_REGISTER_DATA_MAX) {
        return STATUS_INVALID_PARAMETER;
    }
    // Status is reset first, so an operation that never sets it reports success.
    access->Status = STATUS_SUCCESS;
    if (IsMaintenance(access->Operation)) {
        access->Result = RunMaintenance(pDevice, access);
        // Cursor is refreshed after every maintenance operation, not only the EEPROM ones.
        access->Cursor = EepromCursor();
        return STATUS_SUCCESS;
    }
    // Supervision is restarted whatever the operation's outcome. The routine's own result is
    // success once the operation ran.
    StopSupervision(pDevice);
    access->Result = RunRegisterAccess(pDevice, access);
    StartSupervision(pDevice);
    return STATUS_SUCCESS;
}
