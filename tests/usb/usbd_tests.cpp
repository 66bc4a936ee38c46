// The USBD library: parsing and checking configuration descriptors, building the
// select-configuration request.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "emulator/Descriptors.h"
#include "platform/kernel/Pool.h"
#include "platform/usb/Usbd.h"

namespace kv::usb::test {
namespace {

// The default emulator configuration, used as the base that each test then spoils.
std::vector<std::uint8_t> StandardConfiguration() {
    return kv::emu::BuildConfigurationDescriptor({});
}

USB_CONFIGURATION_DESCRIPTOR* AsConfiguration(std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
}

TEST(UsbdLibrary, ParseFindsInterfacesBySettingAndStopsAtTheEnd) {
    std::vector<std::uint8_t> bytes = StandardConfiguration();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    struct Lookup {
        LONG number;
        LONG alternate;
        bool found;
    };
    // Number -1 matches any interface; alternate 6 and interface 4 do not exist.
    for (const Lookup& lookup :
         {Lookup{0, 0, true}, Lookup{0, 5, true}, Lookup{0, 6, false}, Lookup{2, 1, true}, Lookup{3, 0, true},
          Lookup{4, 0, false}, Lookup{-1, 3, true}}) {
        SCOPED_TRACE(testing::Message() << lookup.number << "/" << lookup.alternate);
        USB_INTERFACE_DESCRIPTOR* found = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, lookup.number, lookup.alternate, -1, -1, -1);
        ASSERT_EQ(found != nullptr, lookup.found);
        if (found != nullptr) {
            EXPECT_EQ(found->bAlternateSetting, lookup.alternate);
            // When the lookup matched any number, only the alternate setting is checked.
            if (lookup.number >= 0) {
                EXPECT_EQ(found->bInterfaceNumber, lookup.number);
            }
        }
    }
    // Searching on from a found interface finds the next match only.
    USB_INTERFACE_DESCRIPTOR* first =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, 0, -1, -1, -1);
    // Starting one descriptor past the first match skips interface 0, setting 0, so the next
    // setting 0 found is interface 1's.
    USB_INTERFACE_DESCRIPTOR* second = USBD_ParseConfigurationDescriptorEx(
        configuration, reinterpret_cast<UCHAR*>(first) + first->bLength, -1, 0, -1, -1, -1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bInterfaceNumber, 1);
}

TEST(UsbdLibrary, ParseStopsAtADescriptorThatDoesNotFit) {
    std::vector<std::uint8_t> bytes = StandardConfiguration();
    // Byte 9 is the bLength of the descriptor right after the nine-byte configuration header.
    bytes[9] = 0;  // the first interface descriptor claims no length
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(AsConfiguration(bytes), bytes.data(), -1, -1, -1, -1, -1),
              nullptr);
    bytes = StandardConfiguration();
    bytes[9] = 0xFF;  // runs past wTotalLength
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(AsConfiguration(bytes), bytes.data(), -1, -1, -1, -1, -1),
              nullptr);
}

TEST(UsbdLibrary, CreateConfigurationRequestMakesRoomForEveryPipe) {
    std::vector<std::uint8_t> bytes = StandardConfiguration();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    // The fifth entry stays zeroed and ends the list.
    USBD_INTERFACE_LIST_ENTRY list[5] = {};
    for (LONG i = 0; i < 4; ++i) {
        list[i].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, i, 0, -1, -1, -1);
    }
    const SIZE_T before = kv::pool::OutstandingBlocks(USBD_POOL_TAG);
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    ASSERT_NE(urb, nullptr);
    // The whole request is a single allocation under the USBD tag.
    EXPECT_EQ(kv::pool::OutstandingBlocks(USBD_POOL_TAG), before + 1);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    // Pipe counts of interfaces 0 to 3 at setting 0.
    const ULONG pipes[] = {2, 0, 1, 1};
    ULONG expectedLength = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    // Interfaces follow one another in the URB, each at the previous one's end, so the URB length
    // is the header plus every interface's size.
    auto* at = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (ULONG i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reinterpret_cast<UCHAR*>(list[i].Interface), at);
        EXPECT_EQ(list[i].Interface->InterfaceNumber, i);
        EXPECT_EQ(list[i].Interface->AlternateSetting, 0);
        EXPECT_EQ(list[i].Interface->NumberOfPipes, pipes[i]);
        EXPECT_EQ(list[i].Interface->Length, GET_USBD_INTERFACE_SIZE(pipes[i]));
        for (ULONG pipe = 0; pipe < pipes[i]; ++pipe) {
            EXPECT_EQ(list[i].Interface->Pipes[pipe].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
        }
        at += list[i].Interface->Length;
        expectedLength += GET_USBD_INTERFACE_SIZE(pipes[i]);
    }
    EXPECT_EQ(urb->UrbHeader.Length, expectedLength);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration);
    // Freeing that one block returns the tag's count to where it was.
    ExFreePool(urb);
    EXPECT_EQ(kv::pool::OutstandingBlocks(USBD_POOL_TAG), before);
}

