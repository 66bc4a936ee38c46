// Alternate settings, pipe resets and host controller identification on a started device.
#include <cstring>
#include <vector>

#include "platform/usb/UsbStatus.h"
#include "tests/usb/usb_fixture.h"

namespace kv::usb::test {
namespace {

using kv::emu::DeviceConfig;

// Copies the raw bytes of an interface information entry, up to its Length field, pipe array
// included. Comparing two snapshots then catches a change to any field.
std::vector<std::uint8_t> Snapshot(const USBD_INTERFACE_INFORMATION* entry) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry);
    return std::vector<std::uint8_t>(bytes, bytes + entry->Length);
}

TEST_F(UsbStackTest, AlternateSettingFallsBackToTheHighestTheDeviceAccepts) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // With a cap of 3, a request for 5 is tried at 5, then 4, then 3. The stack steps down one
    // setting per refusal until the device accepts.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::MaxAlternateSetting, 3});
    const USBD_PIPE_HANDLE before = device->m_pUsbInterfaces[0]->Pipes[1].PipeHandle;
    ClearWire();

    EXPECT_EQ(SelectAlternateSetting(device.get(), 0, 5), STATUS_SUCCESS);

    EXPECT_EQ(Wire(), (std::vector<std::string>{"CTRL 01 0B 0005 0000 0000", "CTRL 01 0B 0004 0000 0000",
                                                "CTRL 01 0B 0003 0000 0000"}));
    const USBD_INTERFACE_INFORMATION* video = device->m_pUsbInterfaces[0];
    EXPECT_EQ(video->AlternateSetting, 3);
    // The video pipe's packet size and handle are taken from the newly selected alternate 3, so
    // both differ from the values before.
    EXPECT_EQ(video->Pipes[1].MaximumPacketSize, 2 * 768);
    EXPECT_NE(video->Pipes[1].PipeHandle, before);
    EXPECT_EQ(emulator->AlternateSetting(0), 3);
    // The counter of alternate-setting changes in progress is back to zero once the call returns.
    EXPECT_EQ(device->m_nAlternateSettingChanging, 0);
}

TEST_F(UsbStackTest, AlternateSettingStaysOnceNonZero) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(SelectAlternateSetting(device.get(), 0, 2), STATUS_SUCCESS);
    ClearWire();
    // Once interface 0 is on a non-zero setting, a request for 5 sends nothing, keeps 2 and still
    // reports success.
    EXPECT_EQ(SelectAlternateSetting(device.get(), 0, 5), STATUS_SUCCESS);
    EXPECT_TRUE(Wire().empty());
    EXPECT_EQ(device->m_pUsbInterfaces[0]->AlternateSetting, 2);
}

TEST_F(UsbStackTest, EverySettingRefusedEndsWithTheLastFailureAfterThePause) {
    std::shared_ptr<InterceptingBackend> refusing;
    // refusing is captured by reference so the test can read its log after Plug returns. It stalls
    // every SET_INTERFACE and passes all other requests through.
    Plug({}, [&](std::shared_ptr<Backend> inner) {
        refusing = std::make_shared<InterceptingBackend>(inner, [](const SetupPacket& setup) {
            return setup.bRequest == USB_REQUEST_SET_INTERFACE
                       ? std::optional<ControlResult>(ControlResult{ControlStatus::Stalled, 0})
                       : std::nullopt;
        });
        return refusing;
    });
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    const std::vector<std::uint8_t> before = Snapshot(device->m_pUsbInterfaces[0]);
    const LONGLONG started = kv::clock::Now100ns();

    EXPECT_EQ(SelectAlternateSetting(device.get(), 0, 2), STATUS_UNSUCCESSFUL);

    // 500'000 units of 100 ns is 50 ms. The call must not return before a pause of at least that
    // long.
    EXPECT_GE(kv::clock::Now100ns() - started, 500'000);
    // With every setting refused, the stack works down from 2 to 0 and then reports
    // STATUS_UNSUCCESSFUL.
    EXPECT_EQ(refusing->Intercepted(),
              (std::vector<std::string>{"CTRL 01 0B 0002 0000 0000", "CTRL 01 0B 0001 0000 0000",
                                        "CTRL 01 0B 0000 0000 0000"}));
    // A failed change leaves the stored interface information byte for byte as before.
    EXPECT_EQ(Snapshot(device->m_pUsbInterfaces[0]), before);
    EXPECT_EQ(device->m_nAlternateSettingChanging, 0);
}

TEST_F(UsbStackTest, RefusedInterfaceSettingKeepsTheStoredInformation) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::MaxAlternateSetting, 1});
    const std::vector<std::uint8_t> before = Snapshot(device->m_pUsbInterfaces[0]);
    // The device accepts only up to 1, so selecting 4 fails and the stored entry stays as it was.
    EXPECT_EQ(SelectInterfaceSetting(device.get(), device->m_pUsbInterfaces[0], 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Snapshot(device->m_pUsbInterfaces[0]), before);
}

