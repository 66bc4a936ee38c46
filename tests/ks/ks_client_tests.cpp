// The client calls on handles: filter interfaces, opening and closing, stale and unknown handles,
// pin creation refusals and a device removed under open handles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ks/client/KsClient.h"
#include "tests/ks/property_test_driver.h"

namespace {

using namespace property_test;
using kv::ks::client::KsHandle;

// Interface set and medium set put into every connect request these tests build.
constexpr GUID kStandardInterfaces = MakeGuid("{1A8766A0-62CE-11CF-A5D6-28DB04C10000}");
constexpr GUID kStandardMediums = MakeGuid("{4747B320-62CE-11CF-A5D6-28DB04C10000}");

// Builds a KSPIN_CONNECT followed by a KSDATAFORMAT copied from kRange. A non-null pinTo makes it
// a pin-to-pin connect, which the filter refuses.
std::vector<std::uint8_t> Connect(ULONG pinId, const KSPIN_MEDIUM& medium, PVOID pinTo = nullptr) {
    std::vector<std::uint8_t> bytes(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT));
    KSPIN_CONNECT header{};
    header.Interface = {kStandardInterfaces, 0, 0};
    header.Medium = medium;
    header.PinId = pinId;
    header.PinToHandle = pinTo;
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + sizeof(header), &kRange, sizeof(KSDATAFORMAT));
    return bytes;
}

// Always asks for GENERIC_READ; the connect buffer's full size is passed as its length.
NTSTATUS CreatePin(KsHandle filter, const std::vector<std::uint8_t>& connect, KsHandle* pin) {
    return kv::ks::client::KsCreatePin(filter, reinterpret_cast<const KSPIN_CONNECT*>(connect.data()),
                                       static_cast<ULONG>(connect.size()), GENERIC_READ, pin);
}

// Issues a GET on property id of kSetA into a ULONG and returns only the status, so it serves as a
// probe for whether a handle is still served.
NTSTATUS Get(KsHandle handle, ULONG id) {
    const KSPROPERTY property{kSetA, id, KSPROPERTY_TYPE_GET};
    ULONG value = 0;
    ULONG returned = 0;
    return kv::ks::client::KsSynchronousDeviceControl(handle, IOCTL_KS_PROPERTY, &property, sizeof(property),
                                                      &value, sizeof(value), &returned);
}

// The device is held through a unique_ptr so a test can remove it in mid-test with reset().
class KsClient : public ::testing::Test {
  protected:
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function; it
    // expects exactly one filter in the video category.
    KsHandle Open() {
        const auto interfaces = kv::ks::client::EnumerateFilters(&KSCATEGORY_VIDEO);
        KsHandle filter = 0;
        EXPECT_EQ(interfaces.size(), 1u);
        EXPECT_EQ(kv::ks::client::OpenFilter(interfaces.at(0).Path, &filter), STATUS_SUCCESS);
        return filter;
    }

    std::unique_ptr<StartedTestDevice> device = std::make_unique<StartedTestDevice>();
};

