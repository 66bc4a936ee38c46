// Items 950-994 and 997-999: the property page's debug tools (register index and value, decoder
// register access, EEPROM cursor, board memory, EDID and MCU words) and the reserved tail.
#include <atomic>

#include "driver/hardware/Maintenance.h"
#include "driver/properties/CustomItemRanges.h"
#include "driver/properties/VendorPassThrough.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

using S = CDeviceSettings;

// The EDID access enable get always reports this value; its set only logs the word.
constexpr ULONG kEdidAccessAvailable = 0x100;
// Bits of the MCU mode word a client may set.
constexpr ULONG kMcuModeWritable = 0xFFF00CFF;

// Driver-wide words the register tool writes and nothing reads.
std::atomic<ULONG> g_nDebugRegisterIndex{0};
std::atomic<ULONG> g_nDebugRegisterValue{0};
std::atomic<ULONG> g_nDebugI2cSlave{0};
// Reserved words 986 and 998 are kept the same way and are set-only.
std::atomic<ULONG> g_nReserved986{0};
std::atomic<ULONG> g_nReserved998{0};

// One handler per atomic word, bound by reference at compile time and with no device lookup, so
// unlike the On handlers these never refuse a request that has no device.
template <std::atomic<ULONG>& Word>
NTSTATUS SetDriverWord(IRP*, KSIDENTIFIER*, PVOID pData) {
    // A relaxed store is enough: each word is a lone value with no other data ordered after it.
    Word.store(ReadWord(pData), std::memory_order_relaxed);
    return STATUS_SUCCESS;
}

// Items with nothing to report use this handler: every get writes 0.
NTSTATUS GetZero(IRP*, KSIDENTIFIER*, PVOID pData) {
    WriteWord(pData, 0);
    return STATUS_SUCCESS;
}

