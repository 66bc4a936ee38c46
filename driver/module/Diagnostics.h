// The module's exported entry points, with a plain C interface so that a host can find them by
// name: the driver entry, a read-only diagnostic view of a started device (its index, its
// processor-technology word, its supervision and power state, and every setting as held in the
// device context), and the register access protocol and board maintenance run on a started device
// for maintenance tools.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/ks/KsDevice.h"

enum KV_SETTING_SCHEME : int {
    KvSettingDeviceWide = 0,  // one value
    KvSettingPerChannel = 1,  // 16 values, channel 0-15
    KvSettingPerStream = 2,   // 32 values, stream 0-31
    KvSettingTimingSlot = 3,  // 10 values, slot 0-9
};

struct KV_SETTING_VIEW {
    const char* Name;  // the registry base name
    KV_SETTING_SCHEME Scheme;
    ULONG Count;
    const LONGLONG* Values;  // as held: 32-bit fields unsigned, timing fields signed 16-bit
};

struct KV_DEVICE_SNAPSHOT {
    ULONG DeviceIndex;
    ULONG ProcessorTechnology;
    ULONG SupervisionRunning;   // 1 while the supervision thread exists
    LONG AnalogPowerReference;  // streams holding the analog path powered
    ULONG DevicePowerState;     // DEVICE_POWER_STATE: 1 = D0 ... 4 = D3
};

using KV_SETTING_VISITOR = void (*)(const KV_SETTING_VIEW* setting, void* context);
using KV_DRIVER_ENTRY = NTSTATUS (*)(DRIVER_OBJECT* driverObject, const void* registryPath);
using KV_QUERY_DEVICE = NTSTATUS (*)(KSDEVICE* device, KV_DEVICE_SNAPSHOT* snapshot,
                                     KV_SETTING_VISITOR visitor, void* context);

inline constexpr const char* KV_DRIVER_ENTRY_NAME = "KvDriverEntry";
inline constexpr const char* KV_QUERY_DEVICE_NAME = "KvQueryDevice";

// One operation of the register access protocol, as the maintenance tools ask for it.
enum KV_REGISTER_OPERATION : int {
    KvReadRegister = 0,          // bridge register Address; Result the byte (0xFF when the read failed)
    KvWriteRegister = 1,         // bridge register Address = Value; Result TRUE or FALSE
    KvReadDecoderRegister = 2,   // decoder register Address; Result the byte, 0xFF, or -1 without a decoder
    KvWriteDecoderRegister = 3,  // decoder register Address = Value; Result TRUE or FALSE
    KvWritePL4460Register = 4,   // PL4460 register Address = Value (beside the decoder); Result TRUE or FALSE
    KvI2cWrite = 5,              // WriteLength bytes of Data to slave Address; Result TRUE or FALSE
    KvI2cWriteRead = 6,          // WriteLength bytes of Data to slave Address, then ReadLength bytes back
                                 // into Data; Result 1, 0 (request failed, write time-out) or 0xFF
    // Board maintenance as the debug properties run it; each stops the supervision thread itself.
    KvReadEepromAtCursor = 7,          // Result the 4 bytes at the cursor, first byte lowest
    KvWriteEepromAtCursor = 8,         // Word at the cursor, first byte lowest (0x94518780 rewinds)
    KvReadBoardMemory = 9,             // the 16 bytes of board memory into Data
    KvWriteBoardMemory = 10,           // 16 bytes of Data into the board memory, if the write-enable
                                       // word holds the device's key; ignored otherwise
    KvSetBoardMemoryWriteEnable = 11,  // the driver-wide write-enable word = Word
    KvSetGpioDirection = 12,           // GPIO direction mask = Word (bit set: output)
    KvSetGpioData = 13,                // GPIO data = Word
    KvGetGpioData = 14,                // Result the GPIO lines read
    KvReadDebugRegister = 15,          // decoder register Address by the register tool's path; Result
                                       // as for KvReadDecoderRegister
    KvWriteDebugRegister = 16,         // decoder register Address = Value by that path; Result 1 or 0
};

inline constexpr ULONG KV_REGISTER_DATA_MAX = 256;

struct KV_REGISTER_ACCESS {
    KV_REGISTER_OPERATION Operation;
    USHORT Address;  // bridge register, chip register (low byte) or I2C slave (write form)
    UCHAR Value;
    ULONG WriteLength;  // at most KV_REGISTER_DATA_MAX
    ULONG ReadLength;   // at most KV_REGISTER_DATA_MAX
    UCHAR Data[KV_REGISTER_DATA_MAX];
    LONG Result;
    ULONG Word;    // 32-bit operand of the maintenance operations
    ULONG Cursor;  // after an EEPROM operation: the cursor's next address
    // The operation's own outcome, since a failed read still yields bytes (0xFF): STATUS_SUCCESS;
    // STATUS_IO_DEVICE_ERROR when a request or an I2C transfer failed; the request's status when
    // a bridge register request failed; STATUS_NOT_SUPPORTED when the model lacks the chip (nothing
    // was sent).
    NTSTATUS Status;
};

// STATUS_SUCCESS once the operation ran (its outcome is in Result and Status); STATUS_INVALID_PARAMETER for
// an unknown operation or a length beyond the data area; STATUS_DEVICE_NOT_CONNECTED without a
// device context. The device must have started: the operation holds the supervision lock.
using KV_REGISTER_ACCESS_ROUTINE = NTSTATUS (*)(KSDEVICE* device, KV_REGISTER_ACCESS* access);
inline constexpr const char* KV_REGISTER_ACCESS_NAME = "KvRegisterAccess";
