// Which filters a model exposes: the model profile table with its adjustments by variant bytes and
// settings, and the model families the filter rules test.
#pragma once

#include "driver/core/DeviceIdentity.h"

struct MODEL_PROFILE {
    UCHAR MultiInstance;     // 1: every capture filter gets its own descriptor copy and number
    UCHAR VideoFilterCount;  // video capture filters to create
    UCHAR Crossbar;          // 1: register the crossbar, tuner and TV audio filters
    UCHAR EncoderFilter;     // never set by any model
    UCHAR AudioFilterCount;  // audio capture filters to create

    friend bool operator==(const MODEL_PROFILE&, const MODEL_PROFILE&) = default;
};

// The profile table (a later matching row replaces the whole profile; no row: all zero), then the
// adjustments by descriptor variant and settings.
MODEL_PROFILE ComputeModelProfile(const CDevice* pDevice);

// The HD capture family (filter creation edits) and the HD audio family (audio range edits).
bool IsHdCaptureFamily(const DEVICE_IDENTITY& identity);
bool IsHdAudioFamily(const DEVICE_IDENTITY& identity);

// 7E31:6520-6526, 7E36:0411, 7E35:0195, 7E35:01D4, 7E34:0532, 7E38:5209: the USB 2.0 decoder models.
bool IsSdDecoderModel(ULONG model);
