// Every item of every filter of a started emulated device x get, set, basic support x value
// lengths around the item's minimum, through the client calls: unknown items and short buffers
// are refused with the platform's statuses, no answer claims more than its buffer, and the device
// still answers afterwards. Buffers are exactly the asked length, so the address sanitizer catches
// any access past one.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "include/kv3817/CustomPropertyNames.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/client/KsClient.h"
#include "tests/driver/device_fixture.h"

namespace {

using driver_test::DriverTest;
using driver_test::Model;
using driver_test::PluggedDevice;
using kv::ks::client::KsHandle;

struct Reply {
    NTSTATUS status;
    ULONG returned;
    std::vector<std::uint8_t> bytes;
};

Reply Send(KsHandle filter, const GUID& set, ULONG id, ULONG flags, ULONG length) {
    const KSPROPERTY property{set, id, flags};
    Reply reply{STATUS_SUCCESS, 0, std::vector<std::uint8_t>(length)};
    reply.status = kv::ks::client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, &property, sizeof(property), reply.bytes.data(), length, &reply.returned);
    return reply;
}

// The filters of the hosted device (one per factory), opened.
std::vector<KsHandle> OpenFilters() {
    std::vector<KsHandle> handles;
    std::vector<std::string> references;
    for (const auto& found : kv::ks::client::EnumerateFilters()) {
        if (std::find(references.begin(), references.end(), found.Reference) != references.end()) {
            continue;
        }
        references.push_back(found.Reference);
        KsHandle handle = 0;
        EXPECT_EQ(kv::ks::client::OpenFilter(found.Path, &handle), STATUS_SUCCESS) << found.Path;
        handles.push_back(handle);
    }
    return handles;
}

// Stores a REG_DWORD in the device's store before its start, as an installer would.
void Put(const PluggedDevice& device, const std::u16string& name, ULONG value) {
    HANDLE key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(device.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_SUCCESS);
    const UNICODE_STRING unicodeName{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                     static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                     const_cast<WCHAR*>(name.data())};
    EXPECT_EQ(ZwSetValueKey(key, &unicodeName, 0, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
    ZwClose(key);
}

// The plain set, and the video filters' alternate identifier under the OEM flag (which takes
// effect where every filter gets its own descriptor).
struct SweepCase {
    const char* name;
    ULONG oemE;
    const GUID* videoSet;
};
const SweepCase kSweeps[] = {{"CustomSet", 0, &CUSTOM_PROPSETID},
                             {"AlternateSet", 1, &CUSTOM_PROPSETID_ALTERNATE}};

class PropertySweep : public DriverTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(PropertySweep, EveryItemEveryDirectionEveryLengthAroundTheMinimum) {
    PluggedDevice device(Model(0x7E31, 0x6522));
    Put(device, u"CustomCompanyOemEProperty", GetParam().oemE);
    Put(device, u"CustomInstancesPossibleProperty", GetParam().oemE);
    ASSERT_EQ(device.host->Start(), STATUS_SUCCESS);
    const std::vector<KsHandle> filters = OpenFilters();
    ASSERT_FALSE(filters.empty());
    std::vector<ULONG> ids;
    for (const CUSTOM_PROPERTY_NAME& entry : CUSTOM_PROPERTY_NAMES) {
        ids.push_back(entry.Id);
    }
    ids.push_back(1000);  // not an item of the set
    std::map<NTSTATUS, int> statuses;
    std::vector<const GUID*> sets;
    for (const KsHandle filter : filters) {
        const GUID* set = nullptr;
        for (const GUID* candidate : {&CUSTOM_PROPSETID, &CUSTOM_PROPSETID_ALTERNATE}) {
            if (set == nullptr &&
                Send(filter, *candidate, 0, KSPROPERTY_TYPE_SETSUPPORT, 0).status == STATUS_SUCCESS) {
                set = candidate;
            }
        }
        sets.push_back(set);
        if (set == nullptr) {
            EXPECT_EQ(Send(filter, CUSTOM_PROPSETID, 20, KSPROPERTY_TYPE_GET, 4).status, STATUS_NOT_FOUND);
            continue;
        }
        for (const ULONG id : ids) {
            SCOPED_TRACE(id);
            const Reply support = Send(filter, *set, id, KSPROPERTY_TYPE_BASICSUPPORT, 4);
            if (id == 1000) {
                EXPECT_EQ(support.status, STATUS_NOT_FOUND);
            }
            ULONG access = 0;
            if (support.status == STATUS_SUCCESS) {
                std::memcpy(&access, support.bytes.data(), sizeof(access));
            }
            const ULONG direction =
                (access & KSPROPERTY_TYPE_GET) != 0 ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
            const Reply probe = Send(filter, *set, id, direction, 0);
            const ULONG minimum = probe.status == STATUS_BUFFER_TOO_SMALL ? probe.returned : 0;
            std::vector<ULONG> lengths = {0, 1, minimum, minimum + 1, 4096};
            if (minimum > 0) {
                lengths.push_back(minimum - 1);
            }
            for (const ULONG flags :
                 {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT}) {
                for (const ULONG length : lengths) {
                    SCOPED_TRACE(testing::Message() << "flags " << flags << " length " << length);
                    const Reply reply = Send(filter, *set, id, flags, length);
                    ++statuses[reply.status];
                    if (support.status == STATUS_NOT_FOUND) {
                        EXPECT_EQ(reply.status, STATUS_NOT_FOUND);
                        continue;
                    }
                    if (NT_SUCCESS(reply.status)) {
                        EXPECT_LE(reply.returned, length);
                    }
                    if (flags == KSPROPERTY_TYPE_BASICSUPPORT) {
                        continue;
                    }
                    if ((access & flags) == 0) {
                        EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST);
                    } else if (length < minimum) {
                        EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL);
                        EXPECT_EQ(reply.returned, minimum);
                    }
                }
            }
        }
    }
    // The video capture filter carries the set under its identifier; the audio capture filter keeps
    // the first one.
    ASSERT_GE(sets.size(), 2u);
    EXPECT_EQ(sets[0], GetParam().videoSet);
    EXPECT_EQ(sets[1], &CUSTOM_PROPSETID);
    for (const auto& [status, count] : statuses) {
        std::printf("0x%08X x %d\n", static_cast<unsigned>(status), count);
    }
    // The device still answers as before; filter 0 is the video capture filter.
    const Reply version =
        Send(filters[0], *GetParam().videoSet, KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, KSPROPERTY_TYPE_GET, 4);
    ASSERT_EQ(version.status, STATUS_SUCCESS);
    ULONG value = 0;
    std::memcpy(&value, version.bytes.data(), sizeof(value));
    EXPECT_EQ(value, 0x1100CA00u);
    for (const KsHandle filter : filters) {
        EXPECT_EQ(kv::ks::client::CloseHandle(filter), STATUS_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PropertySweep, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
