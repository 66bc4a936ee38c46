// Property dispatch as an application meets it: requests on filter, pin and node handles of a
// started device, matched against the test minidriver's tables and refused before any handler
// when they do not fit.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/ks/client/KsClient.h"
#include "tests/ks/property_test_driver.h"

namespace {

using namespace property_test;
using kv::ks::client::KsHandle;

// Chooses whether a case is sent on the filter handle or the pin handle.
enum class Target { Filter, Pin };

// One dispatch case. The first `requestLength` bytes of a KSP_NODE go out as the request, and
// `dataLength` bytes as output. `status`, `returned` and `handler` are what must come back, and
// `node` is the NodeId written into the request.
struct Case {
    const char* name;
    Target target;
    GUID set;
    ULONG id;
    ULONG flags;
    ULONG requestLength;
    ULONG dataLength;
    NTSTATUS status;
    ULONG returned;
    const char* handler;  // "" when no handler may run
    ULONG node = 0;
};

constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
constexpr ULONG kSupport = KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kNode = KSPROPERTY_TYPE_TOPOLOGY;

// Request length 24 is a bare KSPROPERTY and 32 a KSP_NODE. When a request or output buffer is too
// short, `returned` reports the length needed: 31 bytes against a MinProperty of 32 gives 32, and
// 7 bytes against a MinData of 8 gives 8. A topology request cut to 24 bytes needs 32. An empty
// handler string means the request is refused before any handler runs, so g_seen must stay
// untouched.
const Case kCases[] = {
    {"get", Target::Filter, kSetA, 1, kGet, 24, 4, STATUS_SUCCESS, 4, "get-first"},
    {"set", Target::Filter, kSetA, 1, kSet, 24, 4, STATUS_SUCCESS, 4, "set-first"},
    // The duplicate identifier's second entry would take any length: only the first is reached.
    {"first match wins", Target::Filter, kSetA, 1, kGet, 24, 0, STATUS_BUFFER_TOO_SMALL, 4, ""},
    {"unknown set", Target::Filter, kUnknownSet, 1, kGet, 24, 4, STATUS_NOT_FOUND, 0, ""},
    {"unknown item", Target::Filter, kSetA, 99, kGet, 24, 4, STATUS_NOT_FOUND, 0, ""},
    {"no set handler", Target::Filter, kSetA, 2, kSet, 24, 4, STATUS_INVALID_DEVICE_REQUEST, 0, ""},
    {"request shorter than KSPROPERTY", Target::Filter, kSetA, 1, kGet, 23, 4, STATUS_BUFFER_TOO_SMALL, 24,
     ""},
    {"request shorter than MinProperty", Target::Filter, kSetA, 3, kGet, 31, 8, STATUS_BUFFER_TOO_SMALL, 32,
     ""},
    {"data shorter than MinData", Target::Filter, kSetA, 3, kGet, 32, 7, STATUS_BUFFER_TOO_SMALL, 8, ""},
    {"minimum sizes", Target::Filter, kSetA, 3, kGet, 32, 8, STATUS_SUCCESS, 8, "get-only"},
    {"larger data returns MinData", Target::Filter, kSetA, 3, kGet, 40, 4096, STATUS_SUCCESS, 8, "get-only"},
    {"handler claims past the buffer", Target::Filter, kSetA, 6, kGet, 24, 12, STATUS_SUCCESS, 12,
     "get-overclaim"},
    {"support handler", Target::Filter, kSetA, 5, kSupport, 24, 4, STATUS_SUCCESS, 0, "support"},
    {"no flags", Target::Filter, kSetA, 1, 0, 24, 4, STATUS_INVALID_PARAMETER, 0, ""},
    {"get and set at once", Target::Filter, kSetA, 1, kGet | kSet, 24, 4, STATUS_INVALID_PARAMETER, 0, ""},
    {"unknown flag", Target::Filter, kSetA, 1, 0x00100000, 24, 4, STATUS_INVALID_PARAMETER, 0, ""},
    {"set support", Target::Filter, kSetA, 12345, KSPROPERTY_TYPE_SETSUPPORT, 24, 0, STATUS_SUCCESS, 0, ""},
    {"set support, unknown set", Target::Filter, kUnknownSet, 0, KSPROPERTY_TYPE_SETSUPPORT, 24, 0,
     STATUS_NOT_FOUND, 0, ""},
    {"pin table", Target::Pin, kSetA, 7, kGet, 24, 4, STATUS_SUCCESS, 4, "get-pin"},
    {"filter item on a pin handle", Target::Pin, kSetA, 1, kGet, 24, 4, STATUS_NOT_FOUND, 0, ""},
    {"pin item on a filter handle", Target::Filter, kSetA, 7, kGet, 24, 4, STATUS_NOT_FOUND, 0, ""},
    {"node", Target::Filter, kSetB, 0, kGet | kNode, 32, 4, STATUS_SUCCESS, 4, "get-node", 0},
    {"node through a pin handle", Target::Pin, kSetB, 0, kGet | kNode, 32, 4, STATUS_SUCCESS, 4, "get-node",
     0},
    {"node request without a node id", Target::Filter, kSetB, 0, kGet | kNode, 24, 4, STATUS_BUFFER_TOO_SMALL,
     32, ""},
    {"unknown node", Target::Filter, kSetB, 0, kGet | kNode, 32, 4, STATUS_INVALID_DEVICE_REQUEST, 0, "", 1},
    {"node set without the topology flag", Target::Filter, kSetB, 0, kGet, 32, 4, STATUS_NOT_FOUND, 0, ""},
};

class OpenFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        // Exactly one capture-category filter must be found before the pin is created on it.
        const auto interfaces = kv::ks::client::EnumerateFilters(&KSCATEGORY_CAPTURE);
        ASSERT_EQ(interfaces.size(), 1u);
        ASSERT_EQ(kv::ks::client::OpenFilter(interfaces[0].Path, &filter), STATUS_SUCCESS);
        // The connect buffer is a KSPIN_CONNECT followed directly by a data format, taken from the
        // first sizeof(KSDATAFORMAT) bytes of kRange.
        std::vector<std::uint8_t> connect(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT));
        KSPIN_CONNECT header{};
        header.Interface = {MakeGuid("{1A8766A0-62CE-11CF-A5D6-28DB04C10000}"), 0, 0};
        header.Medium = {MakeGuid("{4747B320-62CE-11CF-A5D6-28DB04C10000}"), 0, 0};
        std::memcpy(connect.data(), &header, sizeof(header));
        std::memcpy(connect.data() + sizeof(header), &kRange, sizeof(KSDATAFORMAT));
        ASSERT_EQ(kv::ks::client::KsCreatePin(filter, reinterpret_cast<const KSPIN_CONNECT*>(connect.data()),
                                              static_cast<ULONG>(connect.size()), GENERIC_READ, &pin),
                  STATUS_SUCCESS);
        // Reset after pin creation, so whatever ran while connecting does not count toward a
        // case's expectations.
        g_seen = {};
    }
    void TearDown() override { EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS); }

    StartedTestDevice device;
    KsHandle filter = 0;
    KsHandle pin = 0;
};

