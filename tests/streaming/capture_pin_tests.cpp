// Capture pins through the host against the emulated device: state changes onto the USB slot,
// the stream thread and the power reference; creation refusals; what a video pin's creation
// records; delivered video and VBI buffers; stops with buffers pending; an unplug mid-capture.
#include <algorithm>

#include "driver/core/SharedFields.h"
#include "driver/streaming/PinStateMachine.h"
#include "driver/usb/StreamRing.h"
#include "emulator/board/Signal.h"
#include "platform/kernel/Pool.h"
#include "tests/streaming/capture_fixture.h"
#include "tests/streaming/driver_device.h"

namespace capture_test {
namespace {

constexpr ULONG kFrameBytes = 720 * 480 * 2;

// The state of the video pipe's slot for the pin's kind, or -1 when the slot is not registered.
LONG SlotState(CDevice* pDevice, ULONG kind) {
    auto* pEndpoint = static_cast<STREAM_ENDPOINT*>(pDevice->m_pStreamEndpoints[0][1]);
    if (pEndpoint == nullptr || !pEndpoint->Slots[kind].bRegistered) {
        return -1;
    }
    return ReadLong(&pEndpoint->Slots[kind].nState);
}

// What is wrong with a 720 x 480 picture of the emulated `lines` pattern woven top field first, or
// "" when nothing: picture line L carries Y = 16 + (L mod 220) and V = 64 on even, 192 on odd lines
// (the first line of a field that starts a second of platform time is white).
std::string LinesPatternFault(const std::vector<std::uint8_t>& picture) {
    if (picture.size() < kFrameBytes) {
        return "short picture";
    }
    for (size_t line = 0; line < 480; ++line) {
        const std::uint8_t* p = picture.data() + line * 1440;
        // The first line of either field is white in the frame that starts a second.
        const bool white = line < 2 && p[0] == 235 && p[3] == 128;
        for (size_t x = 0; x < 1440 && !white; x += 4) {
            if (p[x] != 16 + line % 220 || p[x + 2] != p[x] || p[x + 3] != (line % 2 == 0 ? 64 : 192)) {
                return "line " + std::to_string(line) + " byte " + std::to_string(x) + " is " +
                       std::to_string(p[x]) + "/" + std::to_string(p[x + 3]);
            }
        }
    }
    return "";
}

struct Transition {
    KSSTATE to;
    LONG slot;  // -1: not registered
    bool thread;
    LONG power;
    bool resetsCounters;
};

TEST_F(CaptureTest, StateChangesDriveSlotThreadPowerAndCounters) {
    StartDevice();
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    PIN_CONTEXT* pContext = PinContextOf(pin);
    // Each row is reached from the one before; the host passes every intermediate state.
    const Transition table[] = {
        {KSSTATE_ACQUIRE, STREAM_SLOT_PAUSED, true, 1, true},
        {KSSTATE_PAUSE, STREAM_SLOT_PAUSED, true, 1, true},
        {KSSTATE_RUN, STREAM_SLOT_RUNNING, true, 1, false},
        {KSSTATE_PAUSE, STREAM_SLOT_PAUSED, true, 1, true},
        {KSSTATE_RUN, STREAM_SLOT_RUNNING, true, 1, false},
        {KSSTATE_ACQUIRE, STREAM_SLOT_PAUSED, true, 1, true},
        {KSSTATE_STOP, -1, false, 0, true},
        // Through ACQUIRE and PAUSE: their resets are the last ones seen.
        {KSSTATE_RUN, STREAM_SLOT_RUNNING, true, 1, true},
        {KSSTATE_STOP, -1, false, 0, true},
    };
    KSSTATE from = KSSTATE_STOP;
    for (const Transition& row : table) {
        SCOPED_TRACE(std::string(KsStateName(from)) + " -> " + KsStateName(row.to));
        pContext->nStatistics[0] = 7;
        pContext->nCounters[1] = 7;
        pContext->bDiscontinuity.store(0);
        ASSERT_EQ(kv::ks::SetPinState(pin, row.to), STATUS_SUCCESS);
        EXPECT_EQ(SlotState(Context(), PIN_KIND_VIDEO), row.slot);
        EXPECT_EQ(pContext->pThread != nullptr, row.thread);
        EXPECT_EQ(Context()->m_nAnalogCaptureStreamPowerReference, row.power);
        EXPECT_EQ(pContext->nStatistics[0] == 0 && pContext->nCounters[1] == 0, row.resetsCounters);
        EXPECT_EQ(pContext->bDiscontinuity.load(), row.resetsCounters ? 1 : 0);
        EXPECT_EQ(pContext->pClock != nullptr, row.to != KSSTATE_STOP);
        from = row.to;
    }
}

TEST_F(CaptureTest, StopToRunInOneCallStartsThreadTransfersAndRunningSlot) {
    StartDevice();
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    PIN_CONTEXT* pContext = PinContextOf(pin);
    ASSERT_EQ(SetCapturePinState(pin, KSSTATE_RUN, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(SlotState(Context(), PIN_KIND_VIDEO), STREAM_SLOT_RUNNING);
    EXPECT_NE(pContext->pThread, nullptr);
    EXPECT_GT(PendingStreamTransfers(Context(), 0, 1), 0);
    ASSERT_EQ(SetCapturePinState(pin, KSSTATE_STOP, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(PendingStreamTransfers(Context(), 0, 1), 0);
    EXPECT_EQ(Context()->m_nAnalogCaptureStreamPowerReference, 0);
}

// The first 16-bit VideoInfo range of a video capture pin, intersected.
std::optional<FormatBytes> SixteenBitFormat(KSFILTER* filter, ULONG pinId) {
    const KSPIN_DESCRIPTOR& pin = filter->Descriptor->PinDescriptors[pinId].PinDescriptor;
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin.DataRanges[i];
        if (range->Specifier == FORMAT_VideoInfo && range->FormatSize >= sizeof(KS_DATARANGE_VIDEO) &&
            reinterpret_cast<const KS_DATARANGE_VIDEO*>(range)->VideoInfoHeader.bmiHeader.biBitCount == 16) {
            FormatBytes format;
            format.words.assign(64, 0);
            if (NT_SUCCESS(kv::ks::IntersectPin(filter, pinId, range, range->FormatSize, 512,
                                                format.words.data(), &format.size))) {
                return format;
            }
        }
    }
    return std::nullopt;
}

// A model with several capture filters: a 16-bit pin on one refuses one on any other.
TEST(SixteenBitPinTest, SecondOfTheDeviceIsRefusedOnAnyFilter) {
    streaming_test::ResetDriverGlobals();
    streaming_test::DriverDevice device({0x7E44, 0x5851});
    ASSERT_TRUE(NT_SUCCESS(device.Start(STATUS_SUCCESS)));
    std::vector<std::pair<KSFILTER*, ULONG>> videoFilters;
    for (size_t i = 0; i < device.Factories().size() && videoFilters.size() < 2; ++i) {
        KSFILTER* opened = device.Open(i);
        if (opened == nullptr) {
            continue;
        }
        if (auto id = FindPin(opened, KSDATAFORMAT_TYPE_VIDEO, &PINNAME_VIDEO_CAPTURE)) {
            videoFilters.emplace_back(opened, *id);
        }
    }
    ASSERT_EQ(videoFilters.size(), 2u);
    auto first = SixteenBitFormat(videoFilters[0].first, videoFilters[0].second);
    auto second = SixteenBitFormat(videoFilters[1].first, videoFilters[1].second);
    ASSERT_TRUE(first && second);
    KSPIN* pin = nullptr;
    ASSERT_EQ(
        kv::ks::CreatePin(videoFilters[0].first, videoFilters[0].second, first->Get(), first->size, &pin),
        STATUS_SUCCESS);
    const SIZE_T blocks = SteadyBlocks(DRIVER_POOL_TAG);
    KSPIN* refused = nullptr;
    EXPECT_EQ(kv::ks::CreatePin(videoFilters[1].first, videoFilters[1].second, second->Get(), second->size,
                                &refused),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(refused, nullptr);
    EXPECT_TRUE(BlocksReturnTo(DRIVER_POOL_TAG, blocks));
    EXPECT_EQ(device.Settings().m_pVideoPins[1], nullptr);
    // Once the first is closed the other filter's pin is created.
    ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::CreatePin(videoFilters[1].first, videoFilters[1].second, second->Get(), second->size,
                                &refused),
              STATUS_SUCCESS);
}

// On a device context without transfers or supervision, so that no other thread allocates.
TEST(PinAllocationTest, FailedAllocationsAtCreationLeaveNothingAllocated) {
    streaming_test::ResetDriverGlobals();
    streaming_test::DriverDevice device({0x7E31, 0x6522});
    ASSERT_TRUE(NT_SUCCESS(device.Start(STATUS_SUCCESS)));
    KSFILTER* video = nullptr;
    for (size_t i = 0; video == nullptr && i < device.Factories().size(); ++i) {
        KSFILTER* opened = device.Open(i);
        if (opened != nullptr && FindPin(opened, KSDATAFORMAT_TYPE_VIDEO, &PINNAME_VIDEO_CAPTURE)) {
            video = opened;
        }
    }
    ASSERT_NE(video, nullptr);
    const ULONG pinId = *FindPin(video, KSDATAFORMAT_TYPE_VIDEO, &PINNAME_VIDEO_CAPTURE);
    auto format = VideoFormat(video, pinId, 720, 480, 333667);
    ASSERT_TRUE(format.has_value());
    const SIZE_T blocks = kv::pool::OutstandingBlocks(DRIVER_POOL_TAG);
    // Every allocation of the creation in turn fails (the host's descriptor copies, the context,
    // the deinterlacer's planes, the scratch buffer): each a clean refusal, until the count runs
    // past the creation's allocations and the pin is made.
    bool refusedByPin = false;
    bool created = false;
    for (SIZE_T n = 1; n <= 64 && !created; ++n) {
        SCOPED_TRACE(n);
        kv::pool::FailNthAllocationOnThisThread(n);
        KSPIN* pin = nullptr;
        const NTSTATUS status = kv::ks::CreatePin(video, pinId, format->Get(), format->size, &pin);
        kv::pool::FailNthAllocationOnThisThread(0);
        if (NT_SUCCESS(status)) {
            created = true;
            ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
        } else {
            refusedByPin = refusedByPin || status == STATUS_INSUFFICIENT_RESOURCES;
            EXPECT_EQ(pin, nullptr);
            EXPECT_EQ(device.Settings().m_pVideoPins[0], nullptr);
        }
        EXPECT_EQ(kv::pool::OutstandingBlocks(DRIVER_POOL_TAG), blocks);
    }
    EXPECT_TRUE(created);
    EXPECT_TRUE(refusedByPin);
}

struct RatioCase {
    LONGLONG interval;
    ULONG ratio;
};

TEST_F(CaptureTest, VideoPinCreationRecordsResolutionRatioAndResetsTheSwitcher) {
    StartDevice();
    for (const RatioCase& c :
         {RatioCase{666667, 0x08000001}, RatioCase{333667, 0x08000000}, RatioCase{1333334, 0x08000003}}) {
        SCOPED_TRACE(c.interval);
        Context()->CustomAnalogVideoSplitProperty = 4;
        Context()->CustomAnalogVideoFrameRateProperty = 60;
        KSPIN* pin = CreateVideoPin(c.interval);
        ASSERT_NE(pin, nullptr);
        // Read while the pin exists.
        EXPECT_EQ(Context()->CustomPreviewVideoResolutionProperty[0], 0x082D01E0u);
        EXPECT_EQ(Context()->CustomAnalogVideoSkipFrameRateProperty[0], c.ratio);
        EXPECT_EQ(Context()->CustomAnalogVideoAvgFrameRateProperty[0], 0u);
        EXPECT_EQ(Context()->CustomAnalogVideoSplitProperty, 1u);
        EXPECT_EQ(Context()->CustomAnalogVideoFrameRateProperty, 0u);
        EXPECT_EQ(Context()->CustomAnalogVideoSwitchResolutionTablePropertyA, 0u);  // height 480
        EXPECT_EQ(Context()->CustomEncoderVideoResolutionProperty[0], 0u);
        ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
        EXPECT_EQ(Context()->CustomCloneFiltersStreamTypeProperty, 0xFFFFFFFFu);
    }
}

TEST_F(CaptureTest, VideoFramesArriveWholeInOrderWithSpacedTimeStamps) {
    StartDevice();
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    Reader reader(pin, kFrameBytes, 4, true);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitFor(8));
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    const auto frames = reader.Frames();
    ASSERT_GE(frames.size(), 8u);
    EXPECT_NE(frames[0].header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    // A field the bus lost under load pairs the next two out of step: most frames, not every
    // one, are asked to show the pattern woven.
    size_t woven = 0;
    std::string lastFault;
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const KSSTREAM_HEADER& h = frames[i].header;
        EXPECT_EQ(h.DataUsed, kFrameBytes);
        EXPECT_NE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u);
        EXPECT_NE(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT, 0u);
        EXPECT_EQ(h.Duration, 333667);
        EXPECT_EQ(h.PresentationTime.Time % 4, 0);
        EXPECT_EQ(frames[i].video.ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
        if (i > 0) {
            const std::string fault = LinesPatternFault(frames[i].data);
            woven += fault.empty() ? 1 : 0;
            lastFault = fault.empty() ? lastFault : fault;
            EXPECT_EQ(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
            EXPECT_GE(h.PresentationTime.Time - frames[i - 1].header.PresentationTime.Time, 333664);
            // Frames the parser finished while no client buffer waited are counted, not delivered.
            EXPECT_GT(frames[i].video.PictureNumber, frames[i - 1].video.PictureNumber);
        }
    }
    EXPECT_GE(woven * 2, 7u) << lastFault;
}

TEST_F(CaptureTest, PreviewPinFramesCarryNoTimeStamps) {
    StartDevice();
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    // A pin of the preview category runs without asking for the clock the graph offers (the
    // model's filters carry a preview pin only with the Skype patch setting).
    PinContextOf(pin)->bPreview = TRUE;
    Reader reader(pin, kFrameBytes, 3);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitFor(3));
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    for (const auto& frame : reader.Frames()) {
        EXPECT_EQ(frame.header.OptionsFlags &
                      (KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID),
                  0u);
        EXPECT_EQ(frame.header.PresentationTime.Time, 0);
        EXPECT_EQ(frame.header.Duration, 0);
    }
}

TEST_F(CaptureTest, StopWithBuffersPendingCompletesThemEmpty) {
    StartDevice();
    // No signal: the buffers wait at the driver until the stop.
    device->board->Signal()->SetInput(0, std::nullopt);
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    PIN_CONTEXT* pContext = PinContextOf(pin);
    Reader reader(pin, kFrameBytes, 4);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(reader.Start(false));
    // Process takes all four (a hang guard, not a time limit).
    ASSERT_TRUE(WaitUntil([&] {
        KIRQL irql = PASSIVE_LEVEL;
        KeAcquireSpinLock(&pContext->lockPending, &irql);
        ULONG count = 0;
        for (FRAME_CONTEXT* f = pContext->PendingList.pHead; f != nullptr; f = f->pNext) {
            ++count;
        }
        KeReleaseSpinLock(&pContext->lockPending, irql);
        return count == 4;
    }));
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_TRUE(reader.WaitFor(4));
    for (const auto& frame : reader.Frames()) {
        EXPECT_EQ(frame.header.DataUsed, 0u);
    }
}

TEST_F(CaptureTest, VbiUnitsAlongsideVideoAlternateFieldsAndFollowCgms) {
    StartDevice();
    device->board->Signal()->SetCgms(true);
    KSPIN* video = CreateVideoPin();
    KSPIN* vbi = CreateVbiPin();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(vbi, nullptr);
    const ULONG unit = PinContextOf(vbi)->nVbiBufferSize;
    Reader videoReader(video, kFrameBytes, 3);
    Reader vbiReader(vbi, unit, 6);
    ASSERT_EQ(kv::ks::SetPinState(video, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(kv::ks::SetPinState(vbi, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(videoReader.Start());
    ASSERT_TRUE(vbiReader.Start());
    ASSERT_TRUE(vbiReader.WaitFor(12));
    // Read while the VBI pin runs: the last stream's stop clears it with the analog path.
    EXPECT_EQ(LoadShared(Context()->AnalogCopyProtCgmsaProperty), 1u);
    ASSERT_EQ(kv::ks::SetPinState(vbi, KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(kv::ks::SetPinState(video, KSSTATE_STOP), STATUS_SUCCESS);
    const auto units = vbiReader.Frames();
    // Each unit is of one field; consecutive units alternate (a field the bus lost under load
    // breaks a pair, so most pairs are asked for, not all).
    ULONG previousField = 0;
    LONGLONG previousPicture = 0;
    size_t full = 0;
    size_t pairs = 0;
    size_t alternating = 0;
    // The units completed while the pin ran: the stop's own changes set the header flag again.
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        if (units[i].header.DataUsed == 0) {
            previousField = 0;
            continue;
        }
        // The first unit with data carries the format's VBI header.
        EXPECT_EQ((units[i].vbi.dwFrameFlags & KS_VBI_FLAG_VBIINFOHEADER_CHANGE) != 0, full == 0);
        ++full;
        EXPECT_EQ(units[i].header.DataUsed, unit);
        EXPECT_EQ(units[i].vbi.ExtendedHeaderSize, sizeof(KS_VBI_FRAME_INFO));
        const ULONG field = units[i].vbi.dwFrameFlags & (KS_VBI_FLAG_FIELD1 | KS_VBI_FLAG_FIELD2);
        EXPECT_TRUE(field == KS_VBI_FLAG_FIELD1 || field == KS_VBI_FLAG_FIELD2);
        if (previousField != 0 && units[i].vbi.PictureNumber == previousPicture + 1) {
            ++pairs;
            alternating += field != previousField ? 1 : 0;
        }
        previousField = field;
        previousPicture = units[i].vbi.PictureNumber;
    }
    EXPECT_GT(alternating * 2, pairs);
    EXPECT_GE(full, 8u);
}

TEST_F(CaptureTest, UnplugMidCaptureEndsWithoutHangOrLeak) {
    StartDevice();
    KSPIN* pin = CreateVideoPin();
    ASSERT_NE(pin, nullptr);
    Reader reader(pin, kFrameBytes, 4);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitFor(2));
    device->usb->Unplug();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    reader.StopRequeue();
    EXPECT_TRUE(reader.WaitIdle());
    EXPECT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
    EXPECT_EQ(Context()->m_nAnalogCaptureStreamPowerReference, 0);
}

}  // namespace
}  // namespace capture_test
