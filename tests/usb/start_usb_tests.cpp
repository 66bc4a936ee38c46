// The USB start: descriptors, configuration, interface table, and every way the device can make
// it fail without the driver reading past what it was given.
#include <cstring>

#include "emulator/Descriptors.h"
#include "platform/usb/UsbStatus.h"
#include "tests/usb/usb_fixture.h"

namespace kv::usb::test {
namespace {

using kv::emu::DeviceConfig;

// Plugs the default device and checks the exact control traffic of a good start. Wire() records
// one formatted line per control transfer, and its size must be exactly four before any line is
// indexed. After that come the pointers, descriptors and configuration handle the device object
// keeps.
TEST_F(UsbStackTest, StartReadsBothDescriptorsThenSelectsTheConfiguration) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);

    // The expected configuration descriptor is rebuilt from the same default DeviceConfig the
    // emulator serves, so the third request's length and payload follow whatever interfaces that
    // default holds.
    const std::vector<std::uint8_t> configuration = kv::emu::BuildConfigurationDescriptor(DeviceConfig{});
    const auto total = static_cast<std::uint16_t>(configuration.size());
    const std::vector<std::string> wire = Wire();
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire[0], "CTRL 80 06 0100 0000 0012 12 01 00 02 00 00 00 40 31 7E 22 65 00 01 01 02 03 01");
    EXPECT_EQ(wire[1], "CTRL 80 06 0200 0000 0009 09 02 CC 00 04 01 00 A0 FA");
    // The full read must ask for exactly the built descriptor's size, which the driver can only
    // learn from the header read before it.
    EXPECT_EQ(wire[2], kv::emu::FormatControlRecord({{0x80, 0x06, 0x0200, 0x0000, total}, configuration}));
    // This is the prefix the malformed-descriptor test treats as selecting a configuration.
    // Checking it as the fourth line fixes the order: selection comes only after both descriptors
    // are read.
    EXPECT_EQ(wire[3], "CTRL 00 09 0001 0000 0000");

    EXPECT_EQ(device->m_pPhysicalDeviceObject, pdo);
    EXPECT_EQ(device->m_pFunctionalDeviceObject, &fdo);
    EXPECT_EQ(device->m_pNextDeviceObject, pdo);
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD0);
    ASSERT_NE(device->m_pUsbDeviceDescriptor, nullptr);
    EXPECT_EQ(device->m_pUsbDeviceDescriptor->idVendor, 0x7E31);
    EXPECT_EQ(device->m_pUsbDeviceDescriptor->idProduct, 0x6522);
    ASSERT_NE(device->m_pUsbConfigurationDescriptor, nullptr);
    // memcmp over the whole built length checks every byte of the kept copy, not just its header.
    EXPECT_EQ(0,
              std::memcmp(device->m_pUsbConfigurationDescriptor, configuration.data(), configuration.size()));
    EXPECT_NE(device->m_hUsbConfiguration, nullptr);
    // The emulator's own record of the chosen configuration shows the request reached the device,
    // beyond the driver merely holding a handle.
    EXPECT_EQ(emulator->Configuration(), 1);
}

