// The software deinterlacer's per-channel buffers and the per-frame step over channel 0's: the
// picture goes into the history ring as planes, the mode's filter runs per plane and the result is
// woven back into the client's YUY2 picture.
#include <algorithm>
#include <iterator>
#include <new>

#include "driver/core/Device.h"
#include "driver/processing/FramePipeline.h"
#include "driver/processing/MediaPrimitives.h"
#include "driver/processing/PipelineSteps.h"
#include "platform/kernel/Pool.h"

inline constexpr ULONG kRingSlots = 4;
inline constexpr ULONG kPlanes = 3;

struct CHANNEL_DEINTERLACER {
    ULONG nWidth = 0;
    ULONG nHeight = 0;
    ULONG nChromaWidth = 0;
    UCHAR* pRing[kRingSlots][kPlanes] = {};
    LONG nRingStep[kPlanes] = {};
    BOOLEAN bValid[kRingSlots][kPlanes] = {};
    ULONG nRingIndex = 0;
    UCHAR* pOutput[kPlanes] = {};
    LONG nOutputStep[kPlanes] = {};
    BlendDeinterlacerState* pBlend[kPlanes] = {};
    // Field interpolation's copies of the first-field lines it has overwritten.
    UCHAR* pSavedLines = nullptr;
    LONG nSavedStep = 0;
    // Its source lines and weight per output line, worked out once.
    kv::processing::AxisPoint* pFieldPoints = nullptr;
};

namespace {

inline constexpr ULONG kMedianThreshold = 12;

void Destroy(CHANNEL_DEINTERLACER* p) {
    if (p == nullptr) {
        return;
    }
    for (ULONG plane = 0; plane < kPlanes; ++plane) {
        for (ULONG slot = 0; slot < kRingSlots; ++slot) {
            FreePlane(p->pRing[slot][plane]);
        }
        FreePlane(p->pOutput[plane]);
        FreeBlendDeinterlacer(p->pBlend[plane]);
    }
    FreePlane(p->pSavedLines);
    if (p->pFieldPoints != nullptr) {
        ExFreePool(p->pFieldPoints);
    }
    p->~CHANNEL_DEINTERLACER();
    ExFreePool(p);
}

CHANNEL_DEINTERLACER* Build(const CDevice* pDevice, ULONG width, ULONG height, ULONG bitCount) {
    if (width < 2 || height < 2 || width > 0x4000 || height > 0x4000) {
        return nullptr;
    }
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CHANNEL_DEINTERLACER), DRIVER_POOL_TAG);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* p = new (memory) CHANNEL_DEINTERLACER();
    p->nWidth = width;
    p->nHeight = height;
    p->nChromaWidth = bitCount == 12 || bitCount == 16 ? width / 2 : width;
    const ULONG planeWidth[kPlanes] = {width, p->nChromaWidth, p->nChromaWidth};
    // Multi-picture layouts put up to four pictures into one output.
    const ULONG scale =
        pDevice->CustomAnalogVideoMultiSyncChannels1 > 1 || pDevice->CustomAnalogVideoMultiSyncChannels2 > 1
            ? 2
            : 1;
    bool ok = true;
    for (ULONG plane = 0; plane < kPlanes && ok; ++plane) {
        const auto w = static_cast<LONG>(planeWidth[plane]);
        const auto h = static_cast<LONG>(height);
        for (ULONG slot = 0; slot < kRingSlots; ++slot) {
            p->pRing[slot][plane] = AllocPlane(w, h, &p->nRingStep[plane]);
            ok = ok && p->pRing[slot][plane] != nullptr;
        }
        p->pOutput[plane] =
            AllocPlane(w * static_cast<LONG>(scale), h * static_cast<LONG>(scale), &p->nOutputStep[plane]);
        ok = ok && p->pOutput[plane] != nullptr;
        // A plane too small for the blend filter only goes without it.
        CreateBlendDeinterlacer(MediaSize{w, h}, 5, 9, 0.7, 0.3, &p->pBlend[plane]);
    }
    p->pSavedLines = AllocPlane(static_cast<LONG>(2 * width), kSavedFieldLines, &p->nSavedStep);
    const ULONG fieldLines = height / 2;
    p->pFieldPoints = static_cast<kv::processing::AxisPoint*>(ExAllocatePoolWithTag(
        NonPagedPool, sizeof(kv::processing::AxisPoint) * 2 * fieldLines, DRIVER_POOL_TAG));
    if (p->pFieldPoints != nullptr) {
        for (ULONG k = 0; k < 2 * fieldLines; ++k) {
            p->pFieldPoints[k] = kv::processing::LinearAxisPoint(
                static_cast<LONG>(k), static_cast<LONG>(fieldLines), static_cast<LONG>(2 * fieldLines));
        }
    }
    if (!ok || p->pSavedLines == nullptr || p->pFieldPoints == nullptr) {
        Destroy(p);
        return nullptr;
    }
    return p;
}

// Slot `back` frames before slot k; a slot without a picture of this run stands in for by the next
// newer one.
ULONG ResolveSlot(const CHANNEL_DEINTERLACER& d, ULONG k, ULONG back, ULONG plane) {
    ULONG chosen = k;
    for (ULONG b = 1; b <= back; ++b) {
        const ULONG slot = (k + kRingSlots - b) % kRingSlots;
        if (!d.bValid[slot][plane]) {
            break;
        }
        chosen = slot;
    }
    return chosen;
}

