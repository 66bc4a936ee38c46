// The device lifecycle through the host: start steps and their order, stop, remove, restarts,
// power transitions and the supervision lock, against emulated devices.
#include <cstring>

#include "driver/core/DriverGlobals.h"
#include "driver/core/SettingsStore.h"
#include "driver/hardware/Supervision.h"
#include "platform/registry/RegistryFaults.h"
#include "tests/driver/device_fixture.h"

namespace driver_test {
namespace {

TEST_F(DriverTest, StartLoadsDefaultsAndStopSavesWithMirrors) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    const ULONG firstIndex = g_nDeviceCount;
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    CDevice* context = device.Context();
    EXPECT_EQ(context->m_nDeviceIndex, firstIndex);
    EXPECT_EQ(context->m_nDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(context->m_nMediumId,
              static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(device.host->Device()->FunctionalDeviceObject)));
    EXPECT_EQ(context->CustomProcessorTechnologyProperty, 0x7F0003u);
    EXPECT_EQ(context->AnalogTunerCountryProperty, 886u);
    EXPECT_EQ(context->CustomCloneFiltersStreamTypeProperty, 0xFFFFFFFFu);
    // The model's ProcAmp defaults apply to all channels.
    EXPECT_EQ(context->AnalogVideoProcAmpContrastProperty[15], 105u);
    EXPECT_NE(context->m_pSupervisionThread, nullptr);
    // Written back at once by the start, before any save.
    EXPECT_EQ(device.Stored("CustomDriverTestManagerPlatformProperty"), 0u);
    EXPECT_FALSE(device.Stored("AnalogTunerCountryProperty").has_value());

    context->AnalogVideoProcAmpHueProperty[0] = 77;
    device.host->Stop();
    EXPECT_EQ(context->m_pSupervisionThread, nullptr);
    EXPECT_EQ(context->m_pPhysicalDeviceObject, nullptr);
    EXPECT_EQ(device.Stored("AnalogTunerCountryProperty"), 886u);
    EXPECT_EQ(device.Stored("AnalogVideoProcAmpHuePropertyA"), 77u);
    EXPECT_EQ(device.Stored("AnalogVideoProcAmpHueProperty"), 77u);
    EXPECT_EQ(device.Stored("CustomProcessorTechnologyProperty"), 3u);

    // After the stop there is no device object: a save changes nothing in the store.
    context->AnalogVideoProcAmpHueProperty[0] = 99;
    SaveSettings(context);
    EXPECT_EQ(device.Stored("AnalogVideoProcAmpHuePropertyA"), 77u);
}

TEST_F(DriverTest, DevicesKeepTheirOwnIndexesAndSettingsAcrossRestarts) {
    PluggedDevice first(Model(0x7E31, 0x6522, u"A"));
    PluggedDevice second(Model(0x7E31, 0x6522, u"B"));
    const ULONG base = g_nDeviceCount;
    ASSERT_EQ(first.host->Start(), STATUS_SUCCESS);
    ASSERT_EQ(second.host->Start(), STATUS_SUCCESS);
    EXPECT_EQ(first.Context()->m_nDeviceIndex, base);
    EXPECT_EQ(second.Context()->m_nDeviceIndex, base + 1);

    first.Context()->AnalogTunerCountryProperty = 49;
    first.Context()->m_nBoardIndex = 3;
    first.host->Stop();
    second.host->Stop();
    EXPECT_EQ(first.Stored("AnalogTunerCountryProperty"), 49u);
    EXPECT_EQ(second.Stored("AnalogTunerCountryProperty"), 886u);

    ASSERT_EQ(first.host->Start(), STATUS_SUCCESS);
    EXPECT_EQ(first.Context()->m_nDeviceIndex, base + 2);
    EXPECT_EQ(first.Context()->AnalogTunerCountryProperty, 49u);
    EXPECT_EQ(first.Context()->m_nBoardIndex, 0u);
    EXPECT_EQ(first.Context()->m_nAnalogCaptureStreamPowerReference, 0);
}

TEST_F(DriverTest, ModelUnknownToTheHardwareStartFailsUnsuccessful) {
    PluggedDevice device(Model(0x7E31, 0x1510));
    EXPECT_EQ(device.host->Start(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(device.host->IsStarted());
    // The failed start still loaded the settings and left the supervision thread to the remove.
    EXPECT_EQ(device.Context()->AnalogTunerCountryProperty, 886u);
    EXPECT_NE(device.Context()->m_pSupervisionThread, nullptr);
}

TEST_F(DriverTest, UsbStartFailureEndsTheStartBeforeAnythingElse) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    device.usb->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, 1});
    const ULONG before = g_nDeviceCount;
    EXPECT_FALSE(NT_SUCCESS(device.host->Start()));
    EXPECT_EQ(g_nDeviceCount, before);
    EXPECT_FALSE(device.Stored("CustomDriverTestManagerPlatformProperty").has_value());
    EXPECT_EQ(device.Context()->m_pSupervisionThread, nullptr);
}

// (from, to) -> whether the supervision thread runs afterwards and whether it is a new thread.
struct PowerCase {
    DEVICE_POWER_STATE sleep;
    bool runsWhileAsleep;
};

class PowerTransitions : public DriverTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerTransitions, SleepAndWakeFollowTheHardwareRules) {
    const PowerCase c = GetParam();
    PluggedDevice device(Model(0x7E31, 0x6522));
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    CDevice* context = device.Context();
    PKTHREAD before = context->m_pSupervisionThread;

    device.host->SetPower(c.sleep);
    EXPECT_EQ(context->m_nDevicePowerState, c.sleep);
    EXPECT_EQ(context->m_pSupervisionThread != nullptr, c.runsWhileAsleep);

    device.host->SetPower(PowerDeviceD0);
    EXPECT_EQ(context->m_nDevicePowerState, PowerDeviceD0);
    ASSERT_NE(context->m_pSupervisionThread, nullptr);
    if (c.runsWhileAsleep) {
        EXPECT_EQ(context->m_pSupervisionThread, before);  // D1: no second start-up
    }
    // The supervision lock is free again (a count of 1), so a hardware operation can take it; read
    // without waiting, so a lock left taken fails here rather than hanging.
    EXPECT_EQ(KeReadStateSemaphore(&context->m_semSupervisionThread), 1);
}

INSTANTIATE_TEST_SUITE_P(States, PowerTransitions,
                         ::testing::Values(PowerCase{PowerDeviceD1, true}, PowerCase{PowerDeviceD2, false},
                                           PowerCase{PowerDeviceD3, false}));

TEST_F(DriverTest, StopWhileAsleepDoesNotWaitForTheLockAndStillSaves) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    device.host->SetPower(PowerDeviceD3);
    device.Context()->AnalogTunerCountryProperty = 7;
    device.host->Stop();
    EXPECT_EQ(device.Stored("AnalogTunerCountryProperty"), 7u);
    // And the device starts again afterwards.
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    EXPECT_NE(device.Context()->m_pSupervisionThread, nullptr);
}

TEST_F(DriverTest, UnreadableStoreStillStartsWithDefaults) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    kv::registry::faults::FailOpens(STATUS_ACCESS_DENIED);
    EXPECT_EQ(device.host->Start(), STATUS_SUCCESS);
    kv::registry::faults::ClearAll();
    EXPECT_EQ(device.Context()->AnalogTunerCountryProperty, 886u);
    EXPECT_EQ(device.Context()->CustomSoftwareWatchdogDurationProperty, 180u);
}

}  // namespace
}  // namespace driver_test
