// The device's control protocol: one vendor request reads a bridge register, one writes it, and
// on top of them the transactions of the bridge's I2C master that reach the chips on the board
// (video decoder, PL4460, EEPROM, GPIO expanders). Every request goes through SubmitUrbSync and is
// bounded by its time-out; every I2C wait is a bounded poll of the status register that ends with
// the abort command when the bit never comes. Nothing here takes a lock: callers serialise
// hardware access with the supervision lock.
#pragma once

#include "driver/core/BridgeRegisters.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"

class CDevice;

// Vendor requests of the bridge.
inline constexpr UCHAR VENDOR_READ_REGISTER = 0x00;
inline constexpr UCHAR VENDOR_WRITE_REGISTER = 0x01;

// Status reads before an I2C wait gives up: single-register operations, multi-byte transfers.
inline constexpr ULONG I2C_SINGLE_POLLS = 101;
inline constexpr ULONG I2C_TRANSFER_POLLS = 501;

// One vendor request to the device on the default pipe: IN (0xC0) when `directionIn`, else OUT
// (0x40). The NTSTATUS of the request; STATUS_INSUFFICIENT_RESOURCES when the URB cannot be
// allocated, STATUS_INVALID_PARAMETER for a length no control transfer carries or a missing
// buffer. `pTransferred`, when given, receives the bytes the data stage moved (0 on failure).
NTSTATUS VendorRequest(CDevice* pDevice, UCHAR request, USHORT value, USHORT index, PVOID pBuffer,
                       ULONG length, BOOLEAN directionIn, ULONG* pTransferred = nullptr);

// TRUE when the device took the write.
BOOLEAN WriteRegister(CDevice* pDevice, USHORT reg, UCHAR value);
// The register's value; 0xFF when the request failed or brought no byte back.
UCHAR ReadRegister(CDevice* pDevice, USHORT reg);

// The decoder of the model (0x88 on the decoder models, the PL4460 at 0x90 where it stands alone). TRUE on
// success and, without any request, on a model without one; FALSE after an I2C time-out.
BOOLEAN WriteDecoderRegister(CDevice* pDevice, UCHAR reg, UCHAR value);
// The byte read; 0xFF after an I2C time-out or a failed data read; -1 without a decoder (no
// request is sent).
LONG ReadDecoderRegister(CDevice* pDevice, UCHAR reg);
// The PL4460 beside the decoder; on any other model TRUE without a request.
BOOLEAN WritePL4460Register(CDevice* pDevice, UCHAR reg, UCHAR value);

// One I2C write transfer to `slave` (write form) of `length1` bytes of `pBlock1` followed by
// `length2` bytes of `pBlock2`. TRUE on success.
BOOLEAN I2cWrite(CDevice* pDevice, UCHAR slave, const UCHAR* pBlock1, ULONG length1, const UCHAR* pBlock2,
                 ULONG length2);
// Writes `writeLength` bytes to `slave` (write form), then reads `readLength` bytes into `pRead`
// in the same transfer. 1 on success, 0 on a failed request or a write time-out, 0xFF on a read
// time-out.
UCHAR I2cWriteRead(CDevice* pDevice, UCHAR slave, const UCHAR* pWrite, ULONG writeLength, UCHAR* pRead,
                   ULONG readLength);
