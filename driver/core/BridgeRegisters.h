// The register names of the board as the driver programs it: the bridge's own registers (wIndex
// of the vendor requests), its I2C master, and the registers of the chips behind it (video
// decoder, PL4460). Every file that names a register takes it from here.
#pragma once

#include "platform/kernel/NtTypes.h"

// Bridge registers.
inline constexpr USHORT GENERAL_CONTROL = 0x000;
inline constexpr USHORT EEPROM_WRITE_PROTECT = 0x001;
inline constexpr USHORT GPIO_DIRECTION = 0x002;  // start-up 0xFF; bits 7-6 GPIO direction
inline constexpr USHORT CAPTURE_CONTROL = 0x100;
inline constexpr USHORT BRIDGE_VBI_CAPTURE = 0x103;
// Capture window, each a (low, high) register pair.
inline constexpr USHORT BRIDGE_WINDOW_HORIZONTAL_START = 0x110;
inline constexpr USHORT BRIDGE_WINDOW_VERTICAL_START = 0x112;
inline constexpr USHORT BRIDGE_WINDOW_HORIZONTAL_END = 0x114;
inline constexpr USHORT BRIDGE_WINDOW_VERTICAL_END = 0x116;
inline constexpr USHORT BRIDGE_WINDOW_VERTICAL_END_HIGH = 0x117;
// Power sequencing at start-up.
inline constexpr USHORT BRIDGE_POWER_CONTROLLER = 0x500;
inline constexpr USHORT BRIDGE_POWER_506 = 0x506;
inline constexpr USHORT BRIDGE_POWER_507 = 0x507;
inline constexpr USHORT BRIDGE_POWER_50C = 0x50C;
inline constexpr USHORT BRIDGE_START_DONE = 0x5F0;  // bit 3 set at the end of start-up

// Bits of the general control register.
inline constexpr UCHAR GENERAL_STEP_BIT_3 = 0x08;    // stepped at start-up
inline constexpr UCHAR GENERAL_STEP_BIT_4 = 0x10;    // stepped at start-up
inline constexpr UCHAR GENERAL_PL4460_RESET = 0x08;  // the PL4460's reset line
inline constexpr UCHAR GENERAL_S_VIDEO = 0x02;       // input routing of the PL4460-only board
inline constexpr UCHAR GENERAL_AUDIO_START = 0x20;   // set at power-on, cleared once audio flows
inline constexpr UCHAR BRIDGE_GPIO_LINES = 0xC0;     // the two bridge GPIO lines (data)
// Bit 7 of the capture control register enables analog video capture.
inline constexpr UCHAR CAPTURE_ENABLE = 0x80;

// Bridge registers of the I2C master.
inline constexpr USHORT I2C_COMMAND_REGISTER = 0x200;
inline constexpr USHORT I2C_STATUS_REGISTER = 0x201;
inline constexpr USHORT I2C_SLAVE_REGISTER = 0x203;
inline constexpr USHORT I2C_WRITE_SUBADDRESS_REGISTER = 0x204;
inline constexpr USHORT I2C_WRITE_DATA_REGISTER = 0x205;
inline constexpr USHORT I2C_READ_SUBADDRESS_REGISTER = 0x208;
inline constexpr USHORT I2C_READ_DATA_REGISTER = 0x209;
inline constexpr USHORT I2C_BUS_CONTROL_REGISTER = 0x2FF;

// I2C commands.
inline constexpr UCHAR I2C_WRITE_REGISTER = 0x05;
inline constexpr UCHAR I2C_READ_BYTE = 0x60;
inline constexpr UCHAR I2C_READ_LAST_BYTE = 0x20;
inline constexpr UCHAR I2C_TRANSMIT_MORE = 0x41;
inline constexpr UCHAR I2C_TRANSMIT_STOP = 0x01;
inline constexpr UCHAR I2C_TRANSMIT_READ = 0x21;
inline constexpr UCHAR I2C_ABORT = 0x80;

// I2C status bits.
inline constexpr UCHAR I2C_STATUS_READ_READY = 0x01;
inline constexpr UCHAR I2C_STATUS_TRANSMIT_DONE = 0x04;
inline constexpr UCHAR I2C_STATUS_BUS_BUSY = 0x10;

// I2C addresses (write form) of the chips.
inline constexpr UCHAR I2C_DECODER_ADDRESS = 0x88;
inline constexpr UCHAR I2C_PL4460_ADDRESS = 0x90;
inline constexpr UCHAR I2C_EEPROM_ADDRESS = 0xA0;
inline constexpr UCHAR I2C_GPIO_LOW_ADDRESS = 0x40;
inline constexpr UCHAR I2C_GPIO_HIGH_ADDRESS = 0x42;

// Video decoder registers.
inline constexpr UCHAR DECODER_REVISION = 0x00;
inline constexpr UCHAR DECODER_LOCK_STATUS = 0x01;
inline constexpr UCHAR DECODER_INPUT_SELECT = 0x02;
inline constexpr UCHAR DECODER_OUTPUT_CONTROL = 0x06;
inline constexpr UCHAR DECODER_STANDARD_MODE = 0x0C;
inline constexpr UCHAR DECODER_SCALING_0D = 0x0D;
inline constexpr UCHAR DECODER_SCALING = 0x0E;
inline constexpr UCHAR DECODER_SCALING_0F = 0x0F;
inline constexpr UCHAR DECODER_PICTURE_FIRST = 0x10;  // brightness; 0x10-0x15 are the picture controls
inline constexpr UCHAR DECODER_STANDARD = 0x1C;
inline constexpr UCHAR DECODER_MACROVISION = 0x30;
inline constexpr UCHAR DECODER_CGMS_LATCH = 0x4F;  // reading it latches the CGMS-A word
inline constexpr UCHAR DECODER_CGMS_STATUS = 0x53;
inline constexpr UCHAR DECODER_CGMS_BITS = 0x54;

// PL4460 registers.
inline constexpr UCHAR PL4460_PAGE_SELECT = 0xF0;
inline constexpr UCHAR PL4460_PICTURE_PAGE = 0x02;  // also holds the status register
inline constexpr UCHAR PL4460_STATUS = 0x3A;        // page 2: lock and Macrovision
