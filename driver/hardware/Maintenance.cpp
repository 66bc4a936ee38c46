/*
 * Backs the debug and maintenance properties. It provides EEPROM access through a cursor shared by
 * every device, and access to the board memory at EEPROM address 0x80, whose writes are guarded by
 * a key. It also drives the GPIO lines of boards with I2C expanders or bridge GPIO registers, and
 * reads or writes a decoder register whose address and value are set beforehand. Each routine that
 * touches the hardware wraps its transfers between StopSupervision and StartSupervision. Callers
 * set the debug register address, its value and the write key before the calls that use them;
 * these live in atomics, so concurrent clients interleave without tearing a value.
 */
#include "driver/hardware/Maintenance.h"

#include <atomic>

#include "driver/core/BridgeRegisters.h"
#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/hardware/Supervision.h"
#include "driver/usb/RegisterAccess.h"
#include "platform/kernel/DbgPrint.h"

namespace {

// Maintenance state shared by every device of the driver; two clients using it at once
// interleave, as they would on one register tool.
std::atomic<ULONG> g_nEepromCursor{0};
// WriteBoardMemory writes only when this equals the device's
// CustomDebugBoardMemoryWriteKeyProperty.
std::atomic<ULONG> g_nBoardMemoryWriteEnable{0};
// Only the low 8 bits of the address and of the value reach the decoder.
std::atomic<ULONG> g_nDebugRegisterAddress{0};
std::atomic<ULONG> g_nDebugRegisterValue{0};

constexpr UCHAR BOARD_MEMORY_ADDRESS = 0x80;
constexpr LONG EEPROM_PAUSE_MS = 10;
constexpr LONG EXPANDER_PAUSE_MS = 1;

// The status of an I2C transfer from its result (TRUE or 1 on success).
NTSTATUS TransferStatus(ULONG result) {
    return result == 1 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

// A null pStatus drops the result. A later Report overwrites an earlier one, so the last reported
// step decides the status.
void Report(NTSTATUS* pStatus, NTSTATUS status) {
    if (pStatus != nullptr) {
        *pStatus = status;
    }
}

// One bridge register with the request's own status, where ReadRegister's 0xFF would hide it.
NTSTATUS ReadRegisterChecked(CDevice* pDevice, USHORT reg, UCHAR* pValue) {
    ULONG moved = 0;
    const NTSTATUS status = VendorRequest(pDevice, VENDOR_READ_REGISTER, 0, reg, pValue, 1, TRUE, &moved);
    // A failed request keeps its own status; a completed one that moved anything other than one
    // byte counts as an I/O error.
    return !NT_SUCCESS(status) ? status : moved == 1 ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

// The address of the next cursor access, advancing the cursor by 4 within the first 256 bytes.
UCHAR TakeCursor() {
    // The compare-exchange loop gives each racing caller a distinct address, and after 252 the
    // cursor wraps to 0. It starts at 0 and moves in steps of 4, so it is always a multiple of 4
    // in 0..252.
    ULONG cursor = g_nEepromCursor.load();
    while (!g_nEepromCursor.compare_exchange_weak(cursor, (cursor + 4) & 0xFF)) {
    }
    return static_cast<UCHAR>(cursor);
}

NTSTATUS WriteExpanders(CDevice* pDevice, ULONG value) {
    const UCHAR low = static_cast<UCHAR>(value & 0xFF);
    const UCHAR high = static_cast<UCHAR>((value >> 8) & 0xFF);
    // Both expanders are written even when the first write fails, with 1 ms after each; either
    // failure gives STATUS_IO_DEVICE_ERROR.
    const BOOLEAN lowWritten = I2cWrite(pDevice, I2C_GPIO_LOW_ADDRESS, &low, 1, nullptr, 0);
    DelayMs(EXPANDER_PAUSE_MS);
    const BOOLEAN highWritten = I2cWrite(pDevice, I2C_GPIO_HIGH_ADDRESS, &high, 1, nullptr, 0);
    DelayMs(EXPANDER_PAUSE_MS);
    return TransferStatus(lowWritten && highWritten ? 1 : 0);
}

UCHAR ReadExpander(CDevice* pDevice, UCHAR slave, NTSTATUS& status) {
    UCHAR value = 0xFF;
    // `status` is only ever set to an error here, so two calls sharing it report a failure of
    // either one. The returned byte starts as 0xFF.
    if (I2cWriteRead(pDevice, slave, nullptr, 0, &value, 1) != 1) {
        status = STATUS_IO_DEVICE_ERROR;
    }
    DelayMs(EXPANDER_PAUSE_MS);
    return value;
}

}  // namespace

ULONG ReadEepromAtCursor(CDevice* pDevice, NTSTATUS* pStatus) {
    StopSupervision(pDevice);
    // The cursor advances before the transfer, so a failed read still moves on to the next 4
    // bytes.
    const UCHAR address[2] = {0x00, TakeCursor()};
    UCHAR bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Report(pStatus, TransferStatus(I2cWriteRead(pDevice, I2C_EEPROM_ADDRESS, address, sizeof(address), bytes,
                                                sizeof(bytes))));
    StartSupervision(pDevice);
    DelayMs(EEPROM_PAUSE_MS);
    // The bytes are assembled little-endian: 78 56 34 12 gives 0x12345678. Bytes the transfer did
    // not fill stay 0xFF.
    const ULONG value =
        ULONG{bytes[0]} | (ULONG{bytes[1]} << 8) | (ULONG{bytes[2]} << 16) | (ULONG{bytes[3]} << 24);
    DbgPrint("CDevice::OnGetCustomDebugEepromProperty( %08X )\n", value);
    return value;
}

void WriteEepromAtCursor(CDevice* pDevice, ULONG value, NTSTATUS* pStatus) {
    DbgPrint("CDevice::OnSetCustomDebugEepromProperty( %d, %08X )\n",
             static_cast<int>(pDevice->m_nDeviceIndex), value);
    StopSupervision(pDevice);
    Report(pStatus, STATUS_SUCCESS);
    // The rewind value only resets the cursor and is never written to the EEPROM; the status stays
    // success.
    if (value == EEPROM_CURSOR_REWIND) {
        g_nEepromCursor.store(0);
    } else {
        const UCHAR address[2] = {0x00, TakeCursor()};
        // The value is stored least significant byte first, the order ReadEepromAtCursor
        // assembles.
        const UCHAR bytes[4] = {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8),
                                static_cast<UCHAR>(value >> 16), static_cast<UCHAR>(value >> 24)};
        Report(pStatus, TransferStatus(I2cWrite(pDevice, I2C_EEPROM_ADDRESS, address, sizeof(address), bytes,
                                                sizeof(bytes))));
    }
    StartSupervision(pDevice);
    DelayMs(EEPROM_PAUSE_MS);
}

ULONG EepromCursor() {
    return g_nEepromCursor.load();
}

NTSTATUS ReadBoardMemory(CDevice* pDevice, UCHAR* pBuffer, ULONG length) {
    // Four 4-byte reads fill pBuffer[0..15] from EEPROM addresses 0x80, 0x84, 0x88 and 0x8C.
    if (pBuffer == nullptr || length < BOARD_MEMORY_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    StopSupervision(pDevice);
    NTSTATUS status = STATUS_SUCCESS;
    for (UCHAR k = 0; k < 4; ++k) {
        const UCHAR address[2] = {0x00, static_cast<UCHAR>(BOARD_MEMORY_ADDRESS + 4 * k)};
        // A failed chunk does not stop the loop: the later chunks are still read and the status
        // records the failure. With 10 ms after each chunk and after the restart, the call waits
        // 50 ms.
        if (I2cWriteRead(pDevice, I2C_EEPROM_ADDRESS, address, sizeof(address), pBuffer + 4 * k, 4) != 1) {
            status = STATUS_IO_DEVICE_ERROR;
        }
        DelayMs(EEPROM_PAUSE_MS);
    }
    StartSupervision(pDevice);
    DelayMs(EEPROM_PAUSE_MS);
    return status;
}

NTSTATUS WriteBoardMemory(CDevice* pDevice, const UCHAR* pData, ULONG length) {
    DbgPrint("CDevice::OnSetCustomDebugBoardMemroyProperty()\n");
    if (pData == nullptr || length < BOARD_MEMORY_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // A key mismatch returns success without stopping supervision or touching the hardware.
    if (g_nBoardMemoryWriteEnable.load() != pDevice->CustomDebugBoardMemoryWriteKeyProperty) {
        return STATUS_SUCCESS;
    }
    StopSupervision(pDevice);
    // The EEPROM write protection is lifted for the four chunk writes and restored afterwards.
    bool written = WriteRegister(pDevice, EEPROM_WRITE_PROTECT, 0x00) != FALSE;
    for (UCHAR k = 0; k < 4; ++k) {
        const UCHAR address[2] = {0x00, static_cast<UCHAR>(BOARD_MEMORY_ADDRESS + 4 * k)};
        // `written` comes second, so each chunk is still written after an earlier failure.
        written =
            I2cWrite(pDevice, I2C_EEPROM_ADDRESS, address, sizeof(address), pData + 4 * k, 4) && written;
        DelayMs(EEPROM_PAUSE_MS);
    }
    // The same operand order restores the protection even after a failed chunk.
    written = WriteRegister(pDevice, EEPROM_WRITE_PROTECT, 0x01) && written;
    StartSupervision(pDevice);
    DelayMs(EEPROM_PAUSE_MS);
    return written ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

void SetBoardMemoryWriteEnable(ULONG value) {
    g_nBoardMemoryWriteEnable.store(value);
}

void SetGpioDirection(CDevice* pDevice, ULONG mask, NTSTATUS* pStatus) {
    // The mask is stored before the model check, so it is kept even on a board without GPIO lines;
    // SetGpioData reads it as the direction, a set bit meaning output.
    pDevice->CustomGpioDirectionProperty = mask;
    const MODEL_GPIO gpio = ModelTraitsOf(pDevice).Gpio;
    StopSupervision(pDevice);
    Report(pStatus, STATUS_SUCCESS);
    if (gpio == GpioI2cExpanders) {
        // An input line is written as 1: the expander then only pulls it up weakly.
        Report(pStatus, WriteExpanders(pDevice, ~mask));
    } else if (gpio == GpioBridgeRegisters) {
        // This is a read-modify-write in which only the BRIDGE_GPIO_LINES bits take the mask. The
        // status stays success whatever these transfers return.
        const UCHAR old = ReadRegister(pDevice, GPIO_DIRECTION);
        WriteRegister(pDevice, GPIO_DIRECTION,
                      static_cast<UCHAR>((mask & BRIDGE_GPIO_LINES) | (old & ~BRIDGE_GPIO_LINES)));
        ReadRegister(pDevice, GPIO_DIRECTION);
    }
    StartSupervision(pDevice);
}

void SetGpioData(CDevice* pDevice, ULONG value, NTSTATUS* pStatus) {
    const MODEL_GPIO gpio = ModelTraitsOf(pDevice).Gpio;
    const ULONG direction = pDevice->CustomGpioDirectionProperty;
    StopSupervision(pDevice);
    Report(pStatus, STATUS_SUCCESS);
    if (gpio == GpioI2cExpanders) {
        // Output lines take the value, input lines are released high.
        Report(pStatus, WriteExpanders(pDevice, (direction & value) | ~direction));
    } else if (gpio == GpioBridgeRegisters) {
        // Input lines within BRIDGE_GPIO_LINES are written as 0 here, unlike on the expanders, and
        // bits outside those lines keep their old value.
        const UCHAR old = ReadRegister(pDevice, GENERAL_CONTROL);
        WriteRegister(
            pDevice, GENERAL_CONTROL,
            static_cast<UCHAR>((direction & value & BRIDGE_GPIO_LINES) | (old & ~BRIDGE_GPIO_LINES)));
    }
    StartSupervision(pDevice);
    // The whole value is kept, input bits included, after supervision restarts.
    pDevice->CustomGpioDataProperty = value;
}

ULONG GetGpioData(CDevice* pDevice, NTSTATUS* pStatus) {
    const MODEL_GPIO gpio = ModelTraitsOf(pDevice).Gpio;
    StopSupervision(pDevice);
    UCHAR low = 0;
    UCHAR high = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // A board without GPIO lines returns 0 with success. The bridge path has eight lines, so the
    // high byte stays 0, and a failed read returns 0xFF together with the request's status.
    if (gpio == GpioI2cExpanders) {
        low = ReadExpander(pDevice, I2C_GPIO_LOW_ADDRESS, status);
        high = ReadExpander(pDevice, I2C_GPIO_HIGH_ADDRESS, status);
    } else if (gpio == GpioBridgeRegisters) {
        status = ReadRegisterChecked(pDevice, GENERAL_CONTROL, &low);
        low = NT_SUCCESS(status) ? low : UCHAR{0xFF};
    }
    Report(pStatus, status);
    const ULONG value = (ULONG{high} << 8) | low;
    pDevice->CustomGpioDataProperty = value;
    StartSupervision(pDevice);
    return value;
}

void SetDebugRegisterAddress(ULONG address) {
    g_nDebugRegisterAddress.store(address);
}

void SetDebugRegisterValue(ULONG value) {
    g_nDebugRegisterValue.store(value);
}

LONG ReadDebugRegister(CDevice* pDevice, NTSTATUS* pStatus) {
    StopSupervision(pDevice);
    // This is the address set by SetDebugRegisterAddress, low 8 bits only.
    const LONG value =
        ReadDecoderRegister(pDevice, static_cast<UCHAR>(g_nDebugRegisterAddress.load() & 0xFF));
    if (pStatus != nullptr) {
        *pStatus = DecoderReadStatus(pDevice, value);
    }
    StartSupervision(pDevice);
    return value;
}

ULONG WriteDebugRegister(CDevice* pDevice) {
    StopSupervision(pDevice);
    const BOOLEAN written =
        WriteDecoderRegister(pDevice, static_cast<UCHAR>(g_nDebugRegisterAddress.load() & 0xFF),
                             static_cast<UCHAR>(g_nDebugRegisterValue.load() & 0xFF));
    StartSupervision(pDevice);
    // Returns 1 when the decoder write succeeded and 0 otherwise.
    return written ? 1 : 0;
}

NTSTATUS DecoderReadStatus(CDevice* pDevice, LONG value) {
    // A negative value means the read is not supported, and any value other than 0xFF is taken as
    // read.
    if (value < 0) {
        return STATUS_NOT_SUPPORTED;
    }
    if (value != 0xFF) {
        return STATUS_SUCCESS;
    }
    // 0xFF is also what a failed read yields. A read that completed leaves its ready bit in the
    // status register until the next command and its byte in the data register; a time-out has
    // been aborted, which clears the status. Two more requests, only for this one value.
    UCHAR status = 0;
    UCHAR data = 0;
    // A status register that reads 0xFF, or lacks the ready bit, counts as a failed read.
    if (!NT_SUCCESS(ReadRegisterChecked(pDevice, I2C_STATUS_REGISTER, &status)) || status == 0xFF ||
        (status & I2C_STATUS_READ_READY) == 0) {
        return STATUS_IO_DEVICE_ERROR;
    }
    // The data register must still hold 0xFF, the byte this read delivered.
    if (!NT_SUCCESS(ReadRegisterChecked(pDevice, I2C_READ_DATA_REGISTER, &data)) || data != 0xFF) {
        return STATUS_IO_DEVICE_ERROR;
    }
    return STATUS_SUCCESS;
}
