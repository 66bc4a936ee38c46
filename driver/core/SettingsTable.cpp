// Name forming and field access for the rows of the settings table.
#include "driver/core/SettingsTable.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Character appended for index 0; the following indexes count up from it.
char FirstIndexCharacter(SETTING_SCHEME scheme) {
    return scheme == SETTING_SCHEME::AudioLine ? '0' : 'A';
}

// Address of value `index` of a row is the row's Offset from the start of the settings object plus
// index strides; timing slot 2, for example, lies 2 * sizeof(TIMING_SLOT) past slot 0. Callers
// keep index below SettingCount(row).
unsigned char* FieldAddress(CDeviceSettings& settings, const SETTING_ROW& row, ULONG index) {
    return reinterpret_cast<unsigned char*>(&settings) + row.Offset + index * SettingStride(row);
}

// Read-only twin of the overload above, used by the getters.
const unsigned char* FieldAddress(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index) {
    return reinterpret_cast<const unsigned char*>(&settings) + row.Offset + index * SettingStride(row);
}

}  // namespace

// DeviceWide stands for one value, and each array scheme gives its array length. The return after
// the switch covers a Scheme outside the enumerators and treats it as a single value.
ULONG SettingCount(const SETTING_ROW& row) {
    switch (row.Scheme) {
        case SETTING_SCHEME::DeviceWide:
            return 1;
        case SETTING_SCHEME::AudioLine:
            return SETTING_AUDIO_LINES;
        case SETTING_SCHEME::DigitalTuner:
            return SETTING_TUNERS;
        case SETTING_SCHEME::TimingSlot:
            return SETTING_TIMING_SLOTS;
        case SETTING_SCHEME::PerChannel:
            return SETTING_CHANNELS;
        case SETTING_SCHEME::PerStream:
            return SETTING_STREAMS;
    }
    return 1;
}

// Tuner and timing rows step over whole structures, so their Offset points at a member inside the
// first element. Every other scheme lays its values out as consecutive 32-bit words.
size_t SettingStride(const SETTING_ROW& row) {
    switch (row.Scheme) {
        case SETTING_SCHEME::DigitalTuner:
            return sizeof(DIGITAL_TUNER_SETTINGS);
        case SETTING_SCHEME::TimingSlot:
            return sizeof(TIMING_SLOT);
        case SETTING_SCHEME::DeviceWide:
        case SETTING_SCHEME::AudioLine:
        case SETTING_SCHEME::PerChannel:
        case SETTING_SCHEME::PerStream:
            break;
    }
    return sizeof(ULONG);
}

// The plain form is used for DeviceWide rows and whenever the caller asks for it. For example,
// "DigitalTunerEncryptKey" with index 1 and Tail "0" gives "DigitalTunerEncryptKeyB0".
size_t FormatSettingName(const SETTING_ROW& row, ULONG index, bool plain, char (&name)[SETTING_NAME_MAX]) {
    int length;
    if (row.Scheme == SETTING_SCHEME::DeviceWide || plain) {
        length = std::snprintf(name, sizeof(name), "%s%s", row.Name, row.Tail);
    } else {
        const char suffix = static_cast<char>(FirstIndexCharacter(row.Scheme) + index);
        length = std::snprintf(name, sizeof(name), "%s%c%s", row.Name, suffix, row.Tail);
    }
    // An encoding error, which makes snprintf return a negative value, is reported as length 0.
    return length < 0 ? 0 : static_cast<size_t>(length);
}

// Wide fields lose their upper 32 bits here. Timing values arrive already sign-extended to 32
// bits.
ULONG GetSettingField(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index) {
    return static_cast<ULONG>(GetSettingFieldWide(settings, row, index));
}

ULONGLONG GetSettingFieldWide(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index) {
    const unsigned char* field = FieldAddress(settings, row, index);
    // Timing fields are SHORT. A stored -5 is sign-extended through LONG to 0xFFFFFFFB and then
    // widened with zeros, so the wide result is 0x00000000FFFFFFFB.
    if (row.Scheme == SETTING_SCHEME::TimingSlot) {
        SHORT value;
        std::memcpy(&value, field, sizeof(value));
        return static_cast<ULONG>(static_cast<LONG>(value));
    }
    // memcpy reads the field without assuming its alignment.
    if (row.Flags & SETTING_FLAG_WIDE) {
        ULONGLONG value;
        std::memcpy(&value, field, sizeof(value));
        return value;
    }
    // The supervision thread publishes status values into these fields while a reader takes a
    // snapshot: read the 32-bit field whole, as its writer stores it.
    const auto* word = reinterpret_cast<const ULONG*>(field);
    return std::atomic_ref<ULONG>(const_cast<ULONG&>(*word)).load(std::memory_order_relaxed);
}

void SetSettingField(CDeviceSettings& settings, const SETTING_ROW& row, ULONG index, ULONG value) {
    unsigned char* field = FieldAddress(settings, row, index);
    // Only the low 16 bits land in a timing field: 0x0001FFFB is stored as 0xFFFB, which reads
    // back as 0xFFFFFFFB.
    if (row.Scheme == SETTING_SCHEME::TimingSlot) {
        const SHORT low = static_cast<SHORT>(value & 0xFFFF);
        std::memcpy(field, &low, sizeof(low));
    } else if (row.Flags & SETTING_FLAG_WIDE) {
        const ULONGLONG wide = value;
        std::memcpy(field, &wide, sizeof(wide));
    } else {
        std::memcpy(field, &value, sizeof(value));
    }
}