struct ValidationCase {
    const char* label;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    // Bytes left off the end of the buffer handed to validation.
    ULONG bufferShortBy;
    USHORT level;      // the lowest level that finds the fault
    long offendingAt;  // byte offset the check points at
};

class ValidateConfigurationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateConfigurationTest, FindsTheFaultFromItsLevelOn) {
    const ValidationCase& check = GetParam();
    std::vector<std::uint8_t> bytes = StandardConfiguration();
    check.spoil(bytes);
    // Only the BufferShorterThanTotalLength case shortens the length; the others pass the full
    // buffer.
    const auto length = static_cast<ULONG>(bytes.size() - check.bufferShortBy);
    for (USHORT level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        UCHAR* offending = nullptr;
        const USBD_STATUS status = USBD_ValidateConfigurationDescriptor(AsConfiguration(bytes), length, level,
                                                                        &offending, USBD_POOL_TAG);
        // Below the case's level the fault goes unnoticed and the check succeeds; from that level
        // on it must fail and point at the same byte.
        if (level < check.level) {
            EXPECT_EQ(status, USBD_STATUS_SUCCESS);
            continue;
        }
        EXPECT_EQ(status, USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR);
        ASSERT_NE(offending, nullptr);
        EXPECT_EQ(offending - bytes.data(), check.offendingAt);
    }
}

// Offsets follow the standard descriptor layout: 9 is the first interface, 18 and 25 its
// endpoints, 32 the next interface; bytes 4 and 13 are bNumInterfaces and bNumEndpoints, byte +2
// of an endpoint is its address, byte +3 of an interface its setting.
const ValidationCase kValidation[] = {
    {"BufferShorterThanTotalLength", [](std::vector<std::uint8_t>&) {}, 1, 1, 0},
    {"HeaderOfAnotherType", [](std::vector<std::uint8_t>& bytes) { bytes[1] = 4; }, 0, 1, 0},
    {"ShortHeader", [](std::vector<std::uint8_t>& bytes) { bytes[0] = 8; }, 0, 1, 0},
    {"ZeroLengthDescriptor", [](std::vector<std::uint8_t>& bytes) { bytes[18] = 0; }, 0, 2, 18},
    {"ShortEndpoint", [](std::vector<std::uint8_t>& bytes) { bytes[18] = 6; }, 0, 2, 18},
    {"EndpointCountMismatch", [](std::vector<std::uint8_t>& bytes) { bytes[13] = 1; }, 0, 3, 9},
    {"InterfaceNumberBeyondCount", [](std::vector<std::uint8_t>& bytes) { bytes[4] = 3; }, 0, 3,
     9 + 6 * 23 + 9 + 32},
    {"EndpointZero", [](std::vector<std::uint8_t>& bytes) { bytes[20] = 0x80; }, 0, 3, 18},
    {"DuplicateEndpoint", [](std::vector<std::uint8_t>& bytes) { bytes[27] = 0x81; }, 0, 3, 25},
    {"DuplicateSetting", [](std::vector<std::uint8_t>& bytes) { bytes[32 + 3] = 0; }, 0, 3, 32},
    {"MissingSettingZero", [](std::vector<std::uint8_t>& bytes) { bytes[9 + 6 * 23 + 3] = 1; }, 0, 3, 0},
};

// Each instance is named by its label.
INSTANTIATE_TEST_SUITE_P(Faults, ValidateConfigurationTest, ::testing::ValuesIn(kValidation),
                         [](const ::testing::TestParamInfo<ValidationCase>& entry) {
                             return entry.param.label;
                         });

TEST(UsbdLibrary, ValidateAcceptsTheStandardConfiguration) {
    std::vector<std::uint8_t> bytes = StandardConfiguration();
    // The offending pointer may be null when the caller does not want it.
    for (USHORT level = 1; level <= 3; ++level) {
        EXPECT_EQ(
            USBD_ValidateConfigurationDescriptor(AsConfiguration(bytes), static_cast<ULONG>(bytes.size()),
                                                 level, nullptr, USBD_POOL_TAG),
            USBD_STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace kv::usb::test
