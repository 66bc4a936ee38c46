// Pin handles: the connection state and master clock the host serves, read-stream requests with
// their completion, and a pin handle closed with requests pending.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ks/client/KsClient.h"
#include "tests/ks/property_test_driver.h"

namespace {

using namespace property_test;
using kv::ks::client::KsHandle;
using kv::ks::client::KsOverlapped;

// Size of each client buffer and its FrameExtent; a filled read is expected to report exactly this
// many bytes in DataUsed.
constexpr ULONG kFrame = 64;

// Each test gets a started test device, the one capture filter and a read pin on it. g_stateWalk
// and g_fillBuffers are globals shared with the test driver, so SetUp resets them because an
// earlier test may have changed them. TearDown closes only the filter.
class PinHandle : public ::testing::Test {
  protected:
    void SetUp() override {
        g_stateWalk.clear();
        g_fillBuffers = true;
        const auto interfaces = kv::ks::client::EnumerateFilters(&KSCATEGORY_CAPTURE);
        ASSERT_EQ(interfaces.size(), 1u);
        ASSERT_EQ(kv::ks::client::OpenFilter(interfaces[0].Path, &filter), STATUS_SUCCESS);
        ASSERT_EQ(Create(GENERIC_READ, &pin), STATUS_SUCCESS);
    }
    void TearDown() override { kv::ks::client::CloseHandle(filter); }

    // Lays out a KSPIN_CONNECT immediately followed by a KSDATAFORMAT copied from kRange, in one
    // buffer whose size is passed along. PinId stays 0 and PinToHandle null through
    // value-initialisation; access decides whether the pin may be read.
    NTSTATUS Create(ACCESS_MASK access, KsHandle* created) {
        std::vector<std::uint8_t> connect(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT));
        KSPIN_CONNECT header{};
        header.Interface = {MakeGuid("{1A8766A0-62CE-11CF-A5D6-28DB04C10000}"), 0, 0};
        header.Medium = {MakeGuid("{4747B320-62CE-11CF-A5D6-28DB04C10000}"), 0, 0};
        std::memcpy(connect.data(), &header, sizeof(header));
        std::memcpy(connect.data() + sizeof(header), &kRange, sizeof(KSDATAFORMAT));
        return kv::ks::client::KsCreatePin(filter, reinterpret_cast<const KSPIN_CONNECT*>(connect.data()),
                                           static_cast<ULONG>(connect.size()), access, created);
    }
    // value is the output buffer for a GET and the input for a SET; returned receives the byte
    // count the call reports.
    NTSTATUS Property(KsHandle on, const GUID& set, ULONG id, ULONG flags, void* value, ULONG length,
                      ULONG* returned) {
        const KSPROPERTY property{set, id, flags};
        return kv::ks::client::KsSynchronousDeviceControl(on, IOCTL_KS_PROPERTY, &property, sizeof(property),
                                                          value, length, returned);
    }
    NTSTATUS SetState(KSSTATE state) {
        ULONG returned = 0;
        return Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &state,
                        sizeof(state), &returned);
    }
    // Starts from -1 so a GET that writes nothing cannot pass as STOP, and also checks that
    // exactly one KSSTATE was returned.
    KSSTATE State() {
        KSSTATE state = static_cast<KSSTATE>(-1);
        ULONG returned = 0;
        EXPECT_EQ(Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET,
                           &state, sizeof(state), &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, sizeof(state));
        return state;
    }

    // Client buffers and their headers, as an application lays them out.
    struct Buffers {
        // Builds count buffers of kFrame bytes with one header per buffer; each header's Data
        // points into data[i], so data must not be resized afterwards.
        explicit Buffers(ULONG count) : data(count, std::vector<std::uint8_t>(kFrame)), headers(count) {
            for (ULONG i = 0; i < count; ++i) {
                headers[i].Size = sizeof(KSSTREAM_HEADER);
                headers[i].FrameExtent = kFrame;
                headers[i].Data = data[i].data();
            }
        }
        // Length of the header array in bytes, e.g. 3 headers give 3 * sizeof(KSSTREAM_HEADER);
        // read-stream takes this as its buffer length.
        ULONG Length() const { return static_cast<ULONG>(headers.size() * sizeof(KSSTREAM_HEADER)); }
        std::vector<std::vector<std::uint8_t>> data;
        std::vector<KSSTREAM_HEADER> headers;
    };

    // Declared first, so the device exists before SetUp opens anything and is destroyed only after
    // TearDown and the handle members.
    StartedTestDevice device;
    KsHandle filter = 0;
    KsHandle pin = 0;
};

