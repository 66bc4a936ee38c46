// The settings table: one row per registry value (or per array of values) of the device's driver
// key, saying how its names are formed, whether the save writes it, its default and where its
// field lies in CDeviceSettings. The load, the save and the tools' listing all walk these rows,
// so a value's name, default and field are stated once.
#pragma once

#include <cstddef>
#include <span>

#include "driver/core/DeviceSettings.h"
#include "driver/core/ProcAmpDefaults.h"

// How a row's registry names are formed from its base name.
enum class SETTING_SCHEME : UCHAR {
    DeviceWide,    // the plain name
    AudioLine,     // 8 values: name + '0'..'7'
    DigitalTuner,  // 2 blocks: name + 'A' / 'B' (+ tail, for the key words)
    TimingSlot,    // 10 slots: name + 'A'..'J'
    PerChannel,    // 16 channels: name + 'A'..'P'
    PerStream,     // 32 streams: name + the character 0x41 + stream ('A'..'`')
};

enum class SETTING_KIND : UCHAR {
    Persistent,   // loaded at start and written by every save
    LoadOnly,     // loaded at start, never written
    ReadAtStart,  // read by an earlier start step, not by the load
};

// Row flags.
inline constexpr UCHAR SETTING_FLAG_STRIP_PENDING = 0x01;   // save clears bit 27
inline constexpr UCHAR SETTING_FLAG_KEEP_PENDING = 0x02;    // save keeps bit 27 (scheme would strip)
inline constexpr UCHAR SETTING_FLAG_WIDE = 0x04;            // 64-bit field; the low 32 bits are loaded
inline constexpr UCHAR SETTING_FLAG_PROCESSOR_WORD = 0x08;  // merged into the processor-technology word
inline constexpr UCHAR SETTING_FLAG_MIRROR_FIRST = 0x10;    // index 0 also saved under the plain name

struct SETTING_ROW {
    const char* Name;  // base name
    SETTING_SCHEME Scheme;
    SETTING_KIND Kind;
    ULONG Default;
    // Field of index 0, from the start of CDeviceSettings; the element stride follows the scheme.
    size_t Offset;
    UCHAR Flags = 0;
    // Appended after the index character (the tuner key words: "DigitalTunerEncryptKey" 'A' "0").
    const char* Tail = "";
    // Per-channel ProcAmp values whose default is the model's, in force at the load.
    LONG PROCAMP_DEFAULTS::*ModelDefault = nullptr;
    // Name read when the value under Name is absent (names an older release wrote).
    const char* FallbackName = nullptr;
};

// The table in load order, split by group. Within a group the save follows the same order.
struct SETTINGS_TABLE {
    std::span<const SETTING_ROW> StartRows;    // read by earlier start steps
    std::span<const SETTING_ROW> TunerRows;    // both tuners, tuner by tuner
    std::span<const SETTING_ROW> DeviceRows;   // device-wide values and audio lines, row by row
    std::span<const SETTING_ROW> TimingRows;   // slot by slot, both tables
    std::span<const SETTING_ROW> ChannelRows;  // channel by channel
    std::span<const SETTING_ROW> StreamRows;   // stream by stream
};

const SETTINGS_TABLE& GetSettingsTable();

// Number of values a row stands for, and the field stride between them.
ULONG SettingCount(const SETTING_ROW& row);
size_t SettingStride(const SETTING_ROW& row);

// Registry name of value `index` of a row ("%s%c" with the index character), or the plain name
// ("%s") when `plain` is set. Returns the length written (without the terminator).
inline constexpr size_t SETTING_NAME_MAX = 96;
size_t FormatSettingName(const SETTING_ROW& row, ULONG index, bool plain, char (&name)[SETTING_NAME_MAX]);

// Field access by row and index. Values travel as 32 bits, except the 64-bit counters when read
// for display. Timing fields are signed 16-bit: reads sign-extend, writes keep the low 16 bits.
ULONG GetSettingField(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index);
ULONGLONG GetSettingFieldWide(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index);
void SetSettingField(CDeviceSettings& settings, const SETTING_ROW& row, ULONG index, ULONG value);