TEST_F(UsbStackTest, SettingTheInterfaceDoesNotDeclareNeverReachesTheDevice) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ClearWire();
    // The audio interface has settings 0 and 1: 5 down to 2 are refused by the stack itself.
    EXPECT_EQ(SelectAlternateSetting(device.get(), 2, 5), STATUS_SUCCESS);
    // Only alternate 1 is sent, with wIndex 2 for the audio interface. Its pipe then takes the
    // packet size of 192 that belongs to that setting.
    EXPECT_EQ(Wire(), std::vector<std::string>{"CTRL 01 0B 0001 0002 0000"});
    EXPECT_EQ(device->m_pUsbInterfaces[2]->Pipes[0].MaximumPacketSize, 192);
}

// One pipe-reset row: interface and pipe index, the single expected trace line, and the status to
// return.
struct ResetCase {
    ULONG interfaceIndex;
    ULONG pipeIndex;
    const char* wire;  // null: nothing is sent
    NTSTATUS status;
};

class ResetPipeTest : public UsbStackTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetPipeTest, ClearsTheEndpointHalt) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    const ResetCase& reset = GetParam();
    ClearWire();
    EXPECT_EQ(ResetPipe(device.get(), reset.interfaceIndex, reset.pipeIndex), reset.status);
    if (reset.wire == nullptr) {
        EXPECT_TRUE(Wire().empty());
    } else {
        EXPECT_EQ(Wire(), std::vector<std::string>{reset.wire});
    }
}

// A reset sends CLEAR_FEATURE(ENDPOINT_HALT) to the pipe's endpoint. Interface 0 pipes 0 and 1 map
// to 0x81 and 0x82, and interface 2 and interface 3 pipe 0 map to 0x83 and 0x84. Interface 1 pipe
// 0 and interface 0 pipes 2 and 8 are refused as invalid parameters before anything is sent.
INSTANTIATE_TEST_SUITE_P(Pipes, ResetPipeTest,
                         ::testing::Values(ResetCase{0, 0, "CTRL 02 01 0000 0081 0000", STATUS_SUCCESS},
                                           ResetCase{0, 1, "CTRL 02 01 0000 0082 0000", STATUS_SUCCESS},
                                           ResetCase{2, 0, "CTRL 02 01 0000 0083 0000", STATUS_SUCCESS},
                                           ResetCase{3, 0, "CTRL 02 01 0000 0084 0000", STATUS_SUCCESS},
                                           ResetCase{0, 2, nullptr, STATUS_INVALID_PARAMETER},
                                           ResetCase{1, 0, nullptr, STATUS_INVALID_PARAMETER},
                                           ResetCase{0, 8, nullptr, STATUS_INVALID_PARAMETER}));

TEST_F(UsbStackTest, ResetPipeClearsAHaltedEndpointAndReportsAStall) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    emulator->HaltEndpoint(0x82);
    ASSERT_TRUE(emulator->EndpointHalted(0x82));
    EXPECT_EQ(ResetPipe(device.get(), 0, 1), STATUS_SUCCESS);
    EXPECT_FALSE(emulator->EndpointHalted(0x82));

    // A stalled CLEAR_FEATURE makes ResetPipe fail with STATUS_UNSUCCESSFUL.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, 1});
    EXPECT_EQ(ResetPipe(device.get(), 0, 1), STATUS_UNSUCCESSFUL);
}

TEST_F(UsbStackTest, UnansweredPipeResetTimesOutAndLeaksNothing) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // The number of outstanding pool blocks before the timeout. It must be the same afterwards.
    const SIZE_T held = kv::pool::OutstandingBlocks();
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
    const LONGLONG started = kv::clock::Now100ns();
    EXPECT_EQ(ResetPipe(device.get(), 0, 1), STATUS_IO_TIMEOUT);
    // USB_REQUEST_TIMEOUT is negated to get a positive span in 100 ns units. The call must not
    // return STATUS_IO_TIMEOUT before that span has passed.
    EXPECT_GE(kv::clock::Now100ns() - started, -USB_REQUEST_TIMEOUT);
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
    // The device answers again afterwards.
    EXPECT_EQ(ResetPipe(device.get(), 0, 1), STATUS_SUCCESS);
}

// One host-controller row: the name the emulator reports, the IDs expected after parsing, and the
// exact line expected in the log.
struct HostControllerCase {
    const char* label;
    std::u16string name;
    ULONG vendorId;
    ULONG deviceId;
    const char* logged;
};