class PropertyDispatch : public OpenFilter, public ::testing::WithParamInterface<Case> {};

TEST_P(PropertyDispatch, MatchesAndChecksBeforeTheHandler) {
    const Case& c = GetParam();
    // Zero-filled and larger than any case's request, so a shortened `requestLength` simply cuts
    // the KSP_NODE short.
    std::array<std::uint8_t, 64> request{};
    KSP_NODE property{{c.set, c.id, c.flags}, c.node, 0};
    std::memcpy(request.data(), &property, sizeof(property));
    std::vector<std::uint8_t> data(c.dataLength, 0xA5);
    // Seeded with a non-zero value, so a case expecting 0 shows dispatch really wrote `returned`.
    ULONG returned = 0xDEAD;
    const NTSTATUS status = kv::ks::client::KsSynchronousDeviceControl(
        c.target == Target::Pin ? pin : filter, IOCTL_KS_PROPERTY, request.data(), c.requestLength,
        data.data(), c.dataLength, &returned);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(g_seen.handler, c.handler);
    // The handler context is checked only when a handler ran. It must see a pin only through a pin
    // handle, and the request's node id only when the topology flag is set, otherwise 0xFFFFFFFF.
    // It must always run at PASSIVE_LEVEL.
    if (g_seen.calls != 0) {
        EXPECT_NE(g_seen.filter, nullptr);
        EXPECT_EQ(g_seen.pin != nullptr, c.target == Target::Pin);
        EXPECT_EQ(g_seen.node, (c.flags & kNode) != 0 ? c.node : 0xFFFFFFFFu);
        EXPECT_EQ(g_seen.irql, PASSIVE_LEVEL);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, PropertyDispatch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             // Test names allow only letters, digits and underscores, so every
                             // other character becomes '_'. For example "set support, unknown set"
                             // becomes "set_support__unknown_set".
                             std::string name = param.param.name;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

class BasicSupport : public OpenFilter {
  protected:
    // Sends a basic-support query for item `id` of kSetA on the filter handle. The size of `reply`
    // alone decides how much of the answer comes back.
    NTSTATUS Ask(ULONG id, std::vector<std::uint8_t>& reply, ULONG* returned) {
        const KSPROPERTY property{kSetA, id, KSPROPERTY_TYPE_BASICSUPPORT};
        return kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &property,
                                                          sizeof(property), reply.data(),
                                                          static_cast<ULONG>(reply.size()), returned);
    }
};

TEST_F(BasicSupport, AnsweredFromTheDeclaredValuesByBufferLength) {
    struct Length {
        ULONG length;
        NTSTATUS status;
        ULONG returned;
    };
    // Lengths 0 to 3 get the size needed; 4 to 39 get only the access-flags ULONG. From 40, the
    // size of KSPROPERTY_DESCRIPTION, up to one byte short of kFullSupport, they get the
    // description alone. kFullSupport or more gets everything, and never more than kFullSupport
    // bytes.
    const Length lengths[] = {{0, STATUS_BUFFER_OVERFLOW, kFullSupport},
                              {3, STATUS_BUFFER_TOO_SMALL, 4},
                              {4, STATUS_SUCCESS, 4},
                              {39, STATUS_SUCCESS, 4},
                              {40, STATUS_SUCCESS, 40},
                              {kFullSupport - 1, STATUS_SUCCESS, 40},
                              {kFullSupport, STATUS_SUCCESS, kFullSupport},
                              {4096, STATUS_SUCCESS, kFullSupport}};
    for (const Length& l : lengths) {
        SCOPED_TRACE(l.length);
        std::vector<std::uint8_t> reply(l.length);
        ULONG returned = 0;
        EXPECT_EQ(Ask(4, reply, &returned), l.status);
        EXPECT_EQ(returned, l.returned);
        ULONG access = 0;
        if (l.status == STATUS_SUCCESS) {
            std::memcpy(&access, reply.data(), sizeof(access));
            // The access flags lead every successful reply and show both get and set.
            EXPECT_EQ(access, KSPROPERTY_TYPE_BASICSUPPORT | kGet | kSet);
        }
    }
    // None of these queries ran a handler: basic support is answered from the declared values.
    EXPECT_EQ(g_seen.calls, 0);

    std::vector<std::uint8_t> reply(kFullSupport);
    ULONG returned = 0;
    ASSERT_EQ(Ask(4, reply, &returned), STATUS_SUCCESS);
    KSPROPERTY_DESCRIPTION description;
    std::memcpy(&description, reply.data(), sizeof(description));
    EXPECT_EQ(description.DescriptionSize, kFullSupport);
    EXPECT_EQ(description.PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(description.PropTypeSet.Id, VT_I4);
    // Two member lists follow the description; the first header and its stepping range are checked
    // here.
    EXPECT_EQ(description.MembersListCount, 2u);
    KSPROPERTY_MEMBERSHEADER header;
    std::memcpy(&header, reply.data() + sizeof(description), sizeof(header));
    EXPECT_EQ(header.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
    KSPROPERTY_STEPPING_LONG stepping;
    std::memcpy(&stepping, reply.data() + sizeof(description) + sizeof(header), sizeof(stepping));
    EXPECT_EQ(stepping.SteppingDelta, 1u);
    EXPECT_EQ(stepping.Bounds.Signed.SignedMaximum, 255);
    LONG defaultValue = 0;
    // The default value is the last LONG of the full reply.
    std::memcpy(&defaultValue, reply.data() + kFullSupport - sizeof(LONG), sizeof(defaultValue));
    EXPECT_EQ(defaultValue, kDefault);
}

TEST_F(BasicSupport, AccessFlagsFollowTheHandlers) {
    std::vector<std::uint8_t> reply(4);
    ULONG returned = 0;
    // Item 2 has no set handler (the "no set handler" case is refused), so its access flags carry
    // get only.
    ASSERT_EQ(Ask(2, reply, &returned), STATUS_SUCCESS);
    ULONG access = 0;
    std::memcpy(&access, reply.data(), sizeof(access));
    EXPECT_EQ(access, KSPROPERTY_TYPE_BASICSUPPORT | kGet);
}

TEST_F(OpenFilter, SetThenGetCarriesTheValueBothWays) {
    const KSPROPERTY set{kSetA, 1, kSet};
    const ULONG value = 0x12345678;
    ULONG returned = 0;
    ASSERT_EQ(
        kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &set, sizeof(set),
                                                   const_cast<ULONG*>(&value), sizeof(value), &returned),
        STATUS_SUCCESS);
    const KSPROPERTY get{kSetA, 1, kGet};
    ULONG read = 0;
    ASSERT_EQ(kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &get, sizeof(get), &read,
                                                         sizeof(read), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(read, value);
    // The handler saw 4, equal to sizeof(value), as the preset information.
    EXPECT_EQ(g_seen.presetInformation, 4u);
}

}  // namespace
