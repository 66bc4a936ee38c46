// The host's pin property set on the small test minidriver: what the host supplies where a pin
// declares nothing (mediums, interfaces, category, name, intersect handler), the padding between
// ranges of odd sizes, and a minidriver item of the set taking precedence over the host's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ks/client/KsClient.h"
#include "tests/ks/property_test_driver.h"

namespace {

using namespace property_test;
using kv::ks::client::KsHandle;

struct Reply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    std::vector<std::uint8_t> bytes;
};

// Passes a null output pointer when length is 0, so a zero-length call is a pure size query. On
// STATUS_BUFFER_OVERFLOW, `returned` carries the size needed. The output buffer is zero-filled
// first, so unwritten bytes read as 0.
Reply Send(KsHandle filter, const void* request, ULONG requestLength, ULONG length) {
    Reply reply;
    reply.bytes.assign(length, 0);
    reply.status = kv::ks::client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, request, requestLength, length == 0 ? nullptr : reply.bytes.data(), length,
        &reply.returned);
    return reply;
}

// Builds a KSP_PIN get request on the pin set for `pinId`. The Reserved field stays zero through
// value-initialisation.
Reply Get(KsHandle filter, ULONG id, ULONG pinId, ULONG length) {
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
    request.PinId = pinId;
    return Send(filter, &request, sizeof(request), length);
}

// The device member is constructed before SetUp runs and destroyed after TearDown, so the filter
// is opened on a started device and closed before that device goes away.
class PinSet : public ::testing::Test {
  protected:
    void SetUp() override {
        // Exactly one video-category filter must be registered; otherwise SetUp stops before
        // opening anything.
        const auto interfaces = kv::ks::client::EnumerateFilters(&KSCATEGORY_VIDEO);
        ASSERT_EQ(interfaces.size(), 1u);
        ASSERT_EQ(kv::ks::client::OpenFilter(interfaces[0].Path, &filter), STATUS_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS); }

    std::unique_ptr<StartedTestDevice> device = std::make_unique<StartedTestDevice>();
    KsHandle filter = 0;
};

