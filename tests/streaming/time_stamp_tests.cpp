// The completers' time stamps on a real video pin, with the clock readings given: spacing, drift,
// discontinuities and the split mode's sub-channel in the low bits.
#include <algorithm>
#include <vector>

#include "driver/streaming/FrameCompleters.h"
#include "platform/kernel/Pool.h"
#include "tests/streaming/capture_fixture.h"

namespace capture_test {
namespace {

class TimeStampTest : public CaptureTest {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        StartDevice();
        pin = CreateVideoPin();
        ASSERT_NE(pin, nullptr);
        pContext = PinContextOf(pin);
        ASSERT_EQ(KsPinGetReferenceClockInterface(pin, &pContext->pClock), STATUS_SUCCESS);
        header.assign(16, 0);
        client.assign(720 * 480 * 2, 0);
    }
    void TearDown() override {
        if (pContext != nullptr && pContext->pClock != nullptr) {
            pContext->pClock->Release();
            pContext->pClock = nullptr;
        }
        CaptureTest::TearDown();
    }

    // One completed frame at clock reading `now`; the stamped header.
    KSSTREAM_HEADER Complete(LONGLONG now, ULONG subChannel = 0, bool discard = false) {
        auto* h = reinterpret_cast<KSSTREAM_HEADER*>(header.data());
        *h = KSSTREAM_HEADER{};
        h->Size = 128;
        h->Data = client.data();
        h->FrameExtent = static_cast<ULONG>(client.size());
        auto* bounce = static_cast<UCHAR*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, pContext->nBufferSize, DRIVER_POOL_TAG));
        std::fill(bounce, bounce + pContext->nBufferSize, UCHAR{0});
        CompleteVideoFrame(pContext, {bounce, subChannel, 1, discard ? TRUE : FALSE, h}, now);
        return *h;
    }

    KSPIN* pin = nullptr;
    PIN_CONTEXT* pContext = nullptr;
    std::vector<LONGLONG> header;
    std::vector<UCHAR> client;
};

TEST_F(TimeStampTest, EarlyFramesAreSpacedOneDurationApartAndDriftGrows) {
    const KSSTREAM_HEADER first = Complete(10'000'000);
    EXPECT_NE(first.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    EXPECT_EQ(first.PresentationTime.Time, 10'000'000);
    EXPECT_EQ(pContext->nDrift, 0);
    // 10 ms later each time: every frame is pushed one frame duration past the one before.
    LONGLONG last = pContext->llLastTime;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const LONGLONG now = 10'000'000 + i * 100'000;
        const KSSTREAM_HEADER h = Complete(now);
        EXPECT_EQ(h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
        EXPECT_EQ(pContext->llLastTime - last, 333667);
        EXPECT_EQ(h.PresentationTime.Time, pContext->llLastTime & ~LONGLONG{3});
        last = pContext->llLastTime;
    }
    // Drift accumulates the distance of each pushed stamp from its clock reading.
    EXPECT_EQ(pContext->nDrift, (333667 - 100'000) + (2 * 333667 - 200'000) + (3 * 333667 - 300'000));
}

TEST_F(TimeStampTest, LateFrameTakesTheClockAndDiscardRestartsTheTimeBase) {
    Complete(10'000'000);
    Complete(10'100'000);  // pushed to 10'333'667
    const KSSTREAM_HEADER late = Complete(11'000'000);
    EXPECT_EQ(late.PresentationTime.Time, 11'000'000);
    EXPECT_EQ(pContext->nDrift, 0);
    const KSSTREAM_HEADER dropped = Complete(11'100'000, 0, true);
    EXPECT_EQ(dropped.DataUsed, 0u);
    // The frame after a discarded one starts a new time base at the clock reading.
    const KSSTREAM_HEADER next = Complete(11'200'000);
    EXPECT_NE(next.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    EXPECT_EQ(next.PresentationTime.Time, 11'200'000);
}

TEST_F(TimeStampTest, SplitModeCarriesTheSubChannelInTheLowBits) {
    Context()->CustomAnalogVideoSplitProperty = 4;
    for (LONGLONG now : {10'000'001LL, 10'100'003LL, 10'900'002LL, 11'000'000LL}) {
        SCOPED_TRACE(now);
        EXPECT_EQ(Complete(now, 2).PresentationTime.Time % 4, 2);
    }
    Context()->CustomAnalogVideoSplitProperty = 1;
    EXPECT_EQ(Complete(12'000'003, 2).PresentationTime.Time % 4, 0);
}

}  // namespace
}  // namespace capture_test
