// The driver's custom property set as applications and the property pages see it: the set
// identifiers, the item identifiers and the layouts of the records some items carry. Plain C++:
// nothing here depends on the driver.
//
// A request is the 24-byte property descriptor (set, item, GET or SET flag) followed by a value
// buffer; unless an item's record says otherwise the value is one little-endian 32-bit word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/Guid.h"

// The set on the video and audio capture filters.
inline constexpr GUID CUSTOM_PROPSETID = MakeGuid("{D1E5209F-68FD-4529-BEE0-5E7A1F479211}");
// The same items on the video capture filters of devices with CustomCompanyOemEProperty set.
inline constexpr GUID CUSTOM_PROPSETID_ALTERNATE = MakeGuid("{D1E5209F-68FD-4529-BEE0-5E7A1F479222}");

enum KSPROPERTY_CUSTOM_SET : std::uint32_t {
#define KV_CUSTOM_PROPERTY(id, name) KSPROPERTY_CUSTOM_SET_##name = id,
#include "CustomPropertyList.inc"
#undef KV_CUSTOM_PROPERTY
};

inline constexpr std::size_t CUSTOM_PROPERTY_COUNT = 0
#define KV_CUSTOM_PROPERTY(id, name) +1
#include "CustomPropertyList.inc"
#undef KV_CUSTOM_PROPERTY
    ;

// Value flags of the per-channel words: bit 27 marks a value an application chose; getters that
// mask clear bits 27 and 31 (or bit 27 only).
inline constexpr std::uint32_t CUSTOM_VALUE_CHOSEN = 0x08000000;
inline constexpr std::uint32_t CUSTOM_VALUE_MASK = 0x77FFFFFF;
inline constexpr std::uint32_t CUSTOM_VALUE_MASK_CHOSEN = 0xF7FFFFFF;

// Per-channel tables: 16 entries for items below 300 (and the F-scope colour items), 32 for the
// preview and encoder items, the motion, OSD and region items. A sub-channel or channel outside
// its table addresses no entry: a get answers 0 and a set changes nothing.
inline constexpr std::uint32_t CUSTOM_CHANNELS = 16;
inline constexpr std::uint32_t CUSTOM_STREAMS = 32;

// Video-input capability bits (item VIDEO_INPUT_CAPS) = the input numbers of item ANALOG_VIDEO_INPUT.
enum CUSTOM_VIDEO_INPUT : std::uint32_t {
    CUSTOM_VIDEO_INPUT_HDMI = 0,
    CUSTOM_VIDEO_INPUT_DVI_D = 1,
    CUSTOM_VIDEO_INPUT_COMPONENT = 2,
    CUSTOM_VIDEO_INPUT_VGA = 3,
    CUSTOM_VIDEO_INPUT_SDI = 4,
    CUSTOM_VIDEO_INPUT_COMPOSITE = 5,
    CUSTOM_VIDEO_INPUT_SVIDEO = 6,
};
// Audio-input capability bits (item AUDIO_INPUT_CAPS).
enum CUSTOM_AUDIO_INPUT_CAP : std::uint32_t {
    CUSTOM_AUDIO_CAP_EMBEDDED = 1u << 0,
    CUSTOM_AUDIO_CAP_LINE_IN = 1u << 1,
    CUSTOM_AUDIO_CAP_MICROPHONE = 1u << 2,
    CUSTOM_AUDIO_CAP_LINE_IN_MIXER = 1u << 3,
    CUSTOM_AUDIO_CAP_MICROPHONE_MIXER = 1u << 4,
};

// Item CUSTOMIZED_TIMING_TABLE: one entry of the customized timing tables (table 0 HDMI/DVI,
// table 1 VGA; 10 entries each). A set whose Table and Entry both have bit 15 set only selects the
// entry the next get returns.
struct CUSTOM_TIMING_RECORD {
    std::int16_t Table;
    std::int16_t Entry;
    std::int16_t ActiveH, ActiveV;
    std::int16_t FrontPorchH, FrontPorchV;
    std::int16_t SyncWidthH, SyncWidthV;
    std::int16_t TotalH, TotalV;
    std::int16_t PolarityH, PolarityV;  // > 0: positive polarity
    std::int16_t RefreshRate;
};
static_assert(sizeof(CUSTOM_TIMING_RECORD) == 26);
inline constexpr std::uint32_t CUSTOM_TIMING_TABLES = 2;
inline constexpr std::uint32_t CUSTOM_TIMING_ENTRIES = 10;
inline constexpr std::uint16_t CUSTOM_TIMING_SELECT = 0x8000;

