// Every item of the set x {get, set, basic support} x buffer lengths around its minimum, with
// zeroed and with all-ones values: unknown items and short buffers are refused before any
// handler, no request touches bytes beyond its buffer, and the item table is exactly the public
// one. The statuses are tabulated on the test's output.
#include <map>
#include <set>

#include "driver/properties/CustomPropertyTable.h"
#include "include/kv3817/CustomPropertyNames.h"
#include "tests/properties/property_fixture.h"

namespace properties_test {
namespace {

// Checks the installed item table entry by entry against CUSTOM_PROPERTY_NAMES, which must list
// the items in the same order.
TEST(CustomPropertyTable, HoldsEveryPublicItemOnceInAscendingOrder) {
    InstallCustomPropertyTables();  // what the driver entry does
    ULONG count = 0;
    const KSPROPERTY_ITEM* items = CustomPropertyItems(&count);
    ASSERT_EQ(count, CUSTOM_PROPERTY_NAMES.size());
    for (ULONG i = 0; i < count; ++i) {
        SCOPED_TRACE(CUSTOM_PROPERTY_NAMES[i].Name);
        EXPECT_EQ(items[i].PropertyId, CUSTOM_PROPERTY_NAMES[i].Id);
        EXPECT_TRUE(items[i].GetPropertyHandler != nullptr || items[i].SetPropertyHandler != nullptr);
        // MinProperty equals the bare KSPROPERTY header, so no item takes instance data after the
        // header.
        EXPECT_EQ(items[i].MinProperty, sizeof(KSPROPERTY));
        if (i > 0) {
            // A strictly ascending order also rules out duplicate ids.
            EXPECT_LT(items[i - 1].PropertyId, items[i].PropertyId);
        }
    }
    // Lookup accepts either the full KSPROPERTY_CUSTOM_SET_ name or only its suffix, while
    // CustomPropertyName returns the suffix. Id 3 is a gap in the table, so its name is empty.
    EXPECT_EQ(CustomPropertyId("KSPROPERTY_CUSTOM_SET_KM618_DATA"), 996u);
    EXPECT_EQ(CustomPropertyId("ANALOG_VIDEO_SPLIT"), 203u);
    EXPECT_EQ(CustomPropertyName(372), "CUSTOMIZED_TIMING_TABLE");
    EXPECT_FALSE(CustomPropertyId("NO_SUCH_ITEM").has_value());
    EXPECT_TRUE(CustomPropertyName(3).empty());
}

// Any guard byte that no longer holds kGuardByte means a request wrote past its stated length.
constexpr size_t kGuard = 32;
constexpr UCHAR kGuardByte = 0xC5;

struct Outcome {
    NTSTATUS status;
    ULONG returned;
    bool guardIntact;
};

// One request whose value buffer is `length` bytes of `fill`, followed in memory by guard bytes
// the request must not reach.
Outcome Send(KsHandle filter, ULONG id, ULONG kind, ULONG length, UCHAR fill) {
    std::vector<UCHAR> memory(length + kGuard, kGuardByte);
    std::fill_n(memory.begin(), length, fill);
    const KSPROPERTY property{CUSTOM_PROPSETID, id, kind};
    ULONG returned = 0;
    const NTSTATUS status =
        kv::ks::client::KsSynchronousDeviceControl(filter, IOCTL_KS_PROPERTY, &property, sizeof(property),
                                                   length == 0 ? nullptr : memory.data(), length, &returned);
    const bool intact =
        std::all_of(memory.begin() + length, memory.end(), [](UCHAR b) { return b == kGuardByte; });
    return {status, returned, intact};
}

const char* KindName(ULONG kind) {
    switch (kind) {
        case KSPROPERTY_TYPE_GET:
            return "get";
        case KSPROPERTY_TYPE_SET:
            return "set";
        default:
            // BASICSUPPORT, the only other kind sent, falls to the default.
            return "support";
    }
}

TEST_F(PropertyTest, SweepOfEveryItemDirectionAndLength) {
    Start(0x7E31, 0x6522);
    ULONG count = 0;
    const KSPROPERTY_ITEM* items = CustomPropertyItems(&count);
    // (kind, length class, status) -> requests
    std::map<std::tuple<std::string, std::string, NTSTATUS>, int> table;
    for (UCHAR fill : {UCHAR{0x00}, UCHAR{0xFF}}) {
        for (ULONG i = 0; i < count; ++i) {
            const KSPROPERTY_ITEM& item = items[i];
            const ULONG minimum = item.MinData;
            // The set removes repeated lengths: a minimum of 4 gives {0,1,3,4,5,4096}, and a
            // minimum of 0 gives {0,1,4096}.
            std::set<ULONG> lengths = {0, 1, minimum, minimum + 1, 4096};
            if (minimum > 0) {
                lengths.insert(minimum - 1);
            }
            for (ULONG kind : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT}) {
                // Basic support has no per-item handler to compare against.
                const PFNKSHANDLER handler = kind == KSPROPERTY_TYPE_GET   ? item.GetPropertyHandler
                                             : kind == KSPROPERTY_TYPE_SET ? item.SetPropertyHandler
                                                                           : nullptr;
                for (ULONG length : lengths) {
                    SCOPED_TRACE(testing::Message()
                                 << item.PropertyId << " " << KindName(kind) << " " << length);
                    const Outcome outcome = Send(m_filter, item.PropertyId, kind, length, fill);
                    EXPECT_TRUE(outcome.guardIntact);
                    if (NT_SUCCESS(outcome.status)) {
                        // On success the reported length never exceeds the caller's buffer.
                        EXPECT_LE(outcome.returned, length);
                    }
                    const char* lengthClass = length < minimum ? "short" : length == 4096 ? "4096" : "fits";
                    table[{KindName(kind), lengthClass, outcome.status}] += 1;
                    // Basic-support requests are only tabulated; their statuses are not asserted.
                    if (kind == KSPROPERTY_TYPE_BASICSUPPORT) {
                        continue;
                    }
                    if (handler == nullptr) {
                        // A missing direction is refused before the length is checked, so even
                        // short buffers get STATUS_INVALID_DEVICE_REQUEST here.
                        EXPECT_EQ(outcome.status, STATUS_INVALID_DEVICE_REQUEST);
                    } else if (length < minimum) {
                        EXPECT_EQ(outcome.status, STATUS_BUFFER_TOO_SMALL);
                        // For a short buffer, the returned length reports the minimum the item
                        // needs.
                        EXPECT_EQ(outcome.returned, minimum);
                    } else if (item.PropertyId != KSPROPERTY_CUSTOM_SET_KM618_INTERFACE) {
                        // Every other handler answers success; the pass-through refuses lengths
                        // its data field cannot hold.
                        EXPECT_EQ(outcome.status, STATUS_SUCCESS);
                    }
                }
            }
        }
    }
    // These ids are absent from the table. 3 is one of them, as CustomPropertyName(3) returned
    // empty above.
    for (ULONG unknown : {3u, 7u, 12u, 199u, 1000u, 0xFFFFFFFFu}) {
        for (ULONG kind : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT}) {
            const Outcome outcome = Send(m_filter, unknown, kind, 4, 0);
            EXPECT_EQ(outcome.status, STATUS_NOT_FOUND) << unknown;
            table[{KindName(kind), "unknown item", outcome.status}] += 1;
        }
    }
    std::printf("%-8s %-13s %-10s %s\n", "request", "length", "status", "count");
    // The map's key ordering sorts the printed rows by kind, then length class, then status.
    for (const auto& [key, requests] : table) {
        std::printf("%-8s %-13s 0x%08X %d\n", std::get<0>(key).c_str(), std::get<1>(key).c_str(),
                    static_cast<unsigned>(std::get<2>(key)), requests);
    }
}

// A refused short buffer never reaches the handler: the item's setting stays as it was.
TEST_F(PropertyTest, ShortBuffersAreRefusedBeforeTheHandler) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT, 2);
    // Three bytes fall short of the item's minimum, so the set is refused before the stored 2 can
    // change.
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT, std::vector<UCHAR>{4, 0, 0}).status,
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, Words({1, 2})).status,
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SPLIT), 2u);
    // The table keeps the first word it had before the refused two-word set.
    EXPECT_EQ(Get(KSPROPERTY_CUSTOM_SET_ANALOG_VIDEO_SWITCH_CHANNEL_TABLE, 12).Word(0), 0x01000100u);
    // The version item has no set handler.
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_DRIVER_VERSION, 5).status, STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace
}  // namespace properties_test