// Enumeration yields one interface per category, capture first; the path is compared lower-case,
// and opening by an upper-cased copy still succeeds, while a path with one extra character fails
// and leaves kInvalidKsHandle in filter.
TEST_F(KsClient, EnumeratesOneInterfacePerCategoryAndOpensByPathInAnyCase) {
    const auto all = kv::ks::client::EnumerateFilters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Path,
              "\\\\?\\usb#vid_0b7c&pid_0001#test#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\"
              "{0b7c1e40-5a3d-4f0e-9c61-2f8d3b7a2001}");
    EXPECT_EQ(all[0].Category, KSCATEGORY_CAPTURE);
    EXPECT_EQ(all[1].Category, KSCATEGORY_VIDEO);
    EXPECT_EQ(all[1].Reference, "{0b7c1e40-5a3d-4f0e-9c61-2f8d3b7a2001}");
    EXPECT_EQ(all[1].DeviceInstance, "USB\\VID_0B7C&PID_0001\\TEST");

    std::string upper = all[1].Path;
    for (char& c : upper) {
        // The cast to unsigned char keeps std::toupper defined for chars with the high bit set.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    KsHandle filter = 0;
    ASSERT_EQ(kv::ks::client::OpenFilter(upper, &filter), STATUS_SUCCESS);
    EXPECT_EQ(Get(filter, 1), STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);

    EXPECT_EQ(kv::ks::client::OpenFilter(all[1].Path + "x", &filter), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(filter, kv::ks::client::kInvalidKsHandle);
}

// Handle 0, a closed handle and one never handed out must all be refused the same way by property,
// pin creation and close. pin starts at 1 so the test sees CreatePin write kInvalidKsHandle on
// failure.
TEST_F(KsClient, UnknownAndClosedHandlesAreRefused) {
    const KsHandle filter = Open();
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
    const auto connect = Connect(0, {kStandardMediums, 0, 0});
    for (const KsHandle handle : {KsHandle{0}, filter, KsHandle{0x7FFFFFFF}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(Get(handle, 1), STATUS_INVALID_HANDLE);
        KsHandle pin = 1;
        EXPECT_EQ(CreatePin(handle, connect, &pin), STATUS_INVALID_HANDLE);
        EXPECT_EQ(pin, kv::ks::client::kInvalidKsHandle);
        EXPECT_EQ(kv::ks::client::CloseHandle(handle), STATUS_INVALID_HANDLE);
    }
    // A new filter gets a new handle: the closed one stays closed.
    const KsHandle again = Open();
    // Handles are not reused: a fresh open gets a different value and the old one still fails.
    EXPECT_NE(again, filter);
    EXPECT_EQ(Get(filter, 1), STATUS_INVALID_HANDLE);
    EXPECT_EQ(kv::ks::client::CloseHandle(again), STATUS_SUCCESS);
}

// Closing the filter also invalidates its pin, so the later pin close is itself refused.
TEST_F(KsClient, ClosingTheFilterClosesItsPinHandles) {
    const KsHandle filter = Open();
    KsHandle pin = 0;
    ASSERT_EQ(CreatePin(filter, Connect(0, {kStandardMediums, 0, 0}), &pin), STATUS_SUCCESS);
    EXPECT_EQ(Get(pin, 7), STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
    EXPECT_EQ(Get(pin, 7), STATUS_INVALID_HANDLE);
    EXPECT_EQ(kv::ks::client::CloseHandle(pin), STATUS_INVALID_HANDLE);
}

// A pin is created first so that one case can target a pin handle. Each case presets created to 1
// to see it reset on failure. "no format" sends only 8 bytes after the header; marker's address
// serves only as a non-null PinToHandle.
TEST_F(KsClient, PinCreationRefusals) {
    const KsHandle filter = Open();
    KsHandle pin = 0;
    ASSERT_EQ(CreatePin(filter, Connect(0, {kStandardMediums, 0, 0}), &pin), STATUS_SUCCESS);
    int marker = 0;
    struct Refusal {
        const char* what;
        KsHandle on;
        std::vector<std::uint8_t> connect;
        NTSTATUS status;
    };
    const Refusal refusals[] = {
        {"bridge pin", filter, Connect(1, kBridgeMedium), STATUS_INVALID_DEVICE_REQUEST},
        {"no such pin", filter, Connect(2, {kStandardMediums, 0, 0}), STATUS_NOT_FOUND},
        {"foreign medium", filter, Connect(0, {kSetB, 9, 0}), STATUS_NO_MATCH},
        {"pin to pin", filter, Connect(0, {kStandardMediums, 0, 0}, &marker), STATUS_NOT_SUPPORTED},
        {"no format", filter, std::vector<std::uint8_t>(sizeof(KSPIN_CONNECT) + 8), STATUS_INVALID_PARAMETER},
        {"on a pin handle", pin, Connect(0, {kStandardMediums, 0, 0}), STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        KsHandle created = 1;
        EXPECT_EQ(CreatePin(r.on, r.connect, &created), r.status);
        EXPECT_EQ(created, kv::ks::client::kInvalidKsHandle);
    }
    // A format that claims more bytes than were sent.
    auto lying = Connect(0, {kStandardMediums, 0, 0});
    const ULONG claimed = sizeof(KSDATAFORMAT) + 1;
    std::memcpy(lying.data() + sizeof(KSPIN_CONNECT), &claimed, sizeof(claimed));
    KsHandle created = 1;
    EXPECT_EQ(CreatePin(filter, lying, &created), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
}

TEST_F(KsClient, RequestsAndIoctlsTheHandleDoesNotServe) {
    const KsHandle filter = Open();
    ULONG returned = 0;
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_READ_STREAM, nullptr, 0, buffer,
                                                         sizeof(buffer), &returned),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(
        kv::ks::client::KsSynchronousDeviceControl(filter, 0x12345678, nullptr, 0, nullptr, 0, &returned),
        STATUS_INVALID_DEVICE_REQUEST);
    // A property request with a null input buffer but a length of 24 is refused as invalid.
    EXPECT_EQ(kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, nullptr, 24, buffer, 4,
                                                         &returned),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
}

// After removal enumeration is empty and both handles answer STATUS_DEVICE_NOT_CONNECTED. Closing
// the filter still succeeds and takes its pin with it, so the pin close then finds no handle.
TEST_F(KsClient, ARemovedDeviceLeavesItsHandlesDisconnected) {
    const KsHandle filter = Open();
    KsHandle pin = 0;
    ASSERT_EQ(CreatePin(filter, Connect(0, {kStandardMediums, 0, 0}), &pin), STATUS_SUCCESS);
    device.reset();
    EXPECT_TRUE(kv::ks::client::EnumerateFilters().empty());
    EXPECT_EQ(Get(filter, 1), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Get(pin, 7), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::client::CloseHandle(pin), STATUS_INVALID_HANDLE);
}

// Thread 0 creates, queries and closes pins; threads 1 to 3 query the filter, while the main
// thread closes it. Any status other than success or STATUS_INVALID_HANDLE sets failed and keeps
// the status in unexpected, which is reported once after the joins.
TEST_F(KsClient, RequestsFromSeveralThreadsWhileTheFilterCloses) {
    const KsHandle filter = Open();
    std::atomic<int> started{0};
    std::atomic<bool> failed{false};
    std::atomic<NTSTATUS> unexpected{STATUS_SUCCESS};
    const auto check = [&](NTSTATUS status, bool ok) {
        if (!ok) {
            failed = true;
            unexpected = status;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < 300; ++i) {
                if (t == 0) {
                    KsHandle pin = 0;
                    const NTSTATUS created = CreatePin(filter, Connect(0, {kStandardMediums, 0, 0}), &pin);
                    if (NT_SUCCESS(created)) {
                        const NTSTATUS got = Get(pin, 7);
                        check(got, got == STATUS_SUCCESS || got == STATUS_INVALID_HANDLE);
                        // Its status is ignored because the filter close may already have closed
                        // this pin.
                        kv::ks::client::CloseHandle(pin);
                    } else {
                        check(created, created == STATUS_INVALID_HANDLE);
                    }
                    continue;
                }
                const NTSTATUS status = Get(filter, 1);
                check(status, status == STATUS_SUCCESS || status == STATUS_INVALID_HANDLE);
            }
        });
    }
    // Waits until all four threads are running so the close meets loops in progress.
    while (started < 4) {
        std::this_thread::yield();
    }
    EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(failed) << std::hex << unexpected.load();
    EXPECT_EQ(Get(filter, 1), STATUS_INVALID_HANDLE);
}

}  // namespace
