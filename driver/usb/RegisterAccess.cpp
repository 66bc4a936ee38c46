// Bridge register requests and the I2C transactions built on them.
#include "driver/usb/RegisterAccess.h"

#include <cstring>
#include <limits>

#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/usb/Usb.h"
#include "platform/kernel/Pool.h"
#include "platform/usb/Usbd.h"

namespace {

// The largest length a control transfer's setup packet can carry.
constexpr ULONG MAX_CONTROL_TRANSFER = 0xFFFF;

// A failed status read counts as 0xFF, every bit set.
bool WaitForI2cStatus(CDevice* pDevice, UCHAR mask, ULONG polls) {
    // The polls run back to back with no delay, so the time a wait lasts depends only on how long
    // each status request takes.
    for (ULONG poll = 0; poll < polls; ++poll) {
        if ((ReadRegister(pDevice, I2C_STATUS_REGISTER) & mask) != 0) {
            return true;
        }
    }
    return false;
}

void AbortI2c(CDevice* pDevice) {
    WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_ABORT);
}

// Single-register write: slave, register, data, command 0x05, then wait for the transmission.
BOOLEAN WriteSingleRegister(CDevice* pDevice, UCHAR slave, UCHAR reg, UCHAR value) {
    // The results of the four writes are ignored; only a missing transmit-done bit is reported as
    // a failure.
    WriteRegister(pDevice, I2C_SLAVE_REGISTER, slave);
    WriteRegister(pDevice, I2C_WRITE_SUBADDRESS_REGISTER, reg);
    WriteRegister(pDevice, I2C_WRITE_DATA_REGISTER, value);
    WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_WRITE_REGISTER);
    if (!WaitForI2cStatus(pDevice, I2C_STATUS_TRANSMIT_DONE, I2C_SINGLE_POLLS)) {
        AbortI2c(pDevice);
        return FALSE;
    }
    return TRUE;
}

// Opens a multi-byte transfer: bit 0 of the bus control register set for its duration, the slave
// selected. The value to restore afterwards (bit 0 clear) goes to `pRestore`.
bool BeginTransfer(CDevice* pDevice, UCHAR slave, UCHAR* pRestore) {
    *pRestore = static_cast<UCHAR>(ReadRegister(pDevice, I2C_BUS_CONTROL_REGISTER) & 0xFE);
    // Through short-circuit evaluation, the slave register is left unwritten when the bus control
    // write fails.
    return WriteRegister(pDevice, I2C_BUS_CONTROL_REGISTER, static_cast<UCHAR>(*pRestore | 0x01)) &&
           WriteRegister(pDevice, I2C_SLAVE_REGISTER, slave);
}

// After four queued bytes: send them and wait until they are out.
enum class MORE_RESULT { Sent, RequestFailed, TimedOut };
// The caller clears the bridge's data queue every four bytes through this call.
MORE_RESULT TransmitQueued(CDevice* pDevice) {
    if (!WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_TRANSMIT_MORE)) {
        return MORE_RESULT::RequestFailed;
    }
    if (!WaitForI2cStatus(pDevice, I2C_STATUS_TRANSMIT_DONE, I2C_TRANSFER_POLLS)) {
        AbortI2c(pDevice);
        return MORE_RESULT::TimedOut;
    }
    return MORE_RESULT::Sent;
}

// An empty block may be null; a non-empty one needs a buffer.
bool BlockUsable(const UCHAR* pBlock, ULONG length) {
    return length == 0 || pBlock != nullptr;
}

}  // namespace