TEST_F(PinSet, WhatThePinsDeclareAndWhatTheHostSuppliesForWhatTheyDoNot) {
    ULONG count = 0;
    const KSPROPERTY ctypes{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    // Four bytes hold the ULONG pin count; the request is a bare KSPROPERTY because this item
    // takes no pin id.
    const Reply types = Send(filter, &ctypes, sizeof(ctypes), 4);
    ASSERT_EQ(types.status, STATUS_SUCCESS);
    std::memcpy(&count, types.bytes.data(), sizeof(count));
    EXPECT_EQ(count, 2u);

    struct MediumCase {
        ULONG pinId;
        KSPIN_MEDIUM expected;
        KSPIN_COMMUNICATION communication;
    };
    // Pin 0 is expected to report the standard any-instance medium and sink communication. Pin 1
    // is expected to report kBridgeMedium and bridge communication.
    for (const MediumCase& c :
         {MediumCase{0, {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}, KSPIN_COMMUNICATION_SINK},
          MediumCase{1, kBridgeMedium, KSPIN_COMMUNICATION_BRIDGE}}) {
        SCOPED_TRACE(c.pinId);
        const Reply mediums = Get(filter, KSPROPERTY_PIN_MEDIUMS, c.pinId, 64);
        ASSERT_EQ(mediums.status, STATUS_SUCCESS);
        // Although 64 bytes are offered, only one multiple-item header plus one medium is reported
        // back, and the header's Size repeats that count.
        ASSERT_EQ(mediums.returned, sizeof(KSMULTIPLE_ITEM) + sizeof(KSPIN_MEDIUM));
        KSMULTIPLE_ITEM header;
        KSPIN_MEDIUM medium;
        std::memcpy(&header, mediums.bytes.data(), sizeof(header));
        std::memcpy(&medium, mediums.bytes.data() + sizeof(header), sizeof(medium));
        EXPECT_EQ(header.Size, mediums.returned);
        EXPECT_EQ(header.Count, 1u);
        EXPECT_EQ(medium.Set, c.expected.Set);
        EXPECT_EQ(medium.Id, c.expected.Id);

        const Reply interfaces = Get(filter, KSPROPERTY_PIN_INTERFACES, c.pinId, 64);
        ASSERT_EQ(interfaces.status, STATUS_SUCCESS);
        KSPIN_INTERFACE standard;
        // Only the first interface after the multiple-item header is checked.
        std::memcpy(&standard, interfaces.bytes.data() + sizeof(KSMULTIPLE_ITEM), sizeof(standard));
        EXPECT_EQ(standard.Set, KSINTERFACESETID_Standard);

        const Reply communication = Get(filter, KSPROPERTY_PIN_COMMUNICATION, c.pinId, 4);
        ASSERT_EQ(communication.status, STATUS_SUCCESS);
        KSPIN_COMMUNICATION value;
        std::memcpy(&value, communication.bytes.data(), sizeof(value));
        EXPECT_EQ(value, c.communication);
        // No category declared: none to give.
        EXPECT_EQ(Get(filter, KSPROPERTY_PIN_CATEGORY, c.pinId, 16).status, STATUS_NOT_FOUND);
    }
}

TEST_F(PinSet, RangesOfOddSizesArePaddedToEightBytes) {
    // A zero-length request asks only for the size: overflow status with the full list length in
    // `returned`.
    const Reply size = Get(filter, KSPROPERTY_PIN_DATARANGES, 0, 0);
    ASSERT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
    // 64, then 68 padded to 72, then 64.
    const ULONG expected = sizeof(KSMULTIPLE_ITEM) + 64 + 72 + 64;
    ASSERT_EQ(size.returned, expected);
    // One byte short of the full list is refused with STATUS_BUFFER_TOO_SMALL rather than the
    // overflow of a zero-length query.
    EXPECT_EQ(Get(filter, KSPROPERTY_PIN_DATARANGES, 0, expected - 1).status, STATUS_BUFFER_TOO_SMALL);
    // Sixteen spare bytes do not change `returned`, which stays the exact list length.
    const Reply ranges = Get(filter, KSPROPERTY_PIN_DATARANGES, 0, expected + 16);
    ASSERT_EQ(ranges.status, STATUS_SUCCESS);
    ASSERT_EQ(ranges.returned, expected);
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, ranges.bytes.data(), sizeof(header));
    EXPECT_EQ(header.Size, expected);
    EXPECT_EQ(header.Count, 3u);
    const std::uint8_t* list = ranges.bytes.data() + sizeof(header);
    EXPECT_EQ(std::memcmp(list, &kRange, sizeof(kRange)), 0);
    // Only the 68 meaningful bytes of kOddRange are compared; the next four are padding.
    EXPECT_EQ(std::memcmp(list + 64, &kOddRange, 68), 0);
    // The padding is zero and the third range starts on the next 8-byte boundary.
    EXPECT_EQ(std::memcmp(list + 64 + 68, "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(list + 64 + 72, &kRange, sizeof(kRange)), 0);
}

TEST_F(PinSet, WithoutAnIntersectHandlerThePinsRangeHeaderIsTheFormat) {
    // The odd range's subtype (UYVY) first, which only the pin's second range carries.
    std::vector<LONGLONG> words((sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + 72) / 8, 0);
    auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
    // The header counts the padded size (8 + 72 = 80) even though only 68 range bytes are copied;
    // the remaining 4 stay zero from the vector.
    const KSMULTIPLE_ITEM header{sizeof(KSMULTIPLE_ITEM) + 72, 1};
    std::memcpy(bytes, &request, sizeof(request));
    std::memcpy(bytes + sizeof(request), &header, sizeof(header));
    std::memcpy(bytes + sizeof(request) + sizeof(header), &kOddRange, 68);
    const ULONG length = static_cast<ULONG>(words.size() * 8);
    // With no output buffer the host reports the size of one KSDATAFORMAT as overflow.
    const Reply size = Send(filter, bytes, length, 0);
    EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size.returned, sizeof(KSDATAFORMAT));
    EXPECT_EQ(Send(filter, bytes, length, sizeof(KSDATAFORMAT) - 1).status, STATUS_BUFFER_TOO_SMALL);
    const Reply format = Send(filter, bytes, length, sizeof(KSDATAFORMAT));
    ASSERT_EQ(format.status, STATUS_SUCCESS);
    KSDATAFORMAT answer;
    std::memcpy(&answer, format.bytes.data(), sizeof(answer));
    EXPECT_EQ(answer.FormatSize, sizeof(KSDATAFORMAT));
    // The returned format is the range's own header: its SubFormat is the odd range's.
    EXPECT_EQ(answer.SubFormat, kOddRange.Range.SubFormat);
}

TEST_F(PinSet, TheMinidriversOwnItemOfTheSetWins) {
    // g_seen is cleared so the call count below counts only this test's handler runs.
    g_seen = {};
    const Reply name = Get(filter, KSPROPERTY_PIN_NAME, 0, 64);
    EXPECT_EQ(name.status, STATUS_SUCCESS);
    // The minidriver's handler answered the name request instead of the host's.
    EXPECT_EQ(g_seen.handler, "pin-name");
    EXPECT_EQ(g_seen.calls, 1);
    // The items it leaves out are the host's.
    EXPECT_EQ(Get(filter, KSPROPERTY_PIN_DATAFLOW, 0, 4).status, STATUS_SUCCESS);
    // The count staying at 1 shows the dataflow request never reached a minidriver handler.
    EXPECT_EQ(g_seen.calls, 1);
}

}  // namespace
