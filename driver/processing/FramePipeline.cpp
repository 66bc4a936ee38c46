// The per-frame steps: fields to the requested picture, then deinterlace and mirror.
#include "driver/processing/FramePipeline.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "driver/core/Device.h"
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PipelineSteps.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsFormats.h"

namespace {

// Bit of header byte 0: the buffer's (last) field is the second one.
inline constexpr UCHAR FIELD_PARITY_BIT = 0x40;
// Frame intervals above this are frame rates even where a buffer holds one field's size.
inline constexpr LONGLONG FIELD_RATE_LIMIT = 200000;

bool OneOf(ULONG value, std::initializer_list<ULONG> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Native sizes that hold both fields (256 to 720 wide at 480 or 576 lines) and one field (160 to
// 720 wide at 240 or 288 lines).
bool IsFrameSize(ULONG n) {
    return OneOf(n, {245760, 294912, 614400, 675840, 691200, 737280, 811008, 829440});
}
bool IsFieldSize(ULONG n) {
    return OneOf(n, {76800,  84480,  86400,  92160,  101376, 103680, 122880, 147456, 153600, 168960,
                     172800, 184320, 202752, 207360, 307200, 337920, 345600, 368640, 405504, 414720});
}
// Output sizes woven from the newest field of each parity (or, 160 to 180 wide, downscaled).
bool IsFieldPairOutput(ULONG n) {
    return OneOf(n,
                 {38400, 42240, 43200, 46080, 50688, 51840, 614400, 675840, 691200, 737280, 811008, 829440});
}
bool IsSingleFieldOutput(ULONG n) {
    return OneOf(n, {122880, 147456, 153600, 168960, 172800, 184320, 202752, 207360, 307200, 337920, 345600,
                     368640, 405504, 414720});
}
bool IsWide(ULONG w) {
    return OneOf(w, {640, 704, 720});
}
bool IsSmall(ULONG w) {
    return OneOf(w, {160, 176, 180});
}

ULONG Load(const ULONG& field) {
    return std::atomic_ref<ULONG>(const_cast<ULONG&>(field)).load(std::memory_order_relaxed);
}

void FreeBuffer(UCHAR* buffer) {
    if (buffer != nullptr) {
        ExFreePool(buffer);
    }
}

// What one frame is processed with: the settings read once, the native layout it implies.
struct FRAME_PLAN {
    ULONG nFrameSize;  // N
    ULONG nNativeWidth;
    ULONG nNativeHeight;
    ULONG nLineLength;  // bytes of a native line
    bool bResize;       // a patch setting or a scaled geometry: fields are scaled to the output
    bool bFlexible;
    bool bDeinterlace;
    ULONG nDeinterlaceMode;
    // Streams past the cache when no later step reads the picture again.
    CopyLinesFn pfnCopy;
};

bool GeometryUsable(const VIDEO_PIN_GEOMETRY& g) {
    return g.nNativeWidth != 0 && g.nNativeHeight != 0 &&
           ULONGLONG{g.nNativeWidth} * g.nNativeHeight * 2 == g.nNativeFrameSize && g.nOutputWidth != 0 &&
           g.nOutputHeight != 0 && g.nOutputStride >= g.nOutputWidth &&
           ULONGLONG{g.nOutputStride} * 2 * g.nOutputHeight <= 0x7FFFFFFF;
}

// Both fields woven: `even` onto lines 0, 2, ... and `odd` onto 1, 3, ...
void Weave(const UCHAR* even, const UCHAR* odd, ULONG fieldLines, ULONG lineLength, const YUY2_PICTURE& out,
           CopyLinesFn copy) {
    const ULONG bytes = std::min(lineLength, out.nWidth * 2);
    copy(even, lineLength, out.pData, out.nPitch * 2, std::min(fieldLines, (out.nHeight + 1) / 2), bytes);
    copy(odd, lineLength, out.pData + out.nPitch, out.nPitch * 2, std::min(fieldLines, out.nHeight / 2),
         bytes);
    if (out.nHeight == 576) {
        // The last line of a 576-line picture carries no picture in either field.
        FillBlank(out.pData + ULONGLONG{1150} * out.nWidth, 2 * out.nWidth);
    }
}

void CopyFirstLines(CopyLinesFn copy, const UCHAR* field, ULONG fieldLines, ULONG lineLength, ULONG bytes,
                    const YUY2_PICTURE& out) {
    copy(field, lineLength, out.pData, out.nPitch, std::min(fieldLines, out.nHeight),
         std::min({bytes, lineLength, out.nWidth * 2}));
}

// Field class at field rate; returns false when the frame is finished without the later steps.
bool ProcessFieldBuffer(VIDEO_PIPELINE* pipe, const FRAME_PLAN& plan, UCHAR* buffer, ULONG parity,
                        const YUY2_PICTURE& out, ULONG frameExtent) {
    const VIDEO_PIN_GEOMETRY& g = pipe->Geometry;
    const UCHAR* data = buffer + VIDEO_BUFFER_HEADER;
    if (IsFieldPairOutput(g.nOutputFrameSize)) {
        UCHAR** slot = pipe->pRetainedField[parity];
        FreeBuffer(slot[0]);
        slot[0] = slot[1];
        slot[1] = buffer;
        if (pipe->pRetainedField[0][0] == nullptr || pipe->pRetainedField[1][0] == nullptr) {
            // Not yet two fields of each parity.
            FillBlank(out.pData, frameExtent);
            return false;
        }
        if (IsWide(g.nOutputWidth)) {
            Weave(pipe->pRetainedField[0][1] + VIDEO_BUFFER_HEADER,
                  pipe->pRetainedField[1][1] + VIDEO_BUFFER_HEADER, plan.nNativeHeight, plan.nLineLength, out,
                  plan.pfnCopy);
        } else if (IsSmall(g.nOutputWidth)) {
            DownscaleSmall(data, plan.nNativeHeight, plan.nLineLength, plan.nFrameSize, out);
        }
        return true;
    }
    if (IsSingleFieldOutput(g.nOutputFrameSize)) {
        CopyFirstLines(StreamLines, data, plan.nNativeHeight, plan.nLineLength, out.nWidth * 2, out);
        FreeBuffer(buffer);
        return false;
    }
    FreeBuffer(buffer);
    return true;
}

void ProcessFrameBuffer(VIDEO_PIPELINE* pipe, const FRAME_PLAN& plan, UCHAR* buffer, ULONG parity,
                        const YUY2_PICTURE& out, ULONG frameExtent) {
    const UCHAR* f1 = buffer + VIDEO_BUFFER_HEADER;
    const UCHAR* f2 = f1 + plan.nFrameSize / 2;
    const ULONG fieldLines = plan.nNativeHeight / 2;
    const ULONG lineLength = plan.nLineLength;
    const bool first = pipe->pRetainedFrame == nullptr;
    if (plan.bResize) {
        const MediaSize src{static_cast<LONG>(plan.nNativeWidth), static_cast<LONG>(fieldLines)};
        const MediaSize dst{static_cast<LONG>(out.nWidth), static_cast<LONG>(out.nHeight / 2)};
        const double xFactor = static_cast<double>(out.nWidth) / plan.nNativeWidth;
        const double yFactor = static_cast<double>(out.nHeight / 2) / std::max<ULONG>(fieldLines, 1);
        const MediaRect roi{0, 0, src.width, src.height};
        const LONG step = static_cast<LONG>(out.nPitch * 2);
        ResizeYuy2Linear(parity == 1 ? f1 : f2, src, static_cast<LONG>(lineLength), roi, out.pData, step, dst,
                         xFactor, yFactor, MediaInterLinear);
        ResizeYuy2Linear(parity == 1 ? f2 : f1, src, static_cast<LONG>(lineLength), roi,
                         out.pData + out.nPitch, step, dst, xFactor, yFactor, MediaInterLinear);
    } else if (IsWide(out.nWidth)) {
        if (out.nHeight == 240 || out.nHeight == 288) {
            CopyFirstLines(plan.pfnCopy, f1, fieldLines, lineLength, out.nWidth * 2, out);
        } else if (out.nHeight == 480 || out.nHeight == 576) {
            Weave(parity == 1 ? f1 : f2, parity == 1 ? f2 : f1, fieldLines, lineLength, out, plan.pfnCopy);
        }
    } else if (OneOf(out.nWidth, {320, 352, 360})) {
        CopyFirstLines(plan.pfnCopy, f1, fieldLines, lineLength, out.nWidth * 2, out);
    } else if (out.nWidth == 256) {
        CopyFirstLines(plan.pfnCopy, f1, fieldLines, lineLength, 512, out);
    } else if (IsSmall(out.nWidth)) {
        DownscaleSmall(f1, fieldLines, lineLength, plan.nFrameSize / 2, out);
    }
    FreeBuffer(pipe->pRetainedFrame);
    pipe->pRetainedFrame = buffer;
    if (first) {
        // The first frame after the pin's creation is black.
        FillBlank(out.pData, frameExtent);
    }
}

}  // namespace

NTSTATUS ProcessVideoFrame(CDevice* pDevice, VIDEO_FRAME_JOB* pJob) {
    if (pDevice == nullptr || pJob == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR* buffer = pJob->pBuffer;
    VIDEO_PIPELINE* pipe = pJob->pPipeline;
    if (buffer == nullptr || pipe == nullptr || pJob->pClientData == nullptr ||
        !GeometryUsable(pipe->Geometry)) {
        FreeBuffer(buffer);
        return STATUS_INVALID_PARAMETER;
    }
    const VIDEO_PIN_GEOMETRY& g = pipe->Geometry;
    const YUY2_PICTURE out{pJob->pClientData, g.nOutputWidth, g.nOutputHeight, g.nOutputStride * 2};
    const ULONG standard = Load(pDevice->AnalogVideoDecoderStandardProperty) & SETTING_VALUE_MASK;
    FRAME_PLAN plan{};
    plan.bFlexible = Load(pDevice->CustomAnalogVideoFlexibleResolutionPatchProperty) != 0;
    plan.bResize = plan.bFlexible || Load(pDevice->CustomInstancesPossibleProperty) != 0 || g.bScaled;
    plan.nFrameSize = g.nNativeFrameSize;
    plan.nNativeWidth = g.nNativeWidth;
    plan.nNativeHeight = g.nNativeHeight;
    if (plan.bFlexible) {
        // The device then sends full 720-wide frames of the standard's line count.
        plan.nNativeWidth = 720;
        plan.nNativeHeight = (standard & KS_AnalogVideo_525_Lines) != 0 ? 480 : 576;
        plan.nFrameSize = plan.nNativeWidth * plan.nNativeHeight * 2;
    }
    plan.nLineLength = plan.nNativeWidth * 2;
    plan.nDeinterlaceMode = Load(pDevice->CustomAnalogVideoDeinterlaceTypeProperty[0]) & SETTING_VALUE_MASK;
    plan.bDeinterlace =
        plan.nDeinterlaceMode != 1 && (out.nHeight == 480 || out.nHeight == 576 || plan.bResize);
    const bool mirror = Load(pDevice->CustomAnalogVideoHorizontalMirrorProperty[0]) != 0 ||
                        Load(pDevice->CustomAnalogVideoVerticalMirrorProperty[0]) != 0;
    plan.pfnCopy = plan.bDeinterlace || mirror ? CopyLines : StreamLines;
    if (pJob->nBufferSize < VIDEO_BUFFER_HEADER ||
        pJob->nBufferSize - VIDEO_BUFFER_HEADER < std::max(plan.nFrameSize, g.nNativeFrameSize) ||
        ULONGLONG{out.nPitch} * out.nHeight > pJob->nFrameExtent) {
        FreeBuffer(buffer);
        return STATUS_BUFFER_TOO_SMALL;
    }

    UCHAR* data = buffer + VIDEO_BUFFER_HEADER;
    ULONG parity = (buffer[0] & FIELD_PARITY_BIT) != 0 ? 1 : 0;
    const bool lines625 = (standard & KS_AnalogVideo_625_Lines) != 0;
    // At 720 with VBI lines the window starts earlier and the device's parity is the other one.
    const bool vbiWindow =
        plan.nNativeWidth == 720 &&
        std::atomic_ref<BOOLEAN>(pDevice->m_bVbiStreamOpen).load(std::memory_order_relaxed) != 0;
    if (lines625 && vbiWindow) {
        parity ^= 1;
    } else if (lines625) {
        // The first line of the first field of a 625-line picture is a half line.
        if (plan.nNativeHeight > 288) {
            FillBlank(parity == 1 ? data : data + plan.nFrameSize / 2, plan.nLineLength);
        } else if (parity == 0) {
            FillBlank(data, plan.nLineLength);
        }
    }

    bool later = true;
    const bool frameClass = plan.bFlexible || IsFrameSize(plan.nFrameSize);
    if (!frameClass && IsFieldSize(plan.nFrameSize) && g.llAvgTimePerFrame <= FIELD_RATE_LIMIT) {
        later = ProcessFieldBuffer(pipe, plan, buffer, parity, out, pJob->nFrameExtent);
    } else if (frameClass || IsFieldSize(plan.nFrameSize)) {
        ProcessFrameBuffer(pipe, plan, buffer, parity, out, pJob->nFrameExtent);
    } else {
        FreeBuffer(buffer);
    }
    if (!later) {
        return STATUS_SUCCESS;
    }
    if (plan.bDeinterlace) {
        DeinterlacePicture(pDevice, plan.nDeinterlaceMode, out);
    }
    MirrorPicture(pDevice, out);
    return STATUS_SUCCESS;
}

void ReleaseVideoPipeline(VIDEO_PIPELINE* pPipeline) {
    if (pPipeline == nullptr) {
        return;
    }
    for (auto& parity : pPipeline->pRetainedField) {
        for (UCHAR*& field : parity) {
            FreeBuffer(field);
            field = nullptr;
        }
    }
    FreeBuffer(pPipeline->pRetainedFrame);
    pPipeline->pRetainedFrame = nullptr;
}