TEST_F(UsbStackTest, StartFillsTheInterfaceTableAtAlternateSettingZero) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);

    struct Expected {
        ULONG pipes;
        UCHAR endpoint;  // of the interface's streaming pipe
        ULONG pipe;
        USBD_PIPE_TYPE type;
        USHORT maximumPacketSize;
    };
    // One row per interface gives the pipe count and which pipe index to inspect. For video the
    // streaming pipe is index 1 of two. Isochronous pipes report a maximum packet size of 0 at
    // setting 0, while the bulk pipe reports 512.
    const Expected expected[USB_MAX_INTERFACES] = {
        {2, 0x82, 1, UsbdPipeTypeIsochronous, 0},  // video: no bandwidth at setting 0
        {0, 0, 0, UsbdPipeTypeControl, 0},         // configured, unused
        {1, 0x83, 0, UsbdPipeTypeIsochronous, 0},  // audio
        {1, 0x84, 0, UsbdPipeTypeBulk, 512},       // transport stream
    };
    for (ULONG i = 0; i < USB_MAX_INTERFACES; ++i) {
        SCOPED_TRACE(i);
        const USBD_INTERFACE_INFORMATION* entry = device->m_pUsbInterfaces[i];
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->InterfaceNumber, i);
        EXPECT_EQ(entry->AlternateSetting, 0);
        ASSERT_EQ(entry->NumberOfPipes, expected[i].pipes);
        // Length must equal GET_USBD_INTERFACE_SIZE for the expected pipe count, so an entry sized
        // for another number of pipes fails here.
        EXPECT_EQ(entry->Length, GET_USBD_INTERFACE_SIZE(expected[i].pipes));
        // An interface without pipes has no Pipes entry to index, so only its header fields are
        // checked.
        if (expected[i].pipes == 0) {
            continue;
        }
        const USBD_PIPE_INFORMATION& pipe = entry->Pipes[expected[i].pipe];
        EXPECT_EQ(pipe.EndpointAddress, expected[i].endpoint);
        EXPECT_EQ(pipe.PipeType, expected[i].type);
        EXPECT_EQ(pipe.MaximumPacketSize, expected[i].maximumPacketSize);
        EXPECT_NE(pipe.PipeHandle, nullptr);
    }
    // The emulator confirms interface 0 was left at setting 0.
    EXPECT_EQ(emulator->AlternateSetting(0), 0);
}

// Any model of the family starts; the descriptor the driver keeps identifies it.
class StartModelTest : public UsbStackTest, public ::testing::WithParamInterface<const char*> {};

// Each model string is parsed into a config and plugged. The identity fields of the descriptor the
// driver keeps are compared with the parsed values, not with the string itself.
TEST_P(StartModelTest, KeepsTheModelIdentity) {
    DeviceConfig config;
    std::string error;
    ASSERT_TRUE(kv::emu::ParseEmulatedDevice(GetParam(), config, error)) << error;
    Plug(config);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    const USB_DEVICE_DESCRIPTOR* descriptor = device->m_pUsbDeviceDescriptor;
    EXPECT_EQ(descriptor->idVendor, config.vendorId);
    EXPECT_EQ(descriptor->idProduct, config.productId);
    EXPECT_EQ(descriptor->bcdDevice, config.bcdDevice);
    EXPECT_EQ(descriptor->iManufacturer, config.iManufacturer);
    EXPECT_EQ(descriptor->iProduct, config.iProduct);
}

// Short and long string forms are both listed; each case holds for whatever ParseEmulatedDevice
// makes of its string.
INSTANTIATE_TEST_SUITE_P(Models, StartModelTest,
                         ::testing::Values("emu:7E31:6522", "emu:7E31:6523", "emu:7E31:6524:0100:01:02",
                                           "emu:7E36:0411:0A08:2D:13", "emu:7E44:8210:C010:14:F3",
                                           "emu:7E32:0710:0000:00:00"));

// Only interface 0 is configured. The loop checks that the other table entries stay null, and that
// ResetPipe and SelectAlternateSetting on them return success without any control traffic.
TEST_F(UsbStackTest, OneInterfaceLeavesTheOtherEntriesEmptyAndTheirOperationsSilent) {
    DeviceConfig config;
    config.interfaces.resize(1);
    Plug(config);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_NE(device->m_pUsbInterfaces[0], nullptr);
    // Dropping the start's traffic means the final empty check sees only what the loop's calls
    // sent.
    ClearWire();
    // Runs two past USB_MAX_INTERFACES so interface numbers beyond the table are also tried. The
    // table itself is read only for indices inside it.
    for (ULONG i = 1; i < USB_MAX_INTERFACES + 2; ++i) {
        SCOPED_TRACE(i);
        if (i < USB_MAX_INTERFACES) {
            EXPECT_EQ(device->m_pUsbInterfaces[i], nullptr);
        }
        EXPECT_EQ(ResetPipe(device.get(), i, 0), STATUS_SUCCESS);
        // Setting 5 is never declared, yet the call still succeeds silently because there is no
        // interface to act on.
        EXPECT_EQ(SelectAlternateSetting(device.get(), i, 5), STATUS_SUCCESS);
    }
    EXPECT_TRUE(Wire().empty());
}