// False when the filter refused the plane: its output plane then holds nothing of this frame.
bool RunPlane(CHANNEL_DEINTERLACER& d, ULONG mode, ULONG k, ULONG plane, MediaSize size) {
    const LONG step = d.nRingStep[plane];
    UCHAR* out = d.pOutput[plane];
    const LONG outStep = d.nOutputStep[plane];
    // An invalid slot takes the next newer one: with the ring reset, the oldest sources repeat.
    const ULONG s1 = ResolveSlot(d, k, 1, plane);
    const ULONG s2 = ResolveSlot(d, k, 2, plane);
    if (mode == 2) {
        const ULONG s3 = ResolveSlot(d, k, 3, plane);
        const UCHAR* const src[4] = {d.pRing[s3][plane], d.pRing[s2][plane], d.pRing[s1][plane],
                                     d.pRing[k][plane]};
        return DeinterlaceMedianThreshold(src, step, out, outStep, size, kMedianThreshold, TRUE, TRUE, TRUE,
                                          FALSE) == MediaOk;
    }
    if (d.pBlend[plane] == nullptr) {
        return false;
    }
    const UCHAR* const src[3] = {d.pRing[s2][plane], d.pRing[s1][plane], d.pRing[k][plane]};
    return DeinterlaceBlend(src, step, out, outStep, size, TRUE, TRUE, TRUE, d.pBlend[plane]) == MediaOk;
}

// The median or blend filter per plane, then the planes woven back into the picture.
void FilterPlanes(CHANNEL_DEINTERLACER& d, ULONG mode, ULONG k, const YUY2_PICTURE& picture) {
    const LONG chromaWidth = static_cast<LONG>(d.nChromaWidth);
    const LONG height = static_cast<LONG>(d.nHeight);
    const MediaSize planeSize[kPlanes] = {
        {static_cast<LONG>(d.nWidth), height}, {chromaWidth, height}, {chromaWidth, height}};
    bool filtered = true;
    for (ULONG plane = 0; plane < kPlanes; ++plane) {
        filtered = RunPlane(d, mode, k, plane, planeSize[plane]) && filtered;
    }
    // A refused filter leaves the picture as the field processing made it.
    if (filtered) {
        const UCHAR* const out[3] = {d.pOutput[0], d.pOutput[1], d.pOutput[2]};
        MergePlanesToYuy2(out, d.nOutputStep, picture);
    }
}

}  // namespace

NTSTATUS CreateChannelDeinterlacer(CDevice* pDevice, ULONG channel, ULONG width, ULONG height,
                                   ULONG bitCount) {
    if (pDevice == nullptr || channel >= SETTING_CHANNELS) {
        return STATUS_INVALID_PARAMETER;
    }
    CHANNEL_DEINTERLACER* created = Build(pDevice, width, height, bitCount);
    ExAcquireFastMutex(&pDevice->m_mtxDeinterlacer);
    CHANNEL_DEINTERLACER* old = pDevice->m_pDeinterlacer[channel];
    pDevice->m_pDeinterlacer[channel] = created;
    ExReleaseFastMutex(&pDevice->m_mtxDeinterlacer);
    Destroy(old);
    return created != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void FreeChannelDeinterlacer(CDevice* pDevice, ULONG channel) {
    if (pDevice == nullptr || channel >= SETTING_CHANNELS) {
        return;
    }
    ExAcquireFastMutex(&pDevice->m_mtxDeinterlacer);
    CHANNEL_DEINTERLACER* old = pDevice->m_pDeinterlacer[channel];
    pDevice->m_pDeinterlacer[channel] = nullptr;
    ExReleaseFastMutex(&pDevice->m_mtxDeinterlacer);
    Destroy(old);
}

void FreeAllChannelDeinterlacers(CDevice* pDevice) {
    for (ULONG channel = 0; channel < SETTING_CHANNELS; ++channel) {
        FreeChannelDeinterlacer(pDevice, channel);
    }
}

void InvalidateDeinterlaceHistory(CDevice* pDevice, ULONG channel) {
    if (pDevice == nullptr || channel >= SETTING_CHANNELS) {
        return;
    }
    ExAcquireFastMutex(&pDevice->m_mtxDeinterlacer);
    if (CHANNEL_DEINTERLACER* d = pDevice->m_pDeinterlacer[channel]; d != nullptr) {
        for (auto& slot : d->bValid) {
            std::fill(std::begin(slot), std::end(slot), FALSE);
        }
    }
    ExReleaseFastMutex(&pDevice->m_mtxDeinterlacer);
}

void DeinterlacePicture(CDevice* pDevice, ULONG mode, const YUY2_PICTURE& picture) {
    ExAcquireFastMutex(&pDevice->m_mtxDeinterlacer);
    CHANNEL_DEINTERLACER* d = pDevice->m_pDeinterlacer[0];
    // The planes hold YUY2 of one size: another size (or format) has nothing to work on.
    if (d != nullptr && d->nWidth == picture.nWidth && d->nHeight == picture.nHeight &&
        d->nChromaWidth * 2 == d->nWidth) {
        const ULONG k = d->nRingIndex;
        UCHAR* const slot[3] = {d->pRing[k][0], d->pRing[k][1], d->pRing[k][2]};
        const MediaSize size{static_cast<LONG>(d->nWidth), static_cast<LONG>(d->nHeight)};
        if (SplitYuy2ToPlanes(picture.pData, static_cast<LONG>(picture.nPitch), slot, d->nRingStep, size) ==
            MediaOk) {
            std::fill(std::begin(d->bValid[k]), std::end(d->bValid[k]), TRUE);
            d->nRingIndex = (k + 1) % kRingSlots;
            if (mode == 0) {
                // The first field stretched to the full height: the same vertical interpolation
                // for every plane, so it runs on the picture itself.
                InterpolateFirstField(picture, d->pSavedLines, static_cast<ULONG>(d->nSavedStep),
                                      d->pFieldPoints);
            } else {
                FilterPlanes(*d, mode, k, picture);
            }
        }
    }
    ExReleaseFastMutex(&pDevice->m_mtxDeinterlacer);
}