NTSTATUS SetDebugI2cSub(IRP*, KSIDENTIFIER*, PVOID pData) {
    // The maintenance code keeps the sub-address and the data for the I2C access item that
    // follows.
    SetDebugRegisterAddress(ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS SetDebugI2cData(IRP*, KSIDENTIFIER*, PVOID pData) {
    SetDebugRegisterValue(ReadWord(pData));
    return STATUS_SUCCESS;
}

// The decoder register at the tool's address: the byte, or 0xFFFFFFFF on a model without decoder.
NTSTATUS OnGetDebugI2cAccess(CDevice* pDevice, IRP*, PVOID pData) {
    // Reads at the address last given through the I2C sub item, then widens the result to a word.
    WriteWord(pData, static_cast<ULONG>(ReadDebugRegister(pDevice)));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetDebugI2cAccess(CDevice* pDevice, IRP*, PVOID) {
    // The set ignores its own data and writes the value given earlier through the I2C data item,
    // so sub and data must be set first.
    WriteDebugRegister(pDevice);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetEeprom(CDevice* pDevice, IRP*, PVOID pData) {
    // Reads and writes go through the maintenance code's EEPROM cursor, one word each.
    WriteWord(pData, ReadEepromAtCursor(pDevice));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetEeprom(CDevice* pDevice, IRP*, PVOID pData) {
    WriteEepromAtCursor(pDevice, ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetBoardMemory(CDevice* pDevice, IRP*, PVOID pData) {
    // Copies BOARD_MEMORY_SIZE bytes either way; the item's minimum data size is
    // CUSTOM_BOARD_MEMORY_SIZE, which the class driver checks before this runs.
    ReadBoardMemory(pDevice, static_cast<UCHAR*>(pData), BOARD_MEMORY_SIZE);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetBoardMemory(CDevice* pDevice, IRP*, PVOID pData) {
    WriteBoardMemory(pDevice, static_cast<const UCHAR*>(pData), BOARD_MEMORY_SIZE);
    return STATUS_SUCCESS;
}

NTSTATUS SetBoardMemoryKey(IRP*, KSIDENTIFIER*, PVOID pData) {
    SetBoardMemoryWriteEnable(ReadWord(pData));
    return STATUS_SUCCESS;
}

template <ULONG Bank>
NTSTATUS GetBoardMemoryBank(IRP*, KSIDENTIFIER*, PVOID) {
    // The four 16-byte bank items only log: the gets write nothing and the set stores nothing.
    DbgPrint("CDevice::OnGetCustomDebugBoardMemroyProperty( %u )\n", Bank);
    return STATUS_SUCCESS;
}

NTSTATUS SetBoardMemoryBank(IRP*, KSIDENTIFIER*, PVOID) {
    DbgPrint("CDevice::OnSetCustomDebugBoardMemroyProperty()\n");
    return STATUS_SUCCESS;
}

NTSTATUS GetEdidAccessEnable(IRP*, KSIDENTIFIER*, PVOID pData) {
    WriteWord(pData, kEdidAccessAvailable);
    return STATUS_SUCCESS;
}

NTSTATUS SetEdidAccessEnable(IRP*, KSIDENTIFIER*, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomDebugEdidAccessEnableProperty( %08X )\n", ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnSetEdidIndex(CDevice* pDevice, IRP*, PVOID pData) {
    // The EDID index is kept per device, while the EDID data item still reads 0.
    pDevice->m_PropertyState.m_nEdidIndex = ReadWord(pData);
    return STATUS_SUCCESS;
}

// The EEPROM identifier and product name items log and succeed without touching the buffer.
NTSTATUS GetEepromPidVid(IRP*, KSIDENTIFIER*, PVOID) {
    DbgPrint("CDevice::OnGetCustomDebugEepromPidVidProperty()\n");
    return STATUS_SUCCESS;
}

NTSTATUS SetEepromPidVid(IRP*, KSIDENTIFIER*, PVOID) {
    DbgPrint("CDevice::OnSetCustomDebugEepromPidVidProperty()\n");
    return STATUS_SUCCESS;
}

NTSTATUS OnGetMcuInfo(CDevice* pDevice, IRP*, PVOID pData) {
    // Writes three words of the device's MCU info as words 0 to 2 of the record.
    for (ULONG i = 0; i < 3; ++i) {
        WriteWord(pData, pDevice->m_PropertyState.m_nMcuInfo[i], i);
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetEepromProductName(IRP*, KSIDENTIFIER*, PVOID) {
    DbgPrint("CDevice::OnGetCustomDebugEepromProductNameProperty()\n");
    return STATUS_SUCCESS;
}

NTSTATUS SetEepromProductName(IRP*, KSIDENTIFIER*, PVOID) {
    DbgPrint("CDevice::OnSetCustomDebugEepromProductNameProperty()\n");
    return STATUS_SUCCESS;
}

NTSTATUS SetMcuAccessEnable(IRP*, KSIDENTIFIER*, PVOID pData) {
    // The MCU access enable sets only log the word; their gets are Succeed and write nothing.
    DbgPrint("CDevice::OnSetCustomDebugMcuAccessEnableProperty( %08X )\n", ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS SetExtendMcuAccessEnable(IRP*, KSIDENTIFIER*, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomDebugExtendMcuAccessEnableProperty( %08X )\n", ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS SetExtendMcuAccessEnable2(IRP*, KSIDENTIFIER*, PVOID pData) {
    DbgPrint("CDevice::OnSetCustomDebugExtendMcuAccessEnableProperty2( %08X )\n", ReadWord(pData));
    return STATUS_SUCCESS;
}

NTSTATUS OnGetMcuMode(CDevice* pDevice, IRP*, PVOID pData) {
    // The get returns the word as stored, already masked by the set.
    WriteWord(pData, pDevice->m_PropertyState.m_nMcuMode);
    return STATUS_SUCCESS;
}

NTSTATUS OnSetMcuMode(CDevice* pDevice, IRP*, PVOID pData) {
    // Bits outside the mask are cleared: a set of 0xFFFFFFFF stores 0xFFF00CFF, dropping bits 8, 9
    // and 12 to 19.
    pDevice->m_PropertyState.m_nMcuMode = ReadWord(pData) & kMcuModeWritable;
    return STATUS_SUCCESS;
}

// One 16-byte piece of the 64-byte MCU string; its last byte stays the terminator.
template <ULONG Piece>
NTSTATUS OnSetMcuStringPiece(CDevice* pDevice, IRP*, PVOID pData) {
    // Piece N lands at N × CUSTOM_TEXT_PIECE, and the assert proves at compile time that each
    // instantiated piece, up to 3 in the table, ends within CUSTOM_TEXT_MAX.
    static_assert((Piece + 1) * CUSTOM_TEXT_PIECE <= CUSTOM_TEXT_MAX);
    std::memcpy(pDevice->m_PropertyState.m_szMcuString + Piece * CUSTOM_TEXT_PIECE, pData, CUSTOM_TEXT_PIECE);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

template <ULONG Piece>
constexpr KSPROPERTY_ITEM McuStringItem(ULONG id) {
    // The item is set-only, and its minimum data of one piece makes the class driver refuse a
    // buffer shorter than the copy reads.
    return Item(id, nullptr, On<OnSetMcuStringPiece<Piece>>, CUSTOM_TEXT_PIECE);
}

// Rows must stay in ascending identifier order. GetZero and Succeed pairs accept a request and
// keep nothing, and the OSD picture and vendor pass-through items hand off to their own handlers
// with record-sized minimums.
const KSPROPERTY_ITEM kItems[] = {
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_REG_INDEX, nullptr, SetDriverWord<g_nDebugRegisterIndex>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_REG_VALUE, nullptr, SetDriverWord<g_nDebugRegisterValue>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_REG_ACCESS, GetZero, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_SLAVE, nullptr, SetDriverWord<g_nDebugI2cSlave>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_SUB, nullptr, SetDebugI2cSub),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_DATA, nullptr, SetDebugI2cData),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_ACCESS, On<OnGetDebugI2cAccess>, On<OnSetDebugI2cAccess>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EEPROM, On<OnGetEeprom>, On<OnSetEeprom>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY, On<OnGetBoardMemory>, On<OnSetBoardMemory>,
         CUSTOM_BOARD_MEMORY_SIZE),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_WRITE_ENABLE, nullptr, SetBoardMemoryKey),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_1, GetBoardMemoryBank<1>, SetBoardMemoryBank, 16),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_2, GetBoardMemoryBank<2>, SetBoardMemoryBank, 16),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_3, GetBoardMemoryBank<3>, SetBoardMemoryBank, 16),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_4, GetBoardMemoryBank<4>, SetBoardMemoryBank, 16),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_964, GetZero, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EDID_ACCESS_ENABLE, GetEdidAccessEnable, SetEdidAccessEnable),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EDID_INDEX, nullptr, On<OnSetEdidIndex>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EDID_DATA, GetZero, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_EDID_MODE_SELECT, GetWord<&S::CustomEdidModeSelectProperty>,
         SetWord<&S::CustomEdidModeSelectProperty>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_969, GetZero, nullptr),
    Item(KSPROPERTY_CUSTOM_SET_OSD_PICTURE, GetOsdPicture, SetOsdPicture, sizeof(CUSTOM_OSD_PICTURE_RECORD)),
    Item(KSPROPERTY_CUSTOM_SET_OSD_PICTURE_PATH_0, nullptr, SetOsdPicturePath<0>, CUSTOM_TEXT_PIECE),
    Item(KSPROPERTY_CUSTOM_SET_OSD_PICTURE_PATH_1, nullptr, SetOsdPicturePath<1>, CUSTOM_TEXT_PIECE),
    Item(KSPROPERTY_CUSTOM_SET_OSD_PICTURE_PATH_2, nullptr, SetOsdPicturePath<2>, CUSTOM_TEXT_PIECE),
    Item(KSPROPERTY_CUSTOM_SET_OSD_PICTURE_PATH_3, nullptr, SetOsdPicturePath<3>, CUSTOM_TEXT_PIECE),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_979, nullptr, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EEPROM_PID_VID, GetEepromPidVid, SetEepromPidVid),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_INFO, On<OnGetMcuInfo>, nullptr, sizeof(CUSTOM_MCU_INFO_RECORD)),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_PRINTS, GetWord<&S::CustomDebugPrintsProperty>,
         SetWord<&S::CustomDebugPrintsProperty>),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EEPROM_PRODUCT_NAME, GetEepromProductName, SetEepromProductName, 512),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_ACCESS_ENABLE, Succeed, SetMcuAccessEnable),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_986, nullptr, SetDriverWord<g_nReserved986>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_987, GetZero, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EXTEND_MCU_ACCESS_ENABLE, Succeed, SetExtendMcuAccessEnable),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_EXTEND_MCU_ACCESS_ENABLE_2, Succeed, SetExtendMcuAccessEnable2),
    Item(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_MODE, On<OnGetMcuMode>, On<OnSetMcuMode>),
    McuStringItem<0>(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_STRING_0),
    McuStringItem<1>(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_STRING_1),
    McuStringItem<2>(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_STRING_2),
    McuStringItem<3>(KSPROPERTY_CUSTOM_SET_DEBUG_MCU_STRING_3),
    Item(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, nullptr, SetVendorPassThrough, sizeof(CUSTOM_VENDOR_REQUEST)),
    Item(KSPROPERTY_CUSTOM_SET_KM618_DATA, GetVendorResponse, nullptr, sizeof(CUSTOM_VENDOR_RESPONSE)),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_997, nullptr, Succeed),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_998, nullptr, SetDriverWord<g_nReserved998>),
    Item(KSPROPERTY_CUSTOM_SET_RESERVED_999, Succeed, Succeed),
};

}  // namespace

// Exported for the set's joined table.
const ITEM_RANGE g_MaintenanceItems = Range(kItems);
