// Hardware access from many threads at once, for the thread sanitizer: supervision stopped and
// started, the analog path powered from two threads, the device sleeping and waking, all while
// the supervision thread polls the decoder.
#include <atomic>
#include <thread>

#include "driver/hardware/PowerControl.h"
#include "driver/hardware/VideoControl.h"
#include "tests/hardware/hardware_fixture.h"

namespace hardware_test {
namespace {

TEST_F(HardwareTest, SupervisionPowerAndSleepFromSeveralThreads) {
    CDevice* device = Start(0x6522);
    SetVideoFormat(device, 720, 480);
    std::atomic<int> failures{0};

    std::thread control([&] {
        for (int i = 0; i < 40; ++i) {
            StopSupervision(device);
            StartSupervision(device);
        }
    });
    auto stream = [&] {
        for (int i = 0; i < 12; ++i) {
            if (PowerOnAnalog(device, FALSE) != STATUS_SUCCESS) {
                failures.fetch_add(1);
            }
            std::this_thread::yield();
            PowerOffAnalog(device);
        }
    };
    std::thread video(stream);
    std::thread audio(stream);
    std::thread power([&] {
        const DEVICE_POWER_STATE sleeps[] = {PowerDeviceD1, PowerDeviceD3, PowerDeviceD2};
        for (int i = 0; i < 9; ++i) {
            m_device->host->SetPower(sleeps[i % 3]);
            m_device->host->SetPower(PowerDeviceD0);
        }
    });
    control.join();
    video.join();
    audio.join();
    power.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(LoadShared(device->m_nAnalogCaptureStreamPowerReference), 0);
    EXPECT_EQ(Board().PeekRegister(0x100) & 0x80, 0x00);
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD0);
    EXPECT_TRUE(IsSupervisionRunning(device));
    // The supervision thread still publishes the signal.
    StoreShared(device->AnalogVideoDecoderStatusProperty, ULONG{0});
    EXPECT_TRUE(Eventually([&] { return LoadShared(device->AnalogVideoDecoderStatusProperty) == 1; }));
}

}  // namespace
}  // namespace hardware_test
