// Addresses of the bridge registers the device gives a meaning to (wIndex of the register vendor
// requests), and the bits of the I2C master's status register.
#pragma once

#include <cstdint>

namespace kv::emu::bridge {

// The bridge decodes wIndex 0x000-0xFFF; every address there is a byte of storage unless named
// below with a behaviour. Requests above it are stalled.
inline constexpr std::uint32_t kRegisterSpace = 0x1000;

inline constexpr std::uint16_t kGeneralControl = 0x000;  // bit 3 PL4460 reset line, bits 7-6 GPIO data (6525)
inline constexpr std::uint16_t kEepromWriteProtect = 0x001;  // 0x01: the EEPROM refuses writes
inline constexpr std::uint16_t kGpioDirection = 0x002;       // bits 7-6 GPIO direction (6525), 1 = output
inline constexpr std::uint16_t kCaptureControl = 0x100;      // bit 7 analog video capture enable
inline constexpr std::uint16_t kVbiCapture = 0x103;          // 0x01: VBI lines are captured
inline constexpr std::uint16_t kWindowFirst = 0x110;         // 0x110-0x117 capture window, low byte first
inline constexpr std::uint16_t kI2cCommand = 0x200;
inline constexpr std::uint16_t kI2cStatus = 0x201;
inline constexpr std::uint16_t kI2cSlave = 0x203;
inline constexpr std::uint16_t kI2cWriteSubAddress = 0x204;
inline constexpr std::uint16_t kI2cWriteData = 0x205;
inline constexpr std::uint16_t kI2cReadSubAddress = 0x208;
inline constexpr std::uint16_t kI2cReadData = 0x209;
inline constexpr std::uint16_t kI2cBusControl = 0x2FF;  // bit 0 enables queued (multi-byte) transfers

inline constexpr std::uint8_t kGpioLines = 0xC0;
inline constexpr std::uint8_t kPl4460Reset = 0x08;
inline constexpr std::uint8_t kCaptureEnable = 0x80;
inline constexpr std::uint8_t kQueuedTransfers = 0x01;

// I2C status (0x201).
inline constexpr std::uint8_t kReadReady = 0x01;
inline constexpr std::uint8_t kTransmitDone = 0x04;
inline constexpr std::uint8_t kNoAcknowledge = 0x08;
inline constexpr std::uint8_t kBusBusy = 0x10;

// I2C commands (0x200).
inline constexpr std::uint8_t kWriteRegister = 0x05;
inline constexpr std::uint8_t kReadByte = 0x60;
inline constexpr std::uint8_t kReadLastByte = 0x20;
inline constexpr std::uint8_t kTransmitMore = 0x41;
inline constexpr std::uint8_t kTransmitStop = 0x01;
inline constexpr std::uint8_t kTransmitRead = 0x21;
inline constexpr std::uint8_t kAbort = 0x80;

}  // namespace kv::emu::bridge
