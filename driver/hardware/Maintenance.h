// Maintenance access to the board for the debug properties: the configuration EEPROM through a
// driver-wide cursor, the 16-byte board memory inside it, the GPIO lines, and any decoder
// register. Every operation that touches the device stops the supervision thread around it.
// Failures on the I2C bus are not reported to the property caller: reads leave 0xFF bytes, writes
// simply do not happen. Maintenance tools learn them through the optional status results.
#pragma once

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

class CDevice;

inline constexpr ULONG BOARD_MEMORY_SIZE = 16;
// Written through the cursor operation, this value only rewinds the cursor to address 0.
inline constexpr ULONG EEPROM_CURSOR_REWIND = 0x94518780;

// Four bytes at the cursor, the first byte least significant; the cursor advances by 4 and wraps
// after address 0xFC. `pStatus`: STATUS_IO_DEVICE_ERROR when the transfer failed.
ULONG ReadEepromAtCursor(CDevice* pDevice, NTSTATUS* pStatus = nullptr);
// Four bytes at the cursor, least significant first (the EEPROM's write protection is left as it
// is); the cursor advances by 4. EEPROM_CURSOR_REWIND rewinds instead.
void WriteEepromAtCursor(CDevice* pDevice, ULONG value, NTSTATUS* pStatus = nullptr);
// The cursor's address for tools that show where the next access goes.
ULONG EepromCursor();

// The board memory at EEPROM 0x80-0x8F. STATUS_BUFFER_TOO_SMALL below BOARD_MEMORY_SIZE bytes;
// STATUS_IO_DEVICE_ERROR when a transfer failed (the property handler answers success regardless).
NTSTATUS ReadBoardMemory(CDevice* pDevice, UCHAR* pBuffer, ULONG length);
// Written only while the write-enable word equals the device's board-memory key
// (CustomDebugBoardMemoryWriteKeyProperty); otherwise ignored without device access.
// STATUS_IO_DEVICE_ERROR when a transfer failed.
NTSTATUS WriteBoardMemory(CDevice* pDevice, const UCHAR* pData, ULONG length);
// The driver-wide write-enable word of the board memory.
void SetBoardMemoryWriteEnable(ULONG value);

// GPIO: 16 expander lines or lines 7-6 of the bridge, as the model table says;
// other models only store the values. Direction bit set = output.
// `pStatus`: STATUS_IO_DEVICE_ERROR when a transfer failed.
void SetGpioDirection(CDevice* pDevice, ULONG mask, NTSTATUS* pStatus = nullptr);
void SetGpioData(CDevice* pDevice, ULONG value, NTSTATUS* pStatus = nullptr);
ULONG GetGpioData(CDevice* pDevice, NTSTATUS* pStatus = nullptr);

// The driver-wide decoder register address and value of the register tool (low bytes used).
void SetDebugRegisterAddress(ULONG address);
void SetDebugRegisterValue(ULONG value);
// ReadDecoderRegister at the stored address: the byte, 0xFF after a time-out, -1 without decoder.
// `pStatus` as DecoderReadStatus tells.
LONG ReadDebugRegister(CDevice* pDevice, NTSTATUS* pStatus = nullptr);
// WriteDecoderRegister of the stored value at the stored address: 1 on success, else 0.
ULONG WriteDebugRegister(CDevice* pDevice);

// Whether a ReadDecoderRegister that yielded `value` read the chip: STATUS_NOT_SUPPORTED for -1,
// STATUS_IO_DEVICE_ERROR when 0xFF was the failed read's value. Call right after the read, with
// the supervision thread still stopped.
NTSTATUS DecoderReadStatus(CDevice* pDevice, LONG value);
