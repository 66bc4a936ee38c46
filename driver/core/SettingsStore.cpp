// Reading and writing the settings of the device's driver key, and the load and save passes over
// the settings table.
#include "driver/core/SettingsStore.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "driver/core/Device.h"
#include "driver/core/SettingsTable.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/Registry.h"

namespace {

constexpr NTSTATUS kStatusNoMemory = static_cast<NTSTATUS>(0xC0000017);  // STATUS_NO_MEMORY

// Longest value name we convert; the settings names are far shorter.
constexpr size_t kMaxNameChars = 255;
// Largest value read in one piece; the settings are 4 bytes.
constexpr ULONG kMaxReadBytes = 0x10000;

struct VALUE_NAME {
    WCHAR Buffer[kMaxNameChars + 1];
    UNICODE_STRING String;
    size_t Chars;
};

// Value names are ASCII; anything else is refused rather than mangled.
bool MakeValueName(const char* name, VALUE_NAME& out) {
    const size_t chars = std::strlen(name);
    if (chars > kMaxNameChars) {
        return false;
    }
    for (size_t i = 0; i < chars; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == 0 || c > 0x7F) {
            return false;
        }
        out.Buffer[i] = static_cast<WCHAR>(c);
    }
    out.Buffer[chars] = 0;
    out.Chars = chars;
    out.String.Buffer = out.Buffer;
    out.String.Length = static_cast<USHORT>(chars * sizeof(WCHAR));
    out.String.MaximumLength = static_cast<USHORT>((chars + 1) * sizeof(WCHAR));
    return true;
}

// A value the driver cannot use is reported once per name and process: the user learns why a
// setting is at its default without a line at every start.
void TellUnusableValueOnce(const char* name, const char* why) {
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.insert(name).second) {
            return;
        }
    }
    std::fprintf(stderr, "kv3817: registry value \"%s\" %s; its default is used\n", name, why);
    DbgPrint("ReadSetting( %s ) %s\n", name, why);
}

// Checks what the query returned before anything is copied from it: the type, the data length and
// that the data lies inside what was returned.
NTSTATUS CheckReturnedValue(const KEY_VALUE_FULL_INFORMATION* info, ULONG returned, ULONG bufferBytes,
                            ULONG bytes, const char* name) {
    if (returned > bufferBytes || returned < offsetof(KEY_VALUE_FULL_INFORMATION, Name)) {
        TellUnusableValueOnce(name, "came back malformed from the store");
        return STATUS_DATA_ERROR;
    }
    if (info->Type != REG_DWORD) {
        TellUnusableValueOnce(name, "is not a REG_DWORD");
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (info->DataLength < bytes) {
        TellUnusableValueOnce(name, "holds fewer bytes than a REG_DWORD");
        return STATUS_DATA_ERROR;
    }
    if (info->DataOffset > returned || returned - info->DataOffset < bytes) {
        TellUnusableValueOnce(name, "came back malformed from the store");
        return STATUS_DATA_ERROR;
    }
    return STATUS_SUCCESS;
}

// The load's read: the destination starts at 0, the default replaces it when the read fails, so
// without a device object the value is 0, not its default.
NTSTATUS ReadDword(CDevice* pDevice, const char* name, ULONG* value) {
    *value = 0;
    return ReadSetting(pDevice, name, value, sizeof(ULONG));
}

ULONG ReadDwordOrDefault(CDevice* pDevice, const char* name, ULONG defaultValue) {
    ULONG value;
    return NT_SUCCESS(ReadDword(pDevice, name, &value)) ? value : defaultValue;
}

void WriteDword(CDevice* pDevice, const char* name, ULONG value) {
    WriteSetting(pDevice, name, &value, sizeof(value), REG_DWORD);
}

// Writes the key's values through to the disk.
void FlushSettings(CDevice* pDevice) {
    if (pDevice->m_pPhysicalDeviceObject == nullptr) {
        return;
    }
    HANDLE hKey = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(pDevice->m_pPhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                           KEY_ALL_ACCESS, &hKey))) {
        ZwFlushKey(hKey);
        ZwClose(hKey);
    }
}