// After ReleaseUsb every pointer the start kept must be null. The pool's outstanding block count
// must also be back to its value from before the start.
TEST_F(UsbStackTest, ReleaseFreesEverythingTheStartKept) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ReleaseUsb(device.get());
    EXPECT_EQ(device->m_pUsbDeviceDescriptor, nullptr);
    EXPECT_EQ(device->m_pUsbConfigurationDescriptor, nullptr);
    EXPECT_EQ(device->m_hUsbConfiguration, nullptr);
    for (const USBD_INTERFACE_INFORMATION* entry : device->m_pUsbInterfaces) {
        EXPECT_EQ(entry, nullptr);
    }
    EXPECT_EQ(device->m_pPhysicalDeviceObject, nullptr);
    EXPECT_EQ(device->m_pFunctionalDeviceObject, nullptr);
    EXPECT_EQ(device->m_pNextDeviceObject, nullptr);
    EXPECT_EQ(kv::pool::OutstandingBlocks(), BlocksBefore());
}

// A second start on a started device must not strand the first set of allocations: a single
// release still brings the pool back to its earlier count.
TEST_F(UsbStackTest, StartAfterStartKeepsOnlyOneSetOfDescriptors) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ReleaseUsb(device.get());
    EXPECT_EQ(kv::pool::OutstandingBlocks(), BlocksBefore());
}

// Each of the start's four requests left unanswered or refused in turn.
class StartRequestFaultTest : public UsbStackTest, public ::testing::WithParamInterface<unsigned> {};

// GetParam is the 1-based index of the request that never gets an answer. The start must stop
// after that one timeout and free what it had allocated.
TEST_P(StartRequestFaultTest, UnansweredRequestCostsOneTimeOutAndLeaksNothing) {
    Plug();
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, GetParam()});
    const LONGLONG started = kv::clock::Now100ns();
    EXPECT_EQ(Start(), STATUS_IO_TIMEOUT);
    // The elapsed 100 ns ticks must reach the negated USB_REQUEST_TIMEOUT, so the start really
    // waited out the timeout before failing.
    EXPECT_GE(kv::clock::Now100ns() - started, -USB_REQUEST_TIMEOUT);
    EXPECT_EQ(device->m_pUsbDeviceDescriptor, nullptr);
    EXPECT_EQ(device->m_pUsbConfigurationDescriptor, nullptr);
    EXPECT_EQ(device->m_pUsbInterfaces[0], nullptr);
    EXPECT_EQ(device->m_hUsbConfiguration, nullptr);
    // With the fault on request n, exactly n lines are recorded: none of the requests after the
    // failed one are sent.
    EXPECT_EQ(Wire().size(), GetParam());
    EXPECT_EQ(kv::pool::OutstandingBlocks(), BlocksBefore());
}

// A stall yields STATUS_UNSUCCESSFUL rather than a timeout, with the same cleanup of descriptors,
// interfaces and pool blocks.
TEST_P(StartRequestFaultTest, StalledRequestFailsTheStart) {
    Plug();
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlStall, GetParam()});
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->m_pUsbDeviceDescriptor, nullptr);
    EXPECT_EQ(device->m_pUsbInterfaces[0], nullptr);
    EXPECT_EQ(kv::pool::OutstandingBlocks(), BlocksBefore());
}

// The values 1 to 4 match the four requests the first test sees on the wire.
INSTANTIATE_TEST_SUITE_P(EachRequest, StartRequestFaultTest, ::testing::Values(1u, 2u, 3u, 4u));