NTSTATUS VendorRequest(CDevice* pDevice, UCHAR request, USHORT value, USHORT index, PVOID pBuffer,
                       ULONG length, BOOLEAN directionIn, ULONG* pTransferred) {
    // The count is cleared first, so every early return, including a failed allocation, reports 0
    // bytes moved.
    if (pTransferred != nullptr) {
        *pTransferred = 0;
    }
    if (length > MAX_CONTROL_TRANSFER || (length != 0 && pBuffer == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    constexpr USHORT URB_LENGTH = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    auto* pUrb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, URB_LENGTH, DRIVER_POOL_TAG));
    if (pUrb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(pUrb, 0, URB_LENGTH);
    // The transfer buffer is passed only when there is a data stage; a zero length sends none.
    UsbBuildVendorRequest(pUrb, URB_FUNCTION_VENDOR_DEVICE, URB_LENGTH,
                          directionIn ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0, request,
                          value, index, length != 0 ? pBuffer : nullptr, nullptr, length, nullptr);
    const NTSTATUS status = SubmitUrbSync(pDevice, pUrb);
    if (NT_SUCCESS(status) && pTransferred != nullptr) {
        // The stack reports what moved; never more than the buffer holds.
        const ULONG moved = pUrb->UrbControlVendorClassRequest.TransferBufferLength;
        *pTransferred = moved <= length ? moved : 0;
    }
    // The URB is freed on every path after it was allocated, whatever the request returned.
    ExFreePoolWithTag(pUrb, DRIVER_POOL_TAG);
    return status;
}

// The value travels in the setup packet's value field and the register number in its index field,
// with no data stage.
BOOLEAN WriteRegister(CDevice* pDevice, USHORT reg, UCHAR value) {
    return NT_SUCCESS(VendorRequest(pDevice, VENDOR_WRITE_REGISTER, value, reg, nullptr, 0, FALSE)) ? TRUE
                                                                                                    : FALSE;
}

// Starting at 0xFF means a request that fails or brings nothing back yields the same value as the
// checks below.
UCHAR ReadRegister(CDevice* pDevice, USHORT reg) {
    UCHAR value = 0xFF;
    ULONG transferred = 0;
    const NTSTATUS status =
        VendorRequest(pDevice, VENDOR_READ_REGISTER, 0, reg, &value, 1, TRUE, &transferred);
    // A request that succeeded without its byte is as good as a failed one.
    return NT_SUCCESS(status) && transferred == 1 ? value : UCHAR{0xFF};
}

BOOLEAN WriteDecoderRegister(CDevice* pDevice, UCHAR reg, UCHAR value) {
    const MODEL_DECODER decoder = ModelTraitsOf(pDevice).Decoder;
    if (decoder == DecoderAnalog) {
        return WriteSingleRegister(pDevice, I2C_DECODER_ADDRESS, reg, value);
    }
    if (decoder == DecoderPl4460) {
        return WriteSingleRegister(pDevice, I2C_PL4460_ADDRESS, reg, value);
    }
    return TRUE;
}

// The read form of the slave address is the write address with bit 0 set.
LONG ReadDecoderRegister(CDevice* pDevice, UCHAR reg) {
    const MODEL_DECODER decoder = ModelTraitsOf(pDevice).Decoder;
    UCHAR slave = 0;
    if (decoder == DecoderAnalog) {
        slave = I2C_DECODER_ADDRESS | 0x01;
    } else if (decoder == DecoderPl4460) {
        slave = I2C_PL4460_ADDRESS | 0x01;
    } else {
        return -1;
    }
    // These three write results are ignored; only the status wait decides whether the read goes
    // ahead.
    WriteRegister(pDevice, I2C_SLAVE_REGISTER, slave);
    WriteRegister(pDevice, I2C_READ_SUBADDRESS_REGISTER, reg);
    WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_READ_BYTE);
    if (!WaitForI2cStatus(pDevice, I2C_STATUS_READ_READY, I2C_SINGLE_POLLS)) {
        AbortI2c(pDevice);
        return 0xFF;
    }
    return ReadRegister(pDevice, I2C_READ_DATA_REGISTER);
}

// Only the model with the PL4460 beside its decoder is addressed here; when the PL4460 stands
// alone it is reached through `WriteDecoderRegister`.
BOOLEAN WritePL4460Register(CDevice* pDevice, UCHAR reg, UCHAR value) {
    if (ModelTraitsOf(pDevice).Pl4460 != Pl4460BesideDecoder) {
        return TRUE;
    }
    return WriteSingleRegister(pDevice, I2C_PL4460_ADDRESS, reg, value);
}

