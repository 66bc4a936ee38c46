// The emulated device on its own: naming a device, faults, the trace format and the standard
// requests as a host would send them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/Descriptors.h"
#include "emulator/UsbDevice.h"

namespace kv::emu {
namespace {

// One row of the device-name table: the text handed to ParseEmulatedDevice, whether it must parse,
// and the five DeviceConfig fields expected when it does. The field values of rejected rows are
// never read.
struct NameCase {
    const char* text;
    bool valid;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
};

// Runs Parses once per NameCase row given to INSTANTIATE_TEST_SUITE_P below.
class EmulatedDeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EmulatedDeviceNameTest, Parses) {
    const NameCase& name = GetParam();
    DeviceConfig config;
    std::string error;
    // ASSERT rather than EXPECT, so a row that parses when it should not stops here before its
    // zeroed fields are compared. The streamed error text shows why a valid row was refused.
    ASSERT_EQ(ParseEmulatedDevice(name.text, config, error), name.valid) << error;
    if (!name.valid) {
        EXPECT_FALSE(error.empty());
        // A refused name must leave the config as default-constructed. Comparing against a fresh
        // DeviceConfig keeps the check independent of what the default vendor happens to be.
        EXPECT_EQ(config.vendorId, DeviceConfig{}.vendorId);  // untouched
        return;
    }
    EXPECT_EQ(config.vendorId, name.vendorId);
    EXPECT_EQ(config.productId, name.productId);
    EXPECT_EQ(config.bcdDevice, name.bcdDevice);
    EXPECT_EQ(config.iManufacturer, name.iManufacturer);
    EXPECT_EQ(config.iProduct, name.iProduct);
}

// As the rows show, bare "emu" gives vendor 7E31, product 6522, bcdDevice 0100 and string indices
// 1 and 2. Colon-separated hex fields then override vendor, product, bcdDevice, iManufacturer and
// iProduct, in that order. Digits may be lower case, and short fields are zero-extended
// ("emu:1:2:3"). Refused: a vendor without a product, five hex digits in a 16-bit field (12345),
// an index over FF (100), a 0x prefix, a non-hex digit, six fields, empty fields, a prefix other
// than emu, and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Names, EmulatedDeviceNameTest,
    ::testing::Values(
        NameCase{"emu", true, 0x7E31, 0x6522, 0x0100, 0x01, 0x02},
        NameCase{"emu:7E31:6523", true, 0x7E31, 0x6523, 0x0100, 0x01, 0x02},
        NameCase{"emu:7e3a:6802:c010:2d:f3", true, 0x7E3A, 0x6802, 0xC010, 0x2D, 0xF3},
        NameCase{"emu:1:2:3", true, 0x0001, 0x0002, 0x0003, 0x01, 0x02},
        NameCase{"emu:7E31", false, 0, 0, 0, 0, 0}, NameCase{"emu:7E31:12345", false, 0, 0, 0, 0, 0},
        NameCase{"emu:7E31:6522:0100:100", false, 0, 0, 0, 0, 0},
        NameCase{"emu:0x7E:6522", false, 0, 0, 0, 0, 0}, NameCase{"emu:7E31:65G2", false, 0, 0, 0, 0, 0},
        NameCase{"emu:7E31:6522:1:2:3:4", false, 0, 0, 0, 0, 0}, NameCase{"emu:7E31::", false, 0, 0, 0, 0, 0},
        NameCase{"usb:7E31:6522", false, 0, 0, 0, 0, 0}, NameCase{"", false, 0, 0, 0, 0, 0}));

// One fault-spec row: the text for ParseFault, whether it must parse, and the kind and value
// expected when it does.
struct FaultCase {
    const char* text;
    bool valid;
    FaultKind kind;
    unsigned value;
};

class FaultParseTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultParseTest, Parses) {
    std::string error;
    // ParseFault signals failure with an empty optional. Only then is the error string checked for
    // a message.
    const std::optional<Fault> fault = ParseFault(GetParam().text, error);
    ASSERT_EQ(fault.has_value(), GetParam().valid) << error;
    if (fault.has_value()) {
        EXPECT_EQ(fault->kind, GetParam().kind);
        EXPECT_EQ(fault->value, GetParam().value);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// The rows fix the syntax. A bare "control-timeout" means a count of 1, and values may be given in
// 0x hex (0x10 gives 16). max-alt needs a value, takes 0, but refuses 256, so its range ends at
// 255. A count of zero, a negative number, trailing characters and an unknown fault name are all
// refused.
INSTANTIATE_TEST_SUITE_P(Faults, FaultParseTest,
                         ::testing::Values(FaultCase{"control-timeout", true, FaultKind::ControlTimeout, 1},
                                           FaultCase{"control-timeout=3", true, FaultKind::ControlTimeout, 3},
                                           FaultCase{"control-stall=0x10", true, FaultKind::ControlStall, 16},
                                           FaultCase{"max-alt=3", true, FaultKind::MaxAlternateSetting, 3},
                                           FaultCase{"max-alt=0", true, FaultKind::MaxAlternateSetting, 0},
                                           FaultCase{"max-alt", false, {}, 0},
                                           FaultCase{"max-alt=256", false, {}, 0},
                                           FaultCase{"control-timeout=0", false, {}, 0},
                                           FaultCase{"control-stall=-1", false, {}, 0},
                                           FaultCase{"control-stall=2x", false, {}, 0},
                                           FaultCase{"i2c-sleepy", false, {}, 0}));

// A trace line is "CTRL", then bmRequestType and bRequest as two uppercase hex digits, then
// wValue, wIndex and wLength as four each, then one two-digit field per data byte. For example,
// 0xab prints as AB. A record without data ends after wLength, with no trailing space.
TEST(ControlTraceFormat, IsUppercaseHexWithTheDataBytes) {
    EXPECT_EQ(FormatControlRecord({{0x80, 0x06, 0x0100, 0x0000, 0x0012}, {0x12, 0x01, 0xab}}),
              "CTRL 80 06 0100 0000 0012 12 01 AB");
    EXPECT_EQ(FormatControlRecord({{0x40, 0x01, 0x00ff, 0x02ff, 0x0000}, {}}), "CTRL 40 01 00FF 02FF 0000");
}

// Resizes the shared buffer to wLength before every request, so Control always gets exactly the
// room the setup packet asks for, even though one vector is reused across requests.
Reply Send(UsbDevice& device, kv::emu::Setup setup, std::vector<std::uint8_t>& data) {
    data.resize(setup.length);
    return device.Control(setup, data);
}

// The steps run in order on one device, and each leaves state behind for the next. SetInterface
// stalls before SetConfiguration(1) and succeeds after it. Other traced outcomes: wLength 8 cuts
// the 18-byte device descriptor to 8 bytes. The language list is a 2-byte header plus one 2-byte
// ID. The product string is a header plus 24 UTF-16 characters. There is no second configuration,
// no alternate 6, no fifth interface and no endpoint 0x8F. Vendor requests stall with no handler
// installed, and GET_DESCRIPTOR with the host-to-device bit stalls.
TEST(EmulatedUsbDevice, AnswersStandardRequestsAndRefusesWhatItDoesNotHave) {
    UsbDevice device;
    std::vector<std::uint8_t> data;
    struct Step {
        const char* label;
        kv::emu::Setup setup;
        Outcome outcome;
        std::size_t length;
    };
    const Step steps[] = {
        {"DeviceDescriptorCut", {0x80, 0x06, 0x0100, 0, 8}, Outcome::Ack, 8},
        {"StringLanguages", {0x80, 0x06, 0x0300, 0, 255}, Outcome::Ack, 4},
        {"ProductString", {0x80, 0x06, 0x0302, 0x0409, 255}, Outcome::Ack, 2 + 2 * 24},
        {"UnknownString", {0x80, 0x06, 0x0309, 0x0409, 255}, Outcome::Stall, 0},
        {"SecondConfiguration", {0x80, 0x06, 0x0201, 0, 9}, Outcome::Stall, 0},
        {"SetInterfaceUnconfigured", {0x01, 0x0B, 1, 0, 0}, Outcome::Stall, 0},
        {"SetConfigurationTwo", {0x00, 0x09, 2, 0, 0}, Outcome::Stall, 0},
        {"SetConfiguration", {0x00, 0x09, 1, 0, 0}, Outcome::Ack, 0},
        {"GetConfiguration", {0x80, 0x08, 0, 0, 1}, Outcome::Ack, 1},
        {"SetInterfaceFive", {0x01, 0x0B, 5, 0, 0}, Outcome::Ack, 0},
        {"SetInterfaceSix", {0x01, 0x0B, 6, 0, 0}, Outcome::Stall, 0},
        {"SetInterfaceOnFifthInterface", {0x01, 0x0B, 0, 4, 0}, Outcome::Stall, 0},
        {"GetInterface", {0x81, 0x0A, 0, 0, 1}, Outcome::Ack, 1},
        {"HaltVideoEndpoint", {0x02, 0x03, 0, 0x82, 0}, Outcome::Ack, 0},
        {"EndpointStatus", {0x82, 0x00, 0, 0x82, 2}, Outcome::Ack, 2},
        {"ClearHalt", {0x02, 0x01, 0, 0x82, 0}, Outcome::Ack, 0},
        {"ClearHaltOfAbsentEndpoint", {0x02, 0x01, 0, 0x8F, 0}, Outcome::Stall, 0},
        {"VendorWithoutBoard", {0xC0, 0x00, 0, 0x0100, 1}, Outcome::Stall, 0},
        {"ClassRequest", {0xA1, 0x81, 0, 0, 2}, Outcome::Stall, 0},
        {"DescriptorAsHostToDevice", {0x00, 0x06, 0x0100, 0, 0}, Outcome::Stall, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        const Reply reply = Send(device, step.setup, data);
        EXPECT_EQ(reply.outcome, step.outcome);
        EXPECT_EQ(reply.length, step.length);
    }
    // The state left by the sequence: configuration 1, interface 0 on alternate 5 (the refused
    // alternate 6 and the interface-4 request changed nothing), and endpoint 0x82 no longer halted
    // after its SET_FEATURE/CLEAR_FEATURE pair. There is one trace record per step, stalled ones
    // included.
    EXPECT_EQ(device.Configuration(), 1);
    EXPECT_EQ(device.AlternateSetting(0), 5);
    EXPECT_FALSE(device.EndpointHalted(0x82));
    EXPECT_EQ(device.Trace().Records().size(), std::size(steps));
}

// Counted faults name the nth request from injection. The timeout count of 2 and the stall count
// of 3 run side by side over the same requests, so request 2 gets no answer, request 3 stalls, and
// request 4 is answered normally, showing each fault fires only once.
TEST(EmulatedUsbDevice, CountedFaultsHitTheNthRequestOnce) {
    UsbDevice device;
    std::string error;
    ASSERT_TRUE(device.InjectFault("control-timeout=2", error)) << error;
    ASSERT_TRUE(device.InjectFault("control-stall=3", error)) << error;
    std::vector<std::uint8_t> data;
    const kv::emu::Setup descriptor{0x80, 0x06, 0x0100, 0, 18};
    EXPECT_EQ(Send(device, descriptor, data).outcome, Outcome::Ack);
    EXPECT_EQ(Send(device, descriptor, data).outcome, Outcome::NoAnswer);
    EXPECT_EQ(Send(device, descriptor, data).outcome, Outcome::Stall);
    EXPECT_EQ(Send(device, descriptor, data).outcome, Outcome::Ack);
    // Received requests are traced whatever became of them; unanswered ones return no bytes.
    const std::vector<std::string> lines = device.Trace().Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "CTRL 80 06 0100 0000 0012");
    EXPECT_EQ(lines[2], "CTRL 80 06 0100 0000 0012");
    // The string form of InjectFault refuses what ParseFault refuses, here a zero count.
    EXPECT_FALSE(device.InjectFault("control-timeout=0", error));
}

TEST(EmulatedUsbDevice, MaxAltRefusesHigherSettingsUntilCleared) {
    UsbDevice device;
    std::vector<std::uint8_t> data;
    // Configures first, because SetInterface stalls on an unconfigured device. The reply is not
    // checked.
    Send(device, {0x00, 0x09, 1, 0, 0}, data);
    // max-alt=2 caps accepted alternates at 2 inclusive: 3 stalls and 2 is acknowledged.
    device.InjectFault(Fault{FaultKind::MaxAlternateSetting, 2});
    EXPECT_EQ(Send(device, {0x01, 0x0B, 3, 0, 0}, data).outcome, Outcome::Stall);
    EXPECT_EQ(Send(device, {0x01, 0x0B, 2, 0, 0}, data).outcome, Outcome::Ack);
    // ClearFaults lifts the cap, so the device again accepts alternate 5.
    device.ClearFaults();
    EXPECT_EQ(Send(device, {0x01, 0x0B, 5, 0, 0}, data).outcome, Outcome::Ack);
}

TEST(EmulatedUsbDevice, TraceFileHoldsOneLinePerRequest) {
    const std::string path = ::testing::TempDir() + "kv_usb_trace.txt";
    UsbDevice device;
    std::string error;
    // The file is opened before any request. Both records sent afterwards must end up in it.
    ASSERT_TRUE(device.Trace().WriteTo(path, error)) << error;
    std::vector<std::uint8_t> data;
    Send(device, {0x80, 0x06, 0x0100, 0, 18}, data);
    Send(device, {0x00, 0x09, 1, 0, 0}, data);
    // The file is read while the device is still alive, so each record has to reach the file as it
    // is traced, not only when the trace is destroyed.
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    EXPECT_EQ(lines, device.Trace().Lines());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "CTRL 00 09 0001 0000 0000");
    // Removes the temporary file before the failure case, so later runs start without it.
    std::remove(path.c_str());
    // A failed open returns false and puts the offending path into the error text.
    EXPECT_FALSE(device.Trace().WriteTo("/nonexistent-directory/trace.txt", error));
    EXPECT_NE(error.find("/nonexistent-directory/trace.txt"), std::string::npos);
}

TEST(EmulatedUsbDevice, DescriptorsFollowTheConfiguredModel) {
    DeviceConfig config;
    config.vendorId = 0x7E44;
    config.productId = 0x8210;
    config.bcdDevice = 0xC010;
    config.iManufacturer = 0x14;
    config.iProduct = 0xF3;
    config.iSerialNumber = 0x00;
    // The expected bytes: length 18, type 1, bcdUSB 0x0200, class, subclass and protocol 0, max
    // packet 64, then vendor 0x7E44, product 0x8210 and bcdDevice 0xC010, each little-endian.
    // After those come the three string indices as configured and one configuration.
    const std::vector<std::uint8_t> descriptor = BuildDeviceDescriptor(config);
    EXPECT_EQ(descriptor, (std::vector<std::uint8_t>{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x44, 0x7E, 0x10, 0x82,
                                                     0x10, 0xC0, 0x14, 0xF3, 0x00, 1}));
    UsbDevice device(config);
    std::vector<std::uint8_t> data;
    // 0x14 is the configured iManufacturer, so the reply is the 2-byte header plus the
    // manufacturer text in UTF-16, two bytes per character.
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0314, 0x0409, 255}, data).length,
              2 + 2 * config.manufacturer.size());
    // Index 0 is the language list, never the serial number.
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0300, 0, 255}, data).length, 4u);
}

}  // namespace
}  // namespace kv::emu