ULONG RowDefault(const SETTING_ROW& row) {
    if (row.ModelDefault != nullptr) {
        return static_cast<ULONG>(g_ProcAmpDefaults.*row.ModelDefault);
    }
    return row.Default;
}

void LoadValue(CDevice* pDevice, const SETTING_ROW& row, ULONG index) {
    char name[SETTING_NAME_MAX];
    FormatSettingName(row, index, false, name);
    ULONG value;
    NTSTATUS status = ReadDword(pDevice, name, &value);
    if (!NT_SUCCESS(status) && row.FallbackName != nullptr) {
        char fallback[SETTING_NAME_MAX];
        std::snprintf(fallback, sizeof(fallback), "%s%c", row.FallbackName, static_cast<char>('A' + index));
        status = ReadDword(pDevice, fallback, &value);
    }
    if (row.Flags & SETTING_FLAG_PROCESSOR_WORD) {
        // Present: merged into the word; absent: the word keeps what the start set.
        if (NT_SUCCESS(status)) {
            SetSettingField(*pDevice, row, index, value | PROCESSOR_TECHNOLOGY_HIGH);
        }
        return;
    }
    SetSettingField(*pDevice, row, index, NT_SUCCESS(status) ? value : RowDefault(row));
}

bool StripsPending(const SETTING_ROW& row) {
    if (row.Flags & SETTING_FLAG_KEEP_PENDING) {
        return false;
    }
    if (row.Flags & SETTING_FLAG_STRIP_PENDING) {
        return true;
    }
    // Timing fields are 16 bits wide and have no bit 27 to clear.
    return row.Scheme == SETTING_SCHEME::PerChannel || row.Scheme == SETTING_SCHEME::PerStream;
}

// Index 0 of these schemes is also written under the plain name, for readers of older releases.
bool MirrorsFirstIndex(const SETTING_ROW& row) {
    return row.Scheme == SETTING_SCHEME::DigitalTuner || row.Scheme == SETTING_SCHEME::TimingSlot ||
           row.Scheme == SETTING_SCHEME::PerChannel || row.Scheme == SETTING_SCHEME::PerStream;
}

void SaveValue(CDevice* pDevice, const SETTING_ROW& row, ULONG index) {
    if (row.Kind != SETTING_KIND::Persistent) {
        return;
    }
    ULONG value = GetSettingField(*pDevice, row, index);
    if (row.Flags & SETTING_FLAG_PROCESSOR_WORD) {
        value &= 0xFFFF;
    }
    if (StripsPending(row)) {
        value &= ~SETTING_PENDING_CHANGE;
    }
    char name[SETTING_NAME_MAX];
    FormatSettingName(row, index, false, name);
    WriteDword(pDevice, name, value);
    if (index == 0 && MirrorsFirstIndex(row)) {
        FormatSettingName(row, index, true, name);
        WriteDword(pDevice, name, value);
    }
}

// Walks the table in load (and save) order: tuners and the indexed tables index by index, the
// device-wide rows row by row.
template <typename Visit>
void ForEachStoredValue(Visit&& visit) {
    const SETTINGS_TABLE& table = GetSettingsTable();
    for (ULONG tuner = 0; tuner < SETTING_TUNERS; ++tuner) {
        for (const SETTING_ROW& row : table.TunerRows) {
            visit(row, tuner);
        }
    }
    for (const SETTING_ROW& row : table.DeviceRows) {
        for (ULONG index = 0; index < SettingCount(row); ++index) {
            visit(row, index);
        }
    }
    for (ULONG slot = 0; slot < SETTING_TIMING_SLOTS; ++slot) {
        for (const SETTING_ROW& row : table.TimingRows) {
            visit(row, slot);
        }
    }
    for (ULONG channel = 0; channel < SETTING_CHANNELS; ++channel) {
        for (const SETTING_ROW& row : table.ChannelRows) {
            visit(row, channel);
        }
    }
    for (ULONG stream = 0; stream < SETTING_STREAMS; ++stream) {
        for (const SETTING_ROW& row : table.StreamRows) {
            visit(row, stream);
        }
    }
}

}  // namespace