// Item KM618_INTERFACE: a vendor request passed through to the device.
enum CUSTOM_VENDOR_COMMAND : std::uint8_t {
    CUSTOM_VENDOR_TRANSFER = 0,  // 1 does the same
    CUSTOM_VENDOR_TRANSFER_1 = 1,
    CUSTOM_VENDOR_START = 2,
    CUSTOM_VENDOR_LOAD_REFERENCE = 4,  // response AA 55 R ~R, R = running transport-stream captures
};
inline constexpr std::uint8_t CUSTOM_VENDOR_FLAG_IN = 0x80;  // device to host: keep a response
inline constexpr std::size_t CUSTOM_VENDOR_DATA_MAX = 64;
#pragma pack(push, 1)
struct CUSTOM_VENDOR_REQUEST {
    std::uint8_t Command;
    std::uint8_t Flags;
    std::uint8_t Request;  // bRequest
    std::uint8_t Reserved;
    std::uint16_t Value;   // wValue
    std::uint16_t Index;   // wIndex
    std::uint16_t Length;  // wLength: at most CUSTOM_VENDOR_DATA_MAX
    std::uint8_t Data[CUSTOM_VENDOR_DATA_MAX];
};
#pragma pack(pop)
static_assert(sizeof(CUSTOM_VENDOR_REQUEST) == 74);
static_assert(offsetof(CUSTOM_VENDOR_REQUEST, Data) == 10);

// Item KM618_DATA: the pending response. The caller's buffer holds Size and room for the bytes;
// the returned length is Size + 7. With no response pending the caller's Size bytes are zeroed.
struct CUSTOM_VENDOR_RESPONSE {
    std::uint32_t Size;
    std::uint8_t Data[4];  // Size bytes, as many as the caller's buffer holds
};
static_assert(sizeof(CUSTOM_VENDOR_RESPONSE) == 8);
inline constexpr std::size_t CUSTOM_VENDOR_RESPONSE_HEADER = offsetof(CUSTOM_VENDOR_RESPONSE, Data);

// Items OSD_TEXT_STRING_0..3, OSD_PICTURE_PATH_0..3 and DEBUG_MCU_STRING_0..3 each carry one
// 16-byte piece of a 64-byte text; the driver keeps it zero-terminated.
inline constexpr std::size_t CUSTOM_TEXT_PIECE = 16;
inline constexpr std::size_t CUSTOM_TEXT_MAX = 64;
inline constexpr std::uint32_t CUSTOM_OSD_TEXT_SLOTS = 24;
inline constexpr std::uint32_t CUSTOM_OSD_PICTURE_SLOTS = 4;

// Item OSD_PICTURE: a picture slot's parameters. Slot & 3 names the slot.
struct CUSTOM_OSD_PICTURE_RECORD {
    std::uint32_t Slot;
    std::uint32_t X;
    std::uint32_t Y;
    std::uint32_t Transparency;
};
static_assert(sizeof(CUSTOM_OSD_PICTURE_RECORD) == 16);

// Item CHANNEL_REGION: Slot & 1 names the region slot.
struct CUSTOM_REGION_RECORD {
    std::uint32_t Slot;
    std::uint32_t Words[3];
};
static_assert(sizeof(CUSTOM_REGION_RECORD) == 16);

// Items ANALOG_VIDEO_CROP and ENCODER_VIDEO_CROP.
struct CUSTOM_CROP_RECORD {
    std::uint32_t X, Y, Width, Height;
};
static_assert(sizeof(CUSTOM_CROP_RECORD) == 16);

// Item ANALOG_VIDEO_ANIMATION_CLIP_LOCATIONS: Location & 3 names the slot (CH00..CH03).
struct CUSTOM_CLIP_LOCATION_RECORD {
    std::uint32_t Location;
    std::uint32_t Info, X, Y, Width, Height;
};
static_assert(sizeof(CUSTOM_CLIP_LOCATION_RECORD) == 24);

// Items ANALOG_VIDEO_SWITCH_CHANNEL_TABLE and ANALOG_VIDEO_SWITCH_RESOLUTION_TABLE: three words,
// four one-byte steps each, lowest byte first.
struct CUSTOM_SWITCH_TABLE_RECORD {
    std::uint32_t Words[3];
};
static_assert(sizeof(CUSTOM_SWITCH_TABLE_RECORD) == 12);

// Item DIGITAL_TUNER_ENCRYPT_KEY.
struct CUSTOM_TUNER_KEY_RECORD {
    std::uint32_t Words[4];
};
static_assert(sizeof(CUSTOM_TUNER_KEY_RECORD) == 16);

// Items DEBUG_BOARD_MEMORY (16 bytes at EEPROM 0x80) and DEBUG_MCU_INFO.
inline constexpr std::size_t CUSTOM_BOARD_MEMORY_SIZE = 16;
struct CUSTOM_MCU_INFO_RECORD {
    std::uint32_t Words[3];
};
static_assert(sizeof(CUSTOM_MCU_INFO_RECORD) == 12);

// Item DEBUG_EEPROM: writing this value rewinds the EEPROM cursor to address 0.
inline constexpr std::uint32_t CUSTOM_EEPROM_REWIND = 0x94518780;
