// A read-only listing of every setting of a device context under its registry names, for tools
// that show the settings or change one by name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/core/DeviceSettings.h"

enum class SettingScheme {
    DeviceWide,  // one value under its full registry name (tuner values, audio lines included)
    TimingSlot,  // 10 values, slot A..J
    PerChannel,  // 16 values, channel A..P
    PerStream,   // 32 values, stream 0x41 + n
};

struct SettingView {
    // The full registry name of a single value ("DigitalTunerBandwidthPropertyA",
    // "AnalogAudioMuteProperty3"); the base name of an array ("AnalogVideoProcAmpHueProperty").
    std::string name;
    SettingScheme scheme;
    bool persistent;  // written by the save pass
    // One value, or one per slot, channel or stream. 32-bit values are unsigned (0xFFFFFFFF is
    // 4294967295), timing fields signed 16-bit, the output counters unsigned 64-bit.
    // CustomProcessorTechnologyProperty is the setting (the low 16 bits of the context's word).
    std::vector<long long> values;
};

// Visits every setting in load order, preceded by the values the start reads before the load.
void ForEachSetting(const CDeviceSettings& settings, const std::function<void(const SettingView&)>& visit);

// Whether the device reads a value of this exact registry name, e.g.
// "AnalogVideoProcAmpHuePropertyC" (channel 2). Plain-name mirrors written by the save are not
// read and do not count.
bool FindSettingName(const char* registryName);
