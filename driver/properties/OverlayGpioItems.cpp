// Items 700-942: reserved and direct-memory items, channel regions and status, motion settings,
// the OSD text slots, the software watchdog and the GPIO lines.
#include "driver/hardware/Maintenance.h"
#include "driver/properties/CustomItemRanges.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;

// Marks a region slot that a set has filled; it shares bit 31 of word 0 with the caller's value,
// which OnGetRegion masks off.
constexpr ULONG kRegionWritten = 0x80000000;
// Same bit as kRegionWritten but a separate rule: a nonzero watchdog request, and every duration,
// carry it.
constexpr ULONG kWatchdogArmed = 0x80000000;

// The overlay tables of the filter's channel; null for a channel outside them.
OVERLAY_CHANNEL* OverlayOf(CDevice* pDevice, IRP* pIrp) {
    // The channel comes from FilterChannel32 of the request, so every overlay item acts on the
    // filter's channel, not on the device's sub-channel.
    return TableEntry(pDevice->m_PropertyState.m_Overlay, FilterChannel32(pIrp));
}

OSD_TEXT_SLOT* CurrentTextSlot(CDevice* pDevice, IRP* pIrp) {
    OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    // The modulo keeps the index inside Text even if CurrentText holds a value OnSetOsdTextSlot
    // did not reduce.
    return pChannel == nullptr ? nullptr : &pChannel->Text[pChannel->CurrentText % OSD_TEXT_SLOTS];
}

