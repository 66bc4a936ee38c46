// The descriptors an emulated device presents, built from its configuration.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "emulator/DeviceConfig.h"

namespace kv::emu {

inline constexpr std::uint8_t kDeviceDescriptorType = 0x01;
inline constexpr std::uint8_t kConfigurationDescriptorType = 0x02;
inline constexpr std::uint8_t kStringDescriptorType = 0x03;
inline constexpr std::uint8_t kInterfaceDescriptorType = 0x04;
inline constexpr std::uint8_t kEndpointDescriptorType = 0x05;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// 18 bytes: USB 2.0, class defined per interface, 64-byte control pipe, one configuration.
std::vector<std::uint8_t> BuildDeviceDescriptor(const DeviceConfig& config);
// The whole configuration (wTotalLength bytes): configuration descriptor, then every interface
// descriptor of every alternate setting followed by its endpoint descriptors.
std::vector<std::uint8_t> BuildConfigurationDescriptor(const DeviceConfig& config);
// String descriptor 0: the supported languages (US English).
std::vector<std::uint8_t> BuildLanguageDescriptor();
// A string descriptor; text beyond what a descriptor holds (126 characters) is cut.
std::vector<std::uint8_t> BuildStringDescriptor(std::u16string_view text);

}  // namespace kv::emu
