// Pins created, run, stopped and closed from several threads while frames flow: the video pin on
// one thread, the VBI pin on another, the video pin's dropped-frames property read while it runs.
#include <atomic>
#include <thread>

#include "driver/streaming/DroppedFramesProperty.h"
#include "platform/ks/KsProperty.h"
#include "tests/streaming/capture_fixture.h"

namespace capture_test {
namespace {

// The dropped-frames property of a running video pin counts the frames it delivered.
bool DroppedFramesCount(KSPIN* pin) {
    KSPROPERTY request{PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, KSPROPERTY_TYPE_GET};
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S value{};
    ULONG returned = 0;
    const NTSTATUS status = kv::ks::DispatchProperty(KsPinGetParentFilter(pin), pin, &request,
                                                     sizeof(request), &value, sizeof(value), &returned);
    return status == STATUS_SUCCESS && returned == sizeof(value) && value.PictureNumber >= 2 &&
           value.DropCount == 0 && value.AverageFrameSize == 720 * 480 * 2;
}

TEST_F(CaptureTest, PinsCycleFromSeveralThreadsWhileFramesFlow) {
    StartDevice();
    constexpr int kRounds = 4;
    std::atomic<bool> failed{false};
    auto cycle = [&](bool video) {
        for (int round = 0; round < kRounds && !failed; ++round) {
            KSPIN* pin = video ? CreateVideoPin() : CreateVbiPin();
            if (pin == nullptr) {
                failed = true;
                return;
            }
            const ULONG size = video ? 720 * 480 * 2 : PinContextOf(pin)->nVbiBufferSize;
            {
                Reader reader(pin, size, 3);
                if (kv::ks::SetPinState(pin, KSSTATE_RUN) != STATUS_SUCCESS || !reader.Start() ||
                    !reader.WaitFor(video ? 2 : 4)) {
                    failed = true;
                }
                if (video && !DroppedFramesCount(pin)) {
                    failed = true;
                }
                kv::ks::SetPinState(pin, round % 2 == 0 ? KSSTATE_PAUSE : KSSTATE_STOP);
                kv::ks::SetPinState(pin, KSSTATE_STOP);
            }
            kv::ks::ClosePin(pin);
        }
    };
    std::thread videoThread(cycle, true);
    std::thread vbiThread(cycle, false);
    videoThread.join();
    vbiThread.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(Context()->m_pVideoPins[0], nullptr);
    EXPECT_EQ(Context()->m_pVbiPins[0], nullptr);
    EXPECT_EQ(Context()->m_nAnalogCaptureStreamPowerReference, 0);
}

}  // namespace
}  // namespace capture_test