// Fails the first, second and later allocations in turn, each round on a fresh plug, and checks
// the pool is back to its count after Unplug. A failed start must report
// STATUS_INSUFFICIENT_RESOURCES and keep no device descriptor.
TEST_F(UsbStackTest, AllocationFailuresAnywhereInTheStartLeakNothing) {
    for (SIZE_T failing = 1;; ++failing) {
        SCOPED_TRACE(failing);
        Plug();
        kv::pool::FailNthAllocation(failing);
        const NTSTATUS status = Start();
        // Passing 0 here, before Unplug, keeps the injected failure from landing in the teardown.
        kv::pool::FailNthAllocation(0);
        const bool started = NT_SUCCESS(status);
        if (!started) {
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_EQ(device->m_pUsbDeviceDescriptor, nullptr);
        }
        Unplug();
        EXPECT_EQ(kv::pool::OutstandingBlocks(), BlocksBefore());
        // The host controller's name buffer is the start's last allocation and the only optional one.
        if (started && Logged("HostController VendorID=0x8086 DeviceID=0xA36D Name=\"" +
                              std::string(kv::emu::kDefaultHostControllerName.begin(),
                                          kv::emu::kDefaultHostControllerName.end()) +
                              "\"\n")) {
            // The loop stops only on a success that also logged the name. A success without the
            // log means the optional last allocation was the one failed, so the next index is
            // still tried.
            break;
        }
        // Caps the rounds at 64 so a start that never reaches the log fails the test instead of
        // looping forever.
        ASSERT_LT(failing, 64u);
    }
}

// Descriptors that do not hold together: each is refused before anything is selected.
struct MalformedCase {
    // Used as the instantiated test's name suffix.
    const char* name;
    // Breaks one thing in a default DeviceConfig before it is plugged.
    std::function<void(DeviceConfig&)> make;
};

std::vector<std::uint8_t> BuiltConfiguration(const DeviceConfig& config) {
    return kv::emu::BuildConfigurationDescriptor(config);
}