NTSTATUS OnSetDirectMemoryMode(CDevice* pDevice, IRP*, PVOID pData) {
    // Any value is stored as sent; OnGetDirectMemoryBuffer treats every nonzero value as on.
    const ULONG value = ReadWord(pData);
    DbgPrint("CDevice::OnSetCustomDirectMemoryModeProperty( %08X )\n", value);
    StoreShared(pDevice->CustomAnalogVideoDirectMemoryModeProperty, value);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetDirectMemoryMode(CDevice* pDevice, IRP*, PVOID pData) {
    DbgPrint("CDevice::OnGetCustomDirectMemoryModeProperty()\n");
    WriteWord(pData, LoadShared(pDevice->CustomAnalogVideoDirectMemoryModeProperty));
    return STATUS_SUCCESS;
}

// The buffer is the caller's to fill; the item only answers how much of it counts.
NTSTATUS OnGetDirectMemoryBuffer(CDevice* pDevice, IRP* pIrp, PVOID) {
    // The reply length is the caller's whole value length when the mode is on and 0 when off: with
    // mode 1 and a 4096-byte value, 4096 bytes are reported back.
    const ULONG length = ValueLength(pIrp);
    const bool on = LoadShared(pDevice->CustomAnalogVideoDirectMemoryModeProperty) != 0;
    SetReturned(pIrp, on ? length : 0);
    return STATUS_SUCCESS;
}

NTSTATUS SetDirectMemoryBuffer(IRP* pIrp, KSIDENTIFIER*, PVOID) {
    // The set leaves the data as sent and reports that no bytes were returned.
    SetReturned(pIrp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS GetCommand(IRP* pIrp, KSIDENTIFIER*, PVOID) {
    const IO_STACK_LOCATION* pStack = IoGetCurrentIrpStackLocation(pIrp);
    // Only logs the buffer lengths and the current Information; nothing is written to the value
    // and Information is left as it was.
    DbgPrint("%s: INBUF=%u, OUTBUF=%u, Info=%d", "CDevice::OnGetCustomCommandProperty",
             pStack->Parameters.DeviceIoControl.InputBufferLength,
             pStack->Parameters.DeviceIoControl.OutputBufferLength,
             static_cast<int>(pIrp->IoStatus.Information));
    return STATUS_SUCCESS;
}

// Region slot = word 0 AND 1; a written slot keeps bit 31 of word 0 set, which a get hides.
NTSTATUS OnGetRegion(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // Only bit 0 of word 0 picks the slot: a word 0 of 3 reads slot 1.
    const ULONG slot = ReadWord(pData) & 1;
    const OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    for (ULONG i = 0; i < 4; ++i) {
        // A filter channel outside the overlay tables is answered with four zero words.
        ULONG word = pChannel == nullptr ? 0 : pChannel->Regions[slot].Words[i];
        // Word 0 of the reply is replaced by the stored word 0 without bit 31, so a slot stored as
        // 0x80000001 reads back 0x00000001.
        WriteWord(pData, i == 0 ? word & ~kRegionWritten : word, i);
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetRegion(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    // For a filter channel outside the tables the set is dropped but still reports success.
    if (pChannel == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG first = ReadWord(pData);
    REGION_SLOT& region = pChannel->Regions[first & 1];
    // All of word 0 is kept, slot bit included, with bit 31 forced on: a word 0 of 1 is stored as
    // 0x80000001.
    region.Words[0] = first | kRegionWritten;
    for (ULONG i = 1; i < 4; ++i) {
        region.Words[i] = ReadWord(pData, i);
    }
    // Changed is raised only after all four words are in place.
    region.Changed = 1;
    return STATUS_SUCCESS;
}

template <ULONG Word>
NTSTATUS OnGetChannelStatus(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    // Word is the status index, 0 through 7 in the item table below; a channel outside the tables
    // reads 0.
    WriteWord(pData, pChannel == nullptr ? 0 : pChannel->Status[Word]);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetOsdTextEnable(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The enable is device-wide; only the current text slot of the filter's channel is marked
    // changed, and only when that channel exists.
    StoreShared(pDevice->CustomOsdTextEnableProperty, ReadWord(pData));
    if (OSD_TEXT_SLOT* pSlot = CurrentTextSlot(pDevice, pIrp)) {
        pSlot->Changed = 1;
    }
    return STATUS_SUCCESS;
}

// Attribute words A1..A4 (index 0..3) of the current slot.
template <ULONG Attribute>
NTSTATUS OnSetOsdTextAttribute(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    if (OSD_TEXT_SLOT* pSlot = CurrentTextSlot(pDevice, pIrp)) {
        // A slot is found only when the filter's channel is inside the overlay tables; otherwise
        // the attribute is dropped and the set still succeeds.
        pSlot->Attributes[Attribute] = ReadWord(pData);
        pSlot->Changed = 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetOsdTextSlot(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    if (OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp)) {
        // Reduced modulo OSD_TEXT_SLOTS, so a value equal to OSD_TEXT_SLOTS selects slot 0.
        pChannel->CurrentText = ReadWord(pData) % OSD_TEXT_SLOTS;
    }
    return STATUS_SUCCESS;
}

// One 16-byte piece of the 64-byte text; the field's last byte stays the terminator. A client
// writes the four pieces in order, and only the last one marks the slot changed.
template <ULONG Piece>
NTSTATUS OnSetOsdTextPiece(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The check fails the build for any piece that would reach past CUSTOM_TEXT_MAX, so only
    // pieces 0-3 can be instantiated.
    static_assert((Piece + 1) * CUSTOM_TEXT_PIECE <= CUSTOM_TEXT_MAX);
    if (OSD_TEXT_SLOT* pSlot = CurrentTextSlot(pDevice, pIrp)) {
        // Exactly CUSTOM_TEXT_PIECE bytes are copied from the value, the size TextPieceItem
        // declares for these items.
        std::memcpy(pSlot->Text + Piece * CUSTOM_TEXT_PIECE, pData, CUSTOM_TEXT_PIECE);
        // Piece is a template argument, so the test is fixed for each instantiation.
        if (Piece == 3) {
            pSlot->Changed = 1;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS OnSetWatchdog(CDevice* pDevice, IRP*, PVOID pData) {
    const ULONG value = ReadWord(pData);
    // Zero is stored as 0; any other value gets bit 31, so 10 becomes 0x8000000A and a value
    // already carrying bit 31 is stored unchanged.
    StoreShared(pDevice->m_PropertyState.m_nWatchdogRequest, value == 0 ? 0 : value | kWatchdogArmed);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetWatchdogDuration(CDevice* pDevice, IRP*, PVOID pData) {
    // Unlike OnSetWatchdog, bit 31 is added even to zero: a duration of 0 is stored as 0x80000000.
    StoreShared(pDevice->CustomSoftwareWatchdogDurationProperty, ReadWord(pData) | kWatchdogArmed);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetGpioDirection(CDevice* pDevice, IRP*, PVOID pData) {
    // The word goes to SetGpioDirection; the get side reads CustomGpioDirectionProperty directly
    // through GetWord.
    SetGpioDirection(pDevice, ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetGpioData(CDevice* pDevice, IRP*, PVOID pData) {
    // The word is handed to SetGpioData as sent, and the set always reports success.
    SetGpioData(pDevice, ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetGpioData(CDevice* pDevice, IRP*, PVOID pData) {
    // The reply is whatever GetGpioData answers, not a stored settings word.
    WriteWord(pData, GetGpioData(pDevice));
    return STATUS_SUCCESS;
}

// GPIO belongs to the board's first channel only.
NTSTATUS OnGetGpioSupport(CDevice* pDevice, IRP*, PVOID pData) {
    // Any sub-channel other than 0 reads 0 whatever CustomGpioSupportProperty holds.
    WriteWord(pData, SubChannel(pDevice) == 0 ? LoadShared(pDevice->CustomGpioSupportProperty) : 0);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

template <DEVICE_WORD Field>
constexpr KSPROPERTY_ITEM WordItem(ULONG id) {
    // Get and set both work on one device-wide word.
    return Item(id, GetWord<Field>, SetWord<Field>);
}
// F32 scope with the m flag on get.
template <auto Table>
constexpr KSPROPERTY_ITEM MotionItem(ULONG id) {
    // Both directions find the entry by the filter's 32-bit channel; only get passes MASK_M.
    return Item(id, GetEntry<Table, ByFilterChannel32, MASK_M>, SetEntry<Table, ByFilterChannel32>);
}
template <ULONG Word>
constexpr KSPROPERTY_ITEM StatusItem(ULONG id) {
    // Get-only: a status word of the filter's channel has no set handler.
    return Item(id, On<OnGetChannelStatus<Word>>, nullptr);
}
template <ULONG Piece>
constexpr KSPROPERTY_ITEM TextPieceItem(ULONG id) {
    // Set-only, sized to one text piece, which is exactly the byte count OnSetOsdTextPiece copies.
    return Item(id, nullptr, On<OnSetOsdTextPiece<Piece>>, CUSTOM_TEXT_PIECE);
}

// The attribute items are not declared in id order, so each one is tied to its attribute index by
// its template argument: ATTRIBUTE_1 writes index 0 and ATTRIBUTE_3 index 2.
const KSPROPERTY_ITEM kItems[] = {
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_700, nullptr, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_701, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_702, Succeed, nullptr, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_703, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_704, Succeed, nullptr, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_705, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_706, Succeed, nullptr, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_707, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_708, Succeed, nullptr, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_709, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_710, Succeed, nullptr, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_720, Succeed, nullptr, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_721, Succeed, nullptr, 16),
    WordItem<&S::CustomAnalogVideoHDR2SDRProperty>(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_HDR2SDR),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_723, nullptr, Succeed, 1024),
    Item(KSPROPERTY_CUSTOM_SET_DIRECT_MEMORY_MODE, On<OnGetDirectMemoryMode>, On<OnSetDirectMemoryMode>),
    Item(KSPROPERTY_CUSTOM_SET_DIRECT_MEMORY_BUFFER, On<OnGetDirectMemoryBuffer>, SetDirectMemoryBuffer, 0),
    Item(KSPROPERTY_CUSTOM_SET_DIRECT_MEMORY_BUFFER_2, On<OnGetDirectMemoryBuffer>, SetDirectMemoryBuffer, 0),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_800, nullptr, Succeed, 512),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_801, nullptr, Succeed, 4),
    Item(KSPROPERTY_CUSTOM_SET_COMMAND, GetCommand, Succeed, 0),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_803, nullptr, Succeed, 2),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_804, Succeed, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_810, Succeed, Succeed, 16),
    Item(KSPROPERTY_CUSTOM_SET_CHANNEL_REGION, On<OnGetRegion>, On<OnSetRegion>,
         sizeof(CUSTOM_REGION_RECORD)),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_891, Succeed, Succeed),
    StatusItem<0>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_0),
    StatusItem<1>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_1),
    StatusItem<2>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_2),
    StatusItem<3>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_3),
    StatusItem<4>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_4),
    StatusItem<5>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_5),
    StatusItem<6>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_6),
    StatusItem<7>(KSPROPERTY_CUSTOM_SET_CHANNEL_STATUS_7),
    MotionItem<&S::CustomMotionTemporalSensitivityProperty>(
        KSPROPERTY_CUSTOM_SET_MOTION_TEMPORAL_SENSITIVITY),
    MotionItem<&S::CustomMotionSpatialSensitivityProperty>(KSPROPERTY_CUSTOM_SET_MOTION_SPATIAL_SENSITIVITY),
    MotionItem<&S::CustomMotionLevelSensitivityProperty>(KSPROPERTY_CUSTOM_SET_MOTION_LEVEL_SENSITIVITY),
    MotionItem<&S::CustomMotionSpeedProperty>(KSPROPERTY_CUSTOM_SET_MOTION_SPEED),
    Item(KSPROPERTY_CUSTOM_SET_OSD_TEXT_ENABLE, GetWord<&S::CustomOsdTextEnableProperty>,
         On<OnSetOsdTextEnable>),
    Item(KSPROPERTY_CUSTOM_SET_OSD_TEXT_ATTRIBUTE_3, nullptr, On<OnSetOsdTextAttribute<2>>),
    Item(KSPROPERTY_CUSTOM_SET_OSD_TEXT_ATTRIBUTE_4, nullptr, On<OnSetOsdTextAttribute<3>>),
    Item(KSPROPERTY_CUSTOM_SET_OSD_TEXT_ATTRIBUTE_2, nullptr, On<OnSetOsdTextAttribute<1>>),
    WordItem<&S::CustomOsdTextSequenceTypeProperty>(KSPROPERTY_CUSTOM_SET_OSD_TEXT_SEQUENCE_TYPE),
    Item(KSPROPERTY_CUSTOM_SET_OSD_TEXT_SLOT, nullptr, On<OnSetOsdTextSlot>),
    TextPieceItem<0>(KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_0),
    TextPieceItem<1>(KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_1),
    TextPieceItem<2>(KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_2),
    TextPieceItem<3>(KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_3),
    Item(KSPROPERTY_CUSTOM_SET_OSD_TEXT_ATTRIBUTE_1, nullptr, On<OnSetOsdTextAttribute<0>>),
    Item(KSPROPERTY_CUSTOM_SET_SOFTWARE_WATCHDOG, nullptr, On<OnSetWatchdog>),
    Item(KSPROPERTY_CUSTOM_SET_SOFTWARE_WATCHDOG_DURATION, nullptr, On<OnSetWatchdogDuration>),
    Item(KSPROPERTY_CUSTOM_SET_GPIO_DIRECTION, GetWord<&S::CustomGpioDirectionProperty>,
         On<OnSetGpioDirection>),
    Item(KSPROPERTY_CUSTOM_SET_GPIO_DATA, On<OnGetGpioData>, On<OnSetGpioData>),
    Item(KSPROPERTY_CUSTOM_SET_GPIO_SUPPORT, On<OnGetGpioSupport>, nullptr),
};

}  // namespace

// Publishes the items above as one range under g_OverlayGpioItems.
const ITEM_RANGE g_OverlayGpioItems = Range(kItems);
