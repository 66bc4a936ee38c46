// The automation tables (property sets) of the driver's filters. The property handlers supply
// them; a slot left null leaves that filter without property sets. Read at every device start.
#pragma once

#include "platform/ks/KsFilter.h"

struct FILTER_AUTOMATION_TABLES {
    const KSAUTOMATION_TABLE* VideoCapture;
    // The same sets with the custom property set published under its alternate GUID
    // (CustomCompanyOemEProperty).
    const KSAUTOMATION_TABLE* VideoCaptureAlternate;
    const KSAUTOMATION_TABLE* AudioCapture;
    const KSAUTOMATION_TABLE* AudioCaptureAlternate;
    const KSAUTOMATION_TABLE* Crossbar;
    const KSAUTOMATION_TABLE* Tuner;
    const KSAUTOMATION_TABLE* TvAudio;
    // The audio capture filter's volume and mute nodes, and the encoder filter.
    const KSAUTOMATION_TABLE* VolumeNode;
    const KSAUTOMATION_TABLE* MuteNode;
    const KSAUTOMATION_TABLE* Encoder;
};

extern FILTER_AUTOMATION_TABLES g_FilterAutomationTables;