NTSTATUS ReadSetting(CDevice* pDevice, const char* name, void* destination, ULONG bytes) {
    if (pDevice->m_pPhysicalDeviceObject == nullptr) {
        return STATUS_SUCCESS;
    }
    VALUE_NAME valueName;
    if (!MakeValueName(name, valueName) || bytes > kMaxReadBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE hKey = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(pDevice->m_pPhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                              KEY_ALL_ACCESS, &hKey);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG bufferBytes = bytes + 2 * static_cast<ULONG>(valueName.Chars + 1) + 24;
    auto* info = static_cast<KEY_VALUE_FULL_INFORMATION*>(
        ExAllocatePoolWithTag(NonPagedPool, bufferBytes, DRIVER_POOL_TAG));
    if (info == nullptr) {
        ZwClose(hKey);
        return kStatusNoMemory;
    }
    ULONG returned = 0;
    status = ZwQueryValueKey(hKey, &valueName.String, KeyValueFullInformation, info, bufferBytes, &returned);
    if (NT_SUCCESS(status)) {
        status = CheckReturnedValue(info, returned, bufferBytes, bytes, name);
        if (NT_SUCCESS(status)) {
            std::memcpy(destination, reinterpret_cast<const UCHAR*>(info) + info->DataOffset, bytes);
        }
    } else if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        // Present, but larger than any REG_DWORD.
        TellUnusableValueOnce(name, "is not a REG_DWORD");
    }
    ExFreePoolWithTag(info, DRIVER_POOL_TAG);
    ZwClose(hKey);
    return status;
}

NTSTATUS WriteSetting(CDevice* pDevice, const char* name, const void* source, ULONG bytes, ULONG type) {
    if (pDevice->m_pPhysicalDeviceObject == nullptr) {
        return STATUS_SUCCESS;
    }
    VALUE_NAME valueName;
    if (!MakeValueName(name, valueName)) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE hKey = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(pDevice->m_pPhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                              KEY_ALL_ACCESS, &hKey);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ZwSetValueKey(hKey, &valueName.String, 0, type, source, bytes);
    ZwClose(hKey);
    return status;
}

void LoadSettings(CDevice* pDevice) {
    ForEachStoredValue([pDevice](const SETTING_ROW& row, ULONG index) { LoadValue(pDevice, row, index); });
}

void SaveSettings(CDevice* pDevice) {
    ForEachStoredValue([pDevice](const SETTING_ROW& row, ULONG index) { SaveValue(pDevice, row, index); });
    FlushSettings(pDevice);
}

ULONG LoadTestManagerPlatformFlag(CDevice* pDevice) {
    const ULONG value = ReadDwordOrDefault(pDevice, "CustomDriverTestManagerPlatformProperty", 0);
    pDevice->CustomDriverTestManagerPlatformProperty = value;
    WriteDword(pDevice, "CustomDriverTestManagerPlatformProperty", value);
    FlushSettings(pDevice);
    return value;
}

void LoadStandardOnlyFlags(CDevice* pDevice) {
    pDevice->AnalogVideoDecoderStandardNtscOnlyProperty =
        ReadDwordOrDefault(pDevice, "AnalogVideoDecoderStandardNtscOnlyProperty", 0);
    pDevice->AnalogVideoDecoderStandardPalOnlyProperty =
        ReadDwordOrDefault(pDevice, "AnalogVideoDecoderStandardPalOnlyProperty", 0);
}