BOOLEAN I2cWrite(CDevice* pDevice, UCHAR slave, const UCHAR* pBlock1, ULONG length1, const UCHAR* pBlock2,
                 ULONG length2) {
    // The sum check guarantees that `total` below cannot wrap around.
    if (!BlockUsable(pBlock1, length1) || !BlockUsable(pBlock2, length2) ||
        length2 > std::numeric_limits<ULONG>::max() - length1) {
        return FALSE;
    }
    UCHAR restore = 0;
    if (!BeginTransfer(pDevice, slave, &restore)) {
        return FALSE;
    }
    // With a total of 0 no byte and no stop command are sent, and the function goes straight to
    // waiting for the bus to be free.
    const ULONG total = length1 + length2;
    for (ULONG n = 0; n < total; ++n) {
        // With `length1` 2 and `length2` 3, positions 0 and 1 come from the first block and
        // positions 2 to 4 from the second block's indices 0 to 2.
        const UCHAR byte = n < length1 ? pBlock1[n] : pBlock2[n - length1];
        if (!WriteRegister(pDevice, I2C_WRITE_DATA_REGISTER, byte)) {
            return FALSE;
        }
        // The last byte is followed by the stop command instead of the transmit-more flush, even
        // when it is a fourth byte.
        if (n == total - 1) {
            if (!WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_TRANSMIT_STOP)) {
                return FALSE;
            }
            break;
        }
        // With `total` 9, the queue is flushed after positions 3 and 7, and the stop command
        // follows position 8.
        if (n % 4 == 3 && TransmitQueued(pDevice) != MORE_RESULT::Sent) {
            return FALSE;
        }
    }
    // The transfer is over once the bus is free again.
    for (ULONG pass = 0; pass < I2C_TRANSFER_POLLS; ++pass) {
        // Bit 0 of the bus control register is cleared again only here, once the bus is free.
        if ((ReadRegister(pDevice, I2C_STATUS_REGISTER) & I2C_STATUS_BUS_BUSY) == 0) {
            WriteRegister(pDevice, I2C_BUS_CONTROL_REGISTER, restore);
            return TRUE;
        }
        // A failed read reads 0xFF, which ends the wait as a device answering 0xFF does.
        if (ReadRegister(pDevice, I2C_STATUS_REGISTER) == 0xFF) {
            break;
        }
    }
    AbortI2c(pDevice);
    return FALSE;
}

UCHAR I2cWriteRead(CDevice* pDevice, UCHAR slave, const UCHAR* pWrite, ULONG writeLength, UCHAR* pRead,
                   ULONG readLength) {
    if (!BlockUsable(pWrite, writeLength) || !BlockUsable(pRead, readLength)) {
        return 0;
    }
    UCHAR restore = 0;
    if (!BeginTransfer(pDevice, slave, &restore)) {
        return 0;
    }
    for (ULONG i = 0; i < writeLength; ++i) {
        if (!WriteRegister(pDevice, I2C_WRITE_DATA_REGISTER, pWrite[i])) {
            return 0;
        }
        // The last written byte is followed by the command that switches the transfer over to
        // reading.
        if (i == writeLength - 1 && !WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_TRANSMIT_READ)) {
            return 0;
        }
        // Also after the last byte when it is a fourth one: the bridge then sees 0x21 and 0x41.
        if (i % 4 == 3 && TransmitQueued(pDevice) != MORE_RESULT::Sent) {
            return 0;
        }
    }
    // Without bytes to write, the first read command starts the read directly.
    if (writeLength == 0 && !WriteRegister(pDevice, I2C_COMMAND_REGISTER, I2C_READ_BYTE)) {
        return 0;
    }
    // With `readLength` 2, the first byte is stored and then the read-byte command is sent; the
    // second byte is stored and then the last-byte command is sent. Each byte waits for the
    // read-ready bit first.
    for (ULONG i = 1; i <= readLength; ++i) {
        if (!WaitForI2cStatus(pDevice, I2C_STATUS_READ_READY, I2C_TRANSFER_POLLS)) {
            AbortI2c(pDevice);
            return 0xFF;
        }
        pRead[i - 1] = ReadRegister(pDevice, I2C_READ_DATA_REGISTER);
        if (!WriteRegister(pDevice, I2C_COMMAND_REGISTER,
                           i < readLength ? I2C_READ_BYTE : I2C_READ_LAST_BYTE)) {
            return 0;
        }
    }
    // Bit 0 of the bus control register is restored only after every byte was read.
    WriteRegister(pDevice, I2C_BUS_CONTROL_REGISTER, restore);
    return 1;
}
