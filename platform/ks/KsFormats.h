// Media format layouts: the data-format header every format starts with, the data ranges pins
// offer, and the concrete formats negotiation produces. Sizes are those applications and the
// driver exchange, so each is checked at compile time.
#pragma once

#include <cstddef>

#include "platform/com/Geometry.h"
#include "platform/com/Guid.h"
#include "platform/kernel/NtTypes.h"

using REFERENCE_TIME = LONGLONG;  // 100 ns units
using BOOL = LONG;

// The common header of every format and range. It keeps the 8-byte alignment of the platform's
// declaration, so every layout that embeds it has the platform's size.
struct alignas(8) KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
static_assert(sizeof(KSDATAFORMAT) == 64);
static_assert(alignof(KSDATAFORMAT) == 8);

struct KS_BITMAPINFOHEADER {
    ULONG biSize;
    LONG biWidth;
    LONG biHeight;
    USHORT biPlanes;
    USHORT biBitCount;
    ULONG biCompression;
    ULONG biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    ULONG biClrUsed;
    ULONG biClrImportant;
};
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40);

inline constexpr ULONG KS_BI_RGB = 0;

struct KS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    ULONG dwBitRate;
    ULONG dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88);
static_assert(offsetof(KS_VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48);

struct KS_VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    ULONG dwBitRate;
    ULONG dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    ULONG dwInterlaceFlags;
    ULONG dwCopyProtectFlags;
    ULONG dwPictAspectRatioX;
    ULONG dwPictAspectRatioY;
    ULONG dwControlFlags;
    ULONG dwReserved2;
    KS_BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(KS_VIDEOINFOHEADER2) == 112);
static_assert(offsetof(KS_VIDEOINFOHEADER2, bmiHeader) == 72);

struct KS_MPEGVIDEOINFO2 {
    KS_VIDEOINFOHEADER2 hdr;
    ULONG dwStartTimeCode;
    ULONG cbSequenceHeader;
    ULONG dwProfile;
    ULONG dwLevel;
    ULONG dwFlags;
    ULONG bSequenceHeader[1];
};
static_assert(sizeof(KS_MPEGVIDEOINFO2) == 136);

// What a video range can do: the standards it serves, its cropping and output sizes and its
// frame-interval and bit-rate bounds.
struct KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    LONG CropGranularityX;
    LONG CropGranularityY;
    LONG CropAlignX;
    LONG CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    LONG OutputGranularityX;
    LONG OutputGranularityY;
    LONG StretchTapsX;
    LONG StretchTapsY;
    LONG ShrinkTapsX;
    LONG ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128);
static_assert(offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);

struct KS_DATARANGE_VIDEO {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296);
static_assert(offsetof(KS_DATARANGE_VIDEO, ConfigCaps) == 80);
static_assert(offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) == 208);

struct KS_DATARANGE_VIDEO2 {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER2 VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO2) == 320);

struct KS_DATARANGE_MPEG2_VIDEO {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_MPEGVIDEOINFO2 VideoInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_MPEG2_VIDEO) == 344);

struct KS_VBIINFOHEADER {
    ULONG StartLine;
    ULONG EndLine;
    ULONG SamplingFrequency;
    ULONG MinLineStartTime;
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;
    ULONG SamplesPerLine;
    ULONG StrideInBytes;
    ULONG BufferSize;
};
static_assert(sizeof(KS_VBIINFOHEADER) == 44);

struct KS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256);
static_assert(offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader) == 208);

struct KS_ANALOGVIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    ULONG dwActiveWidth;
    ULONG dwActiveHeight;
    REFERENCE_TIME AvgTimePerFrame;
};
static_assert(sizeof(KS_ANALOGVIDEOINFO) == 48);

struct KS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    KS_ANALOGVIDEOINFO AnalogVideoInfo;
};
static_assert(sizeof(KS_DATARANGE_ANALOGVIDEO) == 112);

struct KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);

// Concrete formats.

struct KS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER VideoInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152);

struct KS_DATAFORMAT_VIDEOINFOHEADER2 {
    KSDATAFORMAT DataFormat;
    KS_VIDEOINFOHEADER2 VideoInfoHeader2;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER2) == 176);

struct KS_DATAFORMAT_MPEG2VIDEO {
    KSDATAFORMAT DataFormat;
    KS_MPEGVIDEOINFO2 MpegVideoInfoHeader2;
};
static_assert(sizeof(KS_DATAFORMAT_MPEG2VIDEO) == 200);

struct KS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_DATAFORMAT_VBIINFOHEADER) == 112);

// The wave format travels byte-packed: 18 bytes, 82 with the header in front. The packed record
// is only ever placed at the start of an 8-byte aligned buffer, so its header stays aligned.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpacked-not-aligned"
#endif
#pragma pack(push, 1)
struct WAVEFORMATEX {
    USHORT wFormatTag;
    USHORT nChannels;
    ULONG nSamplesPerSec;
    ULONG nAvgBytesPerSec;
    USHORT nBlockAlign;
    USHORT wBitsPerSample;
    USHORT cbSize;
};
struct KSDATAFORMAT_WAVEFORMATEX {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
};
#pragma pack(pop)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 82);

inline constexpr USHORT WAVE_FORMAT_PCM = 1;

// Interlace flags of KS_VIDEOINFOHEADER2.
inline constexpr ULONG KS_INTERLACE_IsInterlaced = 0x00000001;
inline constexpr ULONG KS_INTERLACE_Field1First = 0x00000004;

// Analog video standards (ConfigCaps.VideoStandard and the decoder's standard setting).
inline constexpr ULONG KS_AnalogVideo_NTSC_M = 0x00000001;
inline constexpr ULONG KS_AnalogVideo_PAL_B = 0x00000010;
// Every 525-line standard: NTSC M/M-J/433, PAL-M and PAL-60.
inline constexpr ULONG KS_AnalogVideo_525_Lines = 0x00000A07;
// Every 625-line standard: the PAL and SECAM families.
inline constexpr ULONG KS_AnalogVideo_625_Lines = 0x001FF5F0;