// A single SET from STOP to RUN and back is recorded by the driver as six single steps, showing
// that the host passes through every state in between, in both directions.
TEST_F(PinHandle, StateWalksThroughEveryStateBetween) {
    EXPECT_EQ(State(), KSSTATE_STOP);
    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(State(), KSSTATE_RUN);
    ASSERT_EQ(SetState(KSSTATE_STOP), STATUS_SUCCESS);
    const std::vector<std::pair<KSSTATE, KSSTATE>> expected = {
        {KSSTATE_STOP, KSSTATE_ACQUIRE}, {KSSTATE_ACQUIRE, KSSTATE_PAUSE}, {KSSTATE_PAUSE, KSSTATE_RUN},
        {KSSTATE_RUN, KSSTATE_PAUSE},    {KSSTATE_PAUSE, KSSTATE_ACQUIRE}, {KSSTATE_ACQUIRE, KSSTATE_STOP}};
    EXPECT_EQ(g_stateWalk, expected);

    ULONG returned = 0;
    // 7 is outside the KSSTATE values, so the SET is refused with STATUS_INVALID_PARAMETER.
    KSSTATE bogus = static_cast<KSSTATE>(7);
    EXPECT_EQ(Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &bogus,
                       sizeof(bogus), &returned),
              STATUS_INVALID_PARAMETER);
    // A two-byte buffer is too small for the four-byte state: the GET fails but still reports in
    // returned the 4 bytes it needs.
    std::uint16_t shortValue = 0;
    EXPECT_EQ(Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET,
                       &shortValue, sizeof(shortValue), &returned),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(returned, 4u);
    ULONG access = 0;
    EXPECT_EQ(Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_BASICSUPPORT,
                       &access, sizeof(access), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(access, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    // The state is a pin's: a filter handle does not carry it.
    EXPECT_EQ(Property(filter, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET,
                       &access, sizeof(access), &returned),
              STATUS_NOT_FOUND);
}

// The GET reports whether a clock is set, not the value given: setting 0x1234 reads back as 1 and
// setting 0 reads back as 0.
TEST_F(PinHandle, MasterClockIsGivenAndTakenBack) {
    ULONG returned = 0;
    std::uint64_t clock = 0;
    ASSERT_EQ(Property(pin, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_GET, &clock,
                       sizeof(clock), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(clock, 0u);
    for (const std::uint64_t given : {std::uint64_t{0x1234}, std::uint64_t{0}}) {
        std::uint64_t value = given;
        ASSERT_EQ(Property(pin, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET,
                           &value, sizeof(value), &returned),
                  STATUS_SUCCESS);
        ASSERT_EQ(Property(pin, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_GET,
                           &clock, sizeof(clock), &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(clock, given != 0 ? 1u : 0u);
    }
}

TEST_F(PinHandle, ReadStreamCompletesThroughTheOverlapped) {
    // The pin must be running first; in STOP the same request is refused (see ReadStreamRefusals).
    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Buffers buffers(3);
    KsOverlapped overlapped;
    ULONG returned = 0;
    const NTSTATUS status =
        kv::ks::client::KsDeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, buffers.headers.data(),
                                          buffers.Length(), &returned, &overlapped);
    // The overlapped call may finish at once or stay pending; either way Wait gives the final
    // status and the byte count, which equals the header array length, and the driver fills every
    // buffer with 0x5A.
    ASSERT_TRUE(status == STATUS_PENDING || status == STATUS_SUCCESS) << std::hex << status;
    ULONG bytes = 0;
    EXPECT_EQ(overlapped.Wait(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, buffers.Length());
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(buffers.headers[i].DataUsed, kFrame);
        EXPECT_EQ(buffers.data[i], std::vector<std::uint8_t>(kFrame, 0x5A));
    }
    // The synchronous form waits by itself.
    Buffers more(1);
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0,
                                                         more.headers.data(), more.Length(), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(more.headers[0].DataUsed, kFrame);
}

// The STOP check runs before the state is set to RUN. Lengths that do not match the header array
// (one cut by 8 bytes, and a bare 40) are refused, and a pin created for GENERIC_WRITE alone may
// not be read.
TEST_F(PinHandle, ReadStreamRefusals) {
    Buffers buffers(2);
    ULONG returned = 0;
    // In STOP nothing is queued.
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0,
                                                         buffers.headers.data(), buffers.Length(), &returned),
              STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(
        kv::ks::client::KsSynchronousDeviceControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0,
                                                   buffers.headers.data(), buffers.Length() - 8, &returned),
        STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0,
                                                         buffers.headers.data(), 40, &returned),
              STATUS_INVALID_BUFFER_SIZE);
    KsHandle writeOnly = 0;
    ASSERT_EQ(Create(GENERIC_WRITE, &writeOnly), STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(writeOnly, IOCTL_KS_READ_STREAM, nullptr, 0,
                                                         buffers.headers.data(), buffers.Length(), &returned),
              STATUS_ACCESS_DENIED);
}

// With g_fillBuffers off the driver leaves reads pending, so the close is what ends them: they
// complete with success or cancellation and no data. g_stateWalk is cleared just before the close,
// so its last step shows that the close took the pin back to STOP.
TEST_F(PinHandle, ClosingThePinEndsPendingReads) {
    g_fillBuffers = false;
    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Buffers buffers(2);
    KsOverlapped overlapped;
    ULONG returned = 0;
    ASSERT_EQ(kv::ks::client::KsDeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, buffers.headers.data(),
                                                buffers.Length(), &returned, &overlapped),
              STATUS_PENDING);
    EXPECT_FALSE(overlapped.IsComplete());
    g_stateWalk.clear();
    EXPECT_EQ(kv::ks::client::CloseHandle(pin), STATUS_SUCCESS);
    ULONG bytes = 0;
    const NTSTATUS status = overlapped.Wait(&bytes);
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED) << std::hex << status;
    EXPECT_EQ(buffers.headers[0].DataUsed, 0u);
    EXPECT_EQ(buffers.headers[1].DataUsed, 0u);
    ASSERT_FALSE(g_stateWalk.empty());
    EXPECT_EQ(g_stateWalk.back().second, KSSTATE_STOP);
}

}  // namespace