// Stores wTotalLength little endian in header bytes 2 and 3; 0x200, for example, becomes 0x00 then
// 0x02.
void SetTotalLength(std::vector<std::uint8_t>& bytes, std::uint16_t total) {
    bytes[2] = static_cast<std::uint8_t>(total & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(total >> 8);
}

// Each case either overrides the raw bytes the emulator serves (deviceDescriptor,
// configurationDescriptor) or changes the interfaces it builds from.
const MalformedCase kMalformed[] = {
    {"ShortDeviceDescriptor",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = kv::emu::BuildDeviceDescriptor(config);
         // Eight bytes is shorter than a full device descriptor, so the driver gets fewer bytes
         // than the structure it keeps.
         bytes.resize(8);
         config.deviceDescriptor = bytes;
     }},
    {"DeviceDescriptorOfAnotherType",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = kv::emu::BuildDeviceDescriptor(config);
         // Byte 1 is the descriptor type; 0x02 is the standard configuration type, so the device
         // answer carries the wrong type.
         bytes[1] = 0x02;
         config.deviceDescriptor = bytes;
     }},
    {"ShortConfigurationHeader",
     [](DeviceConfig& config) {
         // Five bytes arrive where a nine-byte configuration header is needed.
         config.configurationDescriptor = std::vector<std::uint8_t>{9, 2, 9, 0, 0};
     }},
    {"TotalLengthBelowTheHeader",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         // A total of 5 is smaller than the nine-byte header that states it.
         SetTotalLength(bytes, 5);
         config.configurationDescriptor = bytes;
     }},
    {"TotalLengthPromisesMoreThanArrives",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         // The header asks for 0x200 bytes, but the served bytes stay at the built length.
         SetTotalLength(bytes, 0x200);
         config.configurationDescriptor = bytes;
     }},
    {"TotalLengthCutsADescriptor",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         // A total of 30 ends partway through interface 0's endpoint descriptors, which begin at
         // offset 18.
         SetTotalLength(bytes, 30);
         config.configurationDescriptor = bytes;
     }},
    {"TotalLengthTooSmallForTheInterfaces",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         // Length field and data agree at 27 bytes, so the refusal has to come from the announced
         // interfaces not fitting, not from a length mismatch.
         SetTotalLength(bytes, 27);
         bytes.resize(27);
         config.configurationDescriptor = bytes;
     }},
    {"FiveInterfaces",
     [](DeviceConfig& config) { config.interfaces.push_back(kv::emu::StandardInterfaces()[3]); }},
    {"NinePipes",
     [](DeviceConfig& config) {
         // Interface 3's setting 0 gets nine endpoints at addresses 0x85 upward instead of its
         // own.
         config.interfaces[3].alternates[0].endpoints.clear();
         for (std::uint8_t i = 0; i < 9; ++i) {
             config.interfaces[3].alternates[0].endpoints.push_back(
                 {static_cast<std::uint8_t>(0x85 + i), 2, 512, 0});
         }
     }},
    {"ZeroLengthDescriptor",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         // A zero bLength would leave a walker that steps by bLength at the same offset forever.
         bytes[9 + 9] = 0;  // first endpoint descriptor
         config.configurationDescriptor = bytes;
     }},
    {"EndpointOverrunsTheEnd",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         bytes[bytes.size() - 7] = 0x40;  // last endpoint descriptor claims 64 bytes
         config.configurationDescriptor = bytes;
     }},
    {"MoreEndpointsDeclaredThanPresent",
     [](DeviceConfig& config) {
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         bytes[9 + 4] = 3;  // interface 0 setting 0 declares three endpoints, has two
         config.configurationDescriptor = bytes;
     }},
    {"AnnouncedInterfaceMissing",
     [](DeviceConfig& config) {
         // A single-interface descriptor is built, then byte 4, the header's interface count, is
         // raised to 2, so one announced interface has no descriptor.
         config.interfaces.resize(1);
         std::vector<std::uint8_t> bytes = BuiltConfiguration(config);
         bytes[4] = 2;
         config.configurationDescriptor = bytes;
     }},
};

class MalformedDescriptorTest : public UsbStackTest, public ::testing::WithParamInterface<MalformedCase> {};

// For every case the start returns STATUS_DEVICE_DATA_ERROR, no configuration-selecting request
// appears on the wire, nothing is kept, and the pool returns to its count.
TEST_P(MalformedDescriptorTest, IsRefusedBeforeTheConfigurationIsSelected) {
    DeviceConfig config;
    GetParam().make(config);
    Plug(config);
    EXPECT_EQ(Start(), STATUS_DEVICE_DATA_ERROR);
    for (const std::string& line : Wire()) {
        // rfind starting at position 0 matches only at the start of the line, so this fails for
        // any line that begins with the selection prefix.
        EXPECT_NE(line.rfind("CTRL 00 09", 0), 0u) << "configuration selected: " << line;
    }
    EXPECT_EQ(device->m_pUsbDeviceDescriptor, nullptr);
    EXPECT_EQ(device->m_pUsbConfigurationDescriptor, nullptr);
    for (const USBD_INTERFACE_INFORMATION* entry : device->m_pUsbInterfaces) {
        EXPECT_EQ(entry, nullptr);
    }
    EXPECT_EQ(kv::pool::OutstandingBlocks(), BlocksBefore());
}

// Case names become test names, so they must stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Descriptors, MalformedDescriptorTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& entry) {
                             return entry.param.name;
                         });

// Uses the same five-interface config as the FiveInterfaces case, and checks that the log reports
// both the count found and the limit.
TEST_F(UsbStackTest, TooManyInterfacesIsToldInTheLog) {
    DeviceConfig config;
    config.interfaces.push_back(kv::emu::StandardInterfaces()[3]);
    Plug(config);
    EXPECT_EQ(Start(), STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(Logged("StartUsb : 5 interfaces, at most 4 supported\n"));
}

}  // namespace
}  // namespace kv::usb::test