class HostControllerTest : public UsbStackTest, public ::testing::WithParamInterface<HostControllerCase> {};

TEST_P(HostControllerTest, ParsesAndLogsTheName) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    emulator->SetHostControllerName(GetParam().name);
    // IdentifyHostController queries the name, reads hex IDs from it, stores them on the device
    // and logs them with the full name.
    EXPECT_EQ(IdentifyHostController(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(device->m_nHostControllerVendorId, GetParam().vendorId);
    EXPECT_EQ(device->m_nHostControllerDeviceId, GetParam().deviceId);
    EXPECT_TRUE(Logged(GetParam().logged)) << GetParam().logged;
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostControllerTest,
    ::testing::Values(
        HostControllerCase{
            "Intel", u"\\??\\PCI#VEN_8086&DEV_A36D&SUBSYS_72708086&REV_10#3&11583659&0&A0#{x}", 0x8086,
            0xA36D,
            "HostController VendorID=0x8086 DeviceID=0xA36D "
            "Name=\"\\??\\PCI#VEN_8086&DEV_A36D&SUBSYS_72708086&REV_10#3&11583659&0&A0#{x}\"\n"},
        HostControllerCase{
            "LowerCaseDigits", u"\\??\\PCI#VEN_10de&DEV_1ad6", 0x10DE, 0x1AD6,
            "HostController VendorID=0x10DE DeviceID=0x1AD6 Name=\"\\??\\PCI#VEN_10de&DEV_1ad6\"\n"},
        HostControllerCase{
            "LetterGCountsZero", u"\\??\\PCI#VEN_80g6&DEV_gA3D", 0x8006, 0x0A3D,
            "HostController VendorID=0x8006 DeviceID=0xA3D Name=\"\\??\\PCI#VEN_80g6&DEV_gA3D\"\n"},
        HostControllerCase{
            "OtherPrefix", u"\\\\?\\USB#ROOT_HUB30#4&1c0ff2d&0&0", 0, 0,
            "HostController VendorID=0x0 DeviceID=0x0 Name=\"\\\\?\\USB#ROOT_HUB30#4&1c0ff2d&0&0\"\n"},
        HostControllerCase{"PrefixIsCaseSensitive", u"\\??\\pci#ven_8086&dev_a36d", 0, 0,
                           "HostController VendorID=0x0 DeviceID=0x0 Name=\"\\??\\pci#ven_8086&dev_a36d\"\n"},
        HostControllerCase{"NameEndsEarly", u"\\??\\PCI#VEN_12", 0x1200, 0,
                           "HostController VendorID=0x1200 DeviceID=0x0 Name=\"\\??\\PCI#VEN_12\"\n"},
        HostControllerCase{"NonAsciiIsKept", u"\\??\\PCI#VEN_8086&DEV_A36D#\u00e9", 0x8086, 0xA36D,
                           "HostController VendorID=0x8086 DeviceID=0xA36D "
                           "Name=\"\\??\\PCI#VEN_8086&DEV_A36D#\xc3\xa9\"\n"}),
    [](const ::testing::TestParamInfo<HostControllerCase>& entry) { return entry.param.label; });

TEST_F(UsbStackTest, LongHostControllerNameIsCutToTheUsableLength) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // The name is far longer than the usable buffer, with 300 x characters after the ID part.
    emulator->SetHostControllerName(u"\\??\\PCI#VEN_8086&DEV_A36D&" + std::u16string(300, u'x'));
    EXPECT_EQ(IdentifyHostController(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(device->m_nHostControllerVendorId, 0x8086u);
    // 255 usable bytes hold the length word and 125 characters.
    EXPECT_TRUE(Logged("HostController VendorID=0x8086 DeviceID=0xA36D Name=\"\\??\\PCI#VEN_8086&DEV_A36D&" +
                       std::string(125 - 26, 'x') + "\"\n"));
}

TEST_F(UsbStackTest, UnknownHostControllerIsLoggedAsAFailure) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    emulator->SetHostControllerName(u"");
    // An empty name fails with STATUS_UNSUCCESSFUL. The IDs stay 0 and the status is logged in
    // hex.
    EXPECT_EQ(IdentifyHostController(device.get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->m_nHostControllerVendorId, 0u);
    EXPECT_EQ(device->m_nHostControllerDeviceId, 0u);
    EXPECT_TRUE(Logged("GetControllerName : FAILED c0000001\n"));
}

TEST_F(UsbStackTest, StartSucceedsWithoutAHostControllerName) {
    DeviceConfig config;
    config.hostControllerName.clear();
    Plug(config);
    // Start does not depend on the controller name: the query failure is only logged.
    EXPECT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_TRUE(Logged("GetControllerName : FAILED c0000001\n"));
}

}  // namespace
}  // namespace kv::usb::test
