// The audio capture pin through the host against the emulated device: creation and its refusals,
// the frame size per model and with the DirectSound patch, time stamps ahead of the clock, no
// stamps without a clock, the counters each state change resets, the drift trim as a rule table
// and at work on a running pin, and the buffers a stop gives back.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "driver/streaming/AudioCompleter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "tests/streaming/capture_fixture.h"

namespace capture_test {
namespace {

constexpr ULONG k525 = KS_AnalogVideo_NTSC_M;
constexpr ULONG k625 = KS_AnalogVideo_PAL_B;

// --- The trim rule -----------------------------------------------------------------------------

struct TrimCase {
    const char* name;
    ULONGLONG fields;
    LONGLONG overExpected;  // bytes delivered beyond the expected count at these fields
    ULONG standard;
    ULONG dataUsed;
    AudioTrimAction action;
};

ULONGLONG Expected(ULONGLONG fields, ULONG standard) {
    if ((standard & KS_AnalogVideo_625_Lines) != 0) {
        return fields * 38400 / 10;
    }
    return (standard & KS_AnalogVideo_525_Lines) != 0 ? fields * 32032 / 10 : 0;
}

class AudioTrimRule : public ::testing::TestWithParam<TrimCase> {};

TEST_P(AudioTrimRule, FieldsAndBytesGiveTheAction) {
    const TrimCase& c = GetParam();
    const ULONGLONG delivered = Expected(c.fields, c.standard) + c.overExpected;
    const AUDIO_TRIM_DECISION decision = DecideAudioTrim(c.fields, delivered, c.standard, 9600, c.dataUsed);
    EXPECT_EQ(decision.action, c.action);
    if (c.action != AudioTrimAction::Keep) {
        EXPECT_EQ(decision.excess, c.overExpected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioTrimRule,
    ::testing::Values(
        // Before three minutes of fields, and between check points, nothing is looked at.
        TrimCase{"AtTheFirstCheckFieldNotYet", 10800, 50000, k525, 9600, AudioTrimAction::Keep},
        TrimCase{"NotATenthField", 10811, 50000, k525, 9600, AudioTrimAction::Keep},
        TrimCase{"OnTime", 10810, 0, k525, 9600, AudioTrimAction::Keep},
        TrimCase{"Behind", 10810, -5000, k525, 9600, AudioTrimAction::Keep},
        TrimCase{"OneByteAhead", 10810, 1, k525, 9600, AudioTrimAction::Shorten},
        TrimCase{"TwoFramesAhead", 10810, 19200, k525, 9600, AudioTrimAction::Shorten},
        TrimCase{"PastTwoFrames", 10810, 19201, k525, 9600, AudioTrimAction::Drop},
        TrimCase{"Pal", 20000, 16, k625, 9600, AudioTrimAction::Shorten},
        TrimCase{"PalPastTwoFrames", 20000, 19201, k625, 9600, AudioTrimAction::Drop},
        // Both line classes named: the 625-line count applies.
        TrimCase{"BothClassesCountAs625", 10820, 100, k525 | k625, 9600, AudioTrimAction::Shorten},
        // A buffer of 16 bytes or less is not shortened.
        TrimCase{"TooShortToShorten", 10810, 100, k525, 16, AudioTrimAction::Keep},
        TrimCase{"JustLongEnough", 10810, 100, k525, 17, AudioTrimAction::Shorten},
        // No known field rate: nothing to measure against, nothing trimmed.
        TrimCase{"NoStandard", 10810, 1000000, 0, 9600, AudioTrimAction::Keep}),
    [](const ::testing::TestParamInfo<TrimCase>& row) { return std::string(row.param.name); });

// --- The pin on the emulated device ----------------------------------------------------------

// The filter's audio pin with its own range, intersected (48 kHz stereo 16-bit).
std::optional<FormatBytes> AudioFormat(KSFILTER* filter, ULONG pinId) {
    const KSDATARANGE* range = filter->Descriptor->PinDescriptors[pinId].PinDescriptor.DataRanges[0];
    FormatBytes format;
    format.words.assign(64, 0);
    if (!NT_SUCCESS(kv::ks::IntersectPin(filter, pinId, range, range->FormatSize, 512, format.words.data(),
                                         &format.size))) {
        return std::nullopt;
    }
    return format;
}

class AudioPinTest : public CaptureTest {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        m_previousSink = kv::dbg::SetSink([this](const std::string& line) {
            std::lock_guard lock(m_logLock);
            m_log.push_back(line);
        });
    }
    void TearDown() override {
        kv::dbg::SetSink(std::move(m_previousSink));
        CaptureTest::TearDown();
    }

    KSPIN* CreateAudioPin(bool clock = true, NTSTATUS expected = STATUS_SUCCESS) {
        const auto pinId = FindPin(filter, KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_TRUE(pinId.has_value());
        auto format = pinId ? AudioFormat(filter, *pinId) : std::nullopt;
        EXPECT_TRUE(format.has_value());
        if (!format) {
            return nullptr;
        }
        KSPIN* pin = nullptr;
        EXPECT_EQ(kv::ks::CreatePin(filter, *pinId, format->Get(), format->size, &pin), expected);
        if (pin != nullptr) {
            kv::ks::SetPinClock(pin, clock);
        }
        return pin;
    }

    std::vector<std::string> Log() {
        std::lock_guard lock(m_logLock);
        return m_log;
    }
    bool Logged(const std::string& line) {
        const auto log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

  private:
    kv::dbg::Sink m_previousSink;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

// 50 ms buffers of client memory: the longest frame any model delivers at 48 kHz stereo 16-bit.
constexpr ULONG kClientBytes = 9600;

struct FrameCase {
    const char* name;
    USHORT productId;
    ULONG directSoundPatch;
    ULONG frameBytes;
    LONGLONG duration;
};

class AudioFrames : public AudioPinTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(AudioFrames, SizeAndDurationFollowTheModelAndThePatch) {
    const FrameCase& c = GetParam();
    StartDevice(Model(0x7E31, c.productId));
    Context()->CustomAnalogAudioDirectSoundPatchProperty = c.directSoundPatch;
    KSPIN* pin = CreateAudioPin();
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(PinContextOf(pin)->nAudioFrameSize, c.frameBytes);
    EXPECT_EQ(pin->Descriptor->AllocatorFraming->FramingItem[0].FramingRange.Range.MinFrameSize,
              c.frameBytes);
    EXPECT_EQ(Logged("[DIRECTSOUND][ 1, 2, 16, 48000 ]\n"), c.directSoundPatch != 0);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    const LONGLONG before = kv::clock::Now100ns();
    Reader reader(pin, kClientBytes, 4);
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitFor(6));
    const LONGLONG after = kv::clock::Now100ns();
    reader.StopRequeue();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    const auto frames = reader.Frames();
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const KSSTREAM_HEADER& header = frames[i].header;
        EXPECT_EQ(header.DataUsed, c.frameBytes);
        EXPECT_EQ(header.Duration, c.duration);
        EXPECT_NE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u);
        EXPECT_NE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID, 0u);
        EXPECT_EQ((header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0, i == 0);
        // Stamped from a clock reading taken while the buffer completed, 120 ms ahead of it.
        EXPECT_GE(header.PresentationTime.Time, before + AUDIO_TIME_LEAD);
        EXPECT_LE(header.PresentationTime.Time, after + AUDIO_TIME_LEAD);
    }
    kv::ks::ClosePin(pin);
}

INSTANTIATE_TEST_SUITE_P(Models, AudioFrames,
                         ::testing::Values(FrameCase{"FiftyMsModel", 0x6522, 0, 9600, 500000},
                                           FrameCase{"FiftyMsModelPatched", 0x6522, 1, 1920, 100000},
                                           FrameCase{"TenMsModel", 0xE100, 0, 1920, 100000}),
                         [](const ::testing::TestParamInfo<FrameCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(AudioPinTest, OnePerDevice) {
    StartDevice();
    KSPIN* first = CreateAudioPin();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Context()->m_pAudioPins[0], PinContextOf(first));
    // Another filter of the device with an audio pin (the audio capture filter): its pin would be
    // the device's second audio stream.
    KSFILTER* other = nullptr;
    for (KSFILTERFACTORY* factory : kv::ks::FilterFactories(device->host->Device())) {
        KSFILTER* opened = nullptr;
        if (NT_SUCCESS(kv::ks::CreateFilter(device->host->Device(), factory, &opened)) && opened != filter &&
            FindPin(opened, KSDATAFORMAT_TYPE_AUDIO)) {
            other = opened;
            break;
        }
        if (opened != nullptr) {
            kv::ks::CloseFilter(opened);
        }
    }
    ASSERT_NE(other, nullptr);
    const ULONG pinId = *FindPin(other, KSDATAFORMAT_TYPE_AUDIO);
    auto format = AudioFormat(other, pinId);
    ASSERT_TRUE(format.has_value());
    KSPIN* second = nullptr;
    EXPECT_EQ(kv::ks::CreatePin(other, pinId, format->Get(), format->size, &second),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(second, nullptr);
    kv::ks::ClosePin(first);
    EXPECT_EQ(Context()->m_pAudioPins[0], nullptr);
    // Once the first is closed, the other filter's pin is the device's audio stream.
    ASSERT_EQ(kv::ks::CreatePin(other, pinId, format->Get(), format->size, &second), STATUS_SUCCESS);
    EXPECT_EQ(Context()->m_pAudioPins[0], PinContextOf(second));
    kv::ks::ClosePin(second);
    kv::ks::CloseFilter(other);
}

TEST_F(AudioPinTest, EveryFailedAllocationLeavesNothing) {
    StartDevice();
    const ULONG pinId = *FindPin(filter, KSDATAFORMAT_TYPE_AUDIO);
    auto format = AudioFormat(filter, pinId);
    ASSERT_TRUE(format.has_value());
    const SIZE_T blocks = SteadyBlocks(DRIVER_POOL_TAG);
    // Each allocation of the creation in turn (the host's copies, the context, the work buffer)
    // fails cleanly, until the count runs past them and the pin is made.
    bool created = false;
    for (SIZE_T n = 1; n <= 64 && !created; ++n) {
        SCOPED_TRACE(n);
        kv::pool::FailNthAllocationOnThisThread(n);
        KSPIN* pin = nullptr;
        const NTSTATUS status = kv::ks::CreatePin(filter, pinId, format->Get(), format->size, &pin);
        kv::pool::FailNthAllocationOnThisThread(0);
        if (NT_SUCCESS(status)) {
            created = true;
            ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
        } else {
            EXPECT_EQ(pin, nullptr);
            EXPECT_EQ(Context()->m_pAudioPins[0], nullptr);
        }
        EXPECT_TRUE(BlocksReturnTo(DRIVER_POOL_TAG, blocks));
    }
    EXPECT_TRUE(created);
}

TEST_F(AudioPinTest, WithoutAClockNoStampsAndNoCounting) {
    StartDevice();
    KSPIN* pin = CreateAudioPin(false);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    {
        Reader reader(pin, kClientBytes, 4);
        ASSERT_TRUE(reader.Start());
        ASSERT_TRUE(reader.WaitFor(4));
        reader.StopRequeue();
        ASSERT_TRUE(reader.WaitIdle());
        for (const auto& frame : reader.Frames()) {
            EXPECT_EQ(frame.header.DataUsed, 9600u);
            EXPECT_EQ(frame.header.PresentationTime.Time, 0);
            EXPECT_EQ(frame.header.Duration, 0);
            EXPECT_EQ(frame.header.OptionsFlags &
                          (KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID),
                      0u);
        }
        EXPECT_EQ(Context()->m_nAudioBuffersDelivered.load(), 0u);
        EXPECT_EQ(Context()->m_nAudioBytesDelivered.load(), 0u);
    }
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    kv::ks::ClosePin(pin);
}

TEST_F(AudioPinTest, EveryChangeNotToRunZeroesTheDeviceCounters) {
    StartDevice();
    KSPIN* pin = CreateAudioPin();
    ASSERT_NE(pin, nullptr);
    CDevice* pDevice = Context();
    // Each row is reached from the one before; the host passes every intermediate state.
    const std::pair<KSSTATE, bool> table[] = {
        {KSSTATE_ACQUIRE, true}, {KSSTATE_PAUSE, true}, {KSSTATE_RUN, false},
        {KSSTATE_PAUSE, true},   {KSSTATE_STOP, true},
    };
    for (const auto& [to, zeroes] : table) {
        SCOPED_TRACE(KsStateName(to));
        pDevice->m_nAudioBuffersDelivered = 5;
        pDevice->m_nAudioBytesDelivered = 48000;
        pDevice->m_nVideoFieldCount = 15;
        ASSERT_EQ(kv::ks::SetPinState(pin, to), STATUS_SUCCESS);
        // No client buffer is queued: nothing completes that would count again.
        EXPECT_EQ(pDevice->m_nAudioBuffersDelivered.load() == 0, zeroes);
        EXPECT_EQ(pDevice->m_nAudioBytesDelivered.load() == 0, zeroes);
        EXPECT_EQ(pDevice->m_nVideoFieldCount.load() == 0, zeroes);
    }
    kv::ks::ClosePin(pin);
}

TEST_F(AudioPinTest, FirstBufferStartsTheCountWithoutItsBytes) {
    StartDevice();
    KSPIN* pin = CreateAudioPin();
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    {
        Reader reader(pin, kClientBytes, 3);
        ASSERT_TRUE(reader.Start(false));
        ASSERT_TRUE(reader.WaitIdle());
    }
    // The fields are counted from the first buffer on: only the buffers after it count bytes.
    EXPECT_EQ(Context()->m_nAudioBuffersDelivered.load(), 3u);
    EXPECT_EQ(Context()->m_nAudioBytesDelivered.load(), 2u * 9600);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    kv::ks::ClosePin(pin);
}

TEST_F(AudioPinTest, TrimShortensThenEmptiesBuffersAsAudioRunsAhead) {
    StartDevice();
    KSPIN* pin = CreateAudioPin();
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    // Past three minutes of fields, on a check point, 100 bytes ahead; without a video pin the
    // field count stands still, so every buffer is checked.
    CDevice* pDevice = Context();
    const ULONG standard = pDevice->AnalogVideoDecoderStandardProperty & SETTING_VALUE_MASK;
    const ULONGLONG expected = Expected(10810, standard);
    ASSERT_NE(expected, 0u);
    pDevice->m_nVideoFieldCount = 10810;
    pDevice->m_nAudioBytesDelivered = expected + 100;
    pDevice->m_nAudioBuffersDelivered = 1;
    {
        Reader reader(pin, kClientBytes, 4, false);
        ASSERT_TRUE(reader.Start(false));
        ASSERT_TRUE(reader.WaitIdle());
        const auto frames = reader.Frames();
        ASSERT_EQ(frames.size(), 4u);
        // 100 ahead: shortened; 100 + 9584 ahead: shortened; past two frames: emptied, and the
        // count stays where it is, so the next is emptied too.
        const ULONG used[] = {9584, 9584, 0, 0};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(frames[i].header.DataUsed, used[i]) << i;
            EXPECT_NE(frames[i].header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID, 0u) << i;
        }
    }
    EXPECT_TRUE(Logged("[00010810 - L 100 BYTES]\n"));
    EXPECT_TRUE(Logged("[00010810 - L 9684 BYTES]\n"));
    EXPECT_TRUE(Logged("[00010810 - B 19268 BYTES]\n"));
    EXPECT_EQ(pDevice->m_nAudioBytesDelivered.load(), expected + 100 + 2 * 9584);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    kv::ks::ClosePin(pin);
}

TEST_F(AudioPinTest, StopGivesPendingBuffersBackEmptyAndUnstamped) {
    StartDevice();
    KSPIN* pin = CreateAudioPin();
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Reader reader(pin, kClientBytes, 16);
    ASSERT_TRUE(reader.Start(false));
    ASSERT_TRUE(reader.WaitFor(1));
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_TRUE(reader.WaitIdle());
    size_t empty = 0;
    for (const auto& frame : reader.Frames()) {
        const bool stamped = (frame.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0;
        // Filled buffers carry their frame; the ones the transfers never reached carry nothing.
        EXPECT_EQ(frame.header.DataUsed, stamped ? 9600u : 0u);
        empty += stamped ? 0 : 1;
    }
    EXPECT_GT(empty, 0u);
    EXPECT_EQ(reader.Frames().size(), 16u);
    kv::ks::ClosePin(pin);
}

}  // namespace
}  // namespace capture_test
