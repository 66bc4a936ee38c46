// The standard pin property set on the filters of a started emulated device, through the client
// calls as an application sends them: every pin of every filter answers as its descriptor says,
// the sizes and refusals of each item, the data intersection through the driver's own intersect
// handlers, and a table of malformed intersection requests. Buffers are exactly the asked length,
// so the address sanitizer catches any access past one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/client/KsClient.h"
#include "tests/driver/device_fixture.h"

namespace {

using driver_test::DriverTest;
using driver_test::Model;
using driver_test::PluggedDevice;
using kv::ks::client::KsHandle;

struct Reply {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG returned = 0;
    // Filled with 0xCD before the call, so a test can see whether a refused request wrote
    // anything.
    std::vector<std::uint8_t> bytes;  // the whole buffer the request was given
};

// Sends `request` (copied into a buffer of exactly its length) with a value buffer of `length`.
Reply Send(KsHandle filter, const std::vector<std::uint8_t>& request, ULONG length) {
    Reply reply;
    reply.bytes.assign(length, 0xCD);
    // The request is copied into a heap block of exactly its length. Any read past its end lands
    // outside the allocation.
    auto in = std::make_unique<std::uint8_t[]>(request.size());
    std::copy(request.begin(), request.end(), in.get());
    reply.status = kv::ks::client::KsSynchronousDeviceControl(
        filter, IOCTL_KS_PROPERTY, in.get(), static_cast<ULONG>(request.size()),
        length == 0 ? nullptr : reply.bytes.data(), length, &reply.returned);
    return reply;
}

std::vector<std::uint8_t> PinRequest(ULONG id, ULONG pinId, ULONG flags = KSPROPERTY_TYPE_GET) {
    KSP_PIN request{};
    // A plain KSP_PIN. GET is the default because most items here are only read.
    request.Property = {KSPROPSETID_Pin, id, flags};
    request.PinId = pinId;
    std::vector<std::uint8_t> bytes(sizeof(request));
    std::memcpy(bytes.data(), &request, sizeof(request));
    return bytes;
}

Reply Get(KsHandle filter, ULONG id, ULONG pinId, ULONG length) {
    return Send(filter, PinRequest(id, pinId), length);
}

// A sized reply read whole: asked for its size with no buffer, then read with exactly that size.
Reply GetSized(KsHandle filter, ULONG id, ULONG pinId) {
    const Reply size = Get(filter, id, pinId, 0);
    // A sized item answers a request with no buffer by STATUS_BUFFER_OVERFLOW and its full length
    // in returned.
    EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
    return Get(filter, id, pinId, size.returned);
}

template <typename Value>
Value As(const Reply& reply) {
    // Copies at most the reply's length. A short reply fails the check, and the rest of the value
    // stays zeroed instead of being read past the buffer.
    Value value{};
    EXPECT_GE(reply.bytes.size(), sizeof(value));
    std::memcpy(&value, reply.bytes.data(), std::min(sizeof(value), reply.bytes.size()));
    return value;
}

// The ranges of a DATARANGES reply: each at an 8-byte boundary, inside the list.
std::vector<std::vector<std::uint8_t>> Ranges(const Reply& reply) {
    std::vector<std::vector<std::uint8_t>> ranges;
    // The list starts with a KSMULTIPLE_ITEM whose Size covers the whole list including itself.
    // Each range starts with its FormatSize.
    const auto header = As<KSMULTIPLE_ITEM>(reply);
    EXPECT_EQ(header.Size, reply.returned);
    size_t offset = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < header.Count; ++i) {
        EXPECT_EQ(offset % 8, 0u);
        ULONG formatSize = 0;
        std::memcpy(&formatSize, reply.bytes.data() + offset, sizeof(formatSize));
        EXPECT_LE(offset + formatSize, header.Size);
        // A FormatSize that runs past the buffer stops the walk, so a bad list is reported instead
        // of read out of bounds.
        if (offset + formatSize > reply.bytes.size()) {
            break;
        }
        ranges.emplace_back(reply.bytes.begin() + offset, reply.bytes.begin() + offset + formatSize);
        // Rounds the next range up to 8. For example, an 82-byte range at offset 8 ends at 90 and
        // the next one starts at 96.
        offset = (offset + formatSize + 7) & ~size_t{7};
    }
    // The final offset must equal Size, which means the last range is padded to 8 as well.
    EXPECT_EQ(offset, header.Size);
    return ranges;
}

// A DATAINTERSECTION request: the KSP_PIN, then a list of `ranges` each padded to 8 bytes.
std::vector<std::uint8_t> IntersectionRequest(ULONG pinId,
                                              const std::vector<std::vector<std::uint8_t>>& ranges) {
    std::vector<std::uint8_t> request = PinRequest(KSPROPERTY_PIN_DATAINTERSECTION, pinId);
    const size_t listStart = request.size();
    // The list header is reserved here and written once the ranges are in, because its Size and
    // Count depend on them.
    request.resize(listStart + sizeof(KSMULTIPLE_ITEM));
    for (const auto& range : ranges) {
        request.insert(request.end(), range.begin(), range.end());
        // Padding rounds the whole request length up to 8, and the ranges sit after the list
        // header.
        request.resize((request.size() + 7) & ~size_t{7}, 0);
    }
    // Size runs from the list header to the end. For example, two 82-byte ranges on an 8-aligned
    // start give 8 + 88 + 88 = 184.
    const KSMULTIPLE_ITEM header{static_cast<ULONG>(request.size() - listStart),
                                 static_cast<ULONG>(ranges.size())};
    std::memcpy(request.data() + listStart, &header, sizeof(header));
    return request;
}

class PinProperties : public DriverTest {
  protected:
    // Plugs and starts the model with `settings` stored first, as an installer would, and opens
    // every filter.
    void Start(kv::emu::DeviceConfig config = Model(0x7E31, 0x6522),
               const std::vector<std::pair<std::u16string, ULONG>>& settings = {}) {
        // Settings are written to the device's driver key before Start, so the driver finds them
        // when it starts.
        device = std::make_unique<PluggedDevice>(config);
        for (const auto& [name, value] : settings) {
            HANDLE key = nullptr;
            ASSERT_EQ(IoOpenDeviceRegistryKey(device->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
                      STATUS_SUCCESS);
            // UNICODE_STRING lengths are in bytes and here count no terminator.
            const UNICODE_STRING unicodeName{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                             static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                                             const_cast<WCHAR*>(name.data())};
            ULONG stored = value;
            EXPECT_EQ(ZwSetValueKey(key, &unicodeName, 0, REG_DWORD, &stored, sizeof(stored)),
                      STATUS_SUCCESS);
            ZwClose(key);
        }
        ASSERT_EQ(device->host->Start(), STATUS_SUCCESS);
        std::vector<std::string> seen;
        for (const auto& found : kv::ks::client::EnumerateFilters()) {
            // The same filter can appear more than once in the enumeration, so only the first path
            // per Reference is opened.
            if (std::find(seen.begin(), seen.end(), found.Reference) != seen.end()) {
                continue;
            }
            seen.push_back(found.Reference);
            KsHandle handle = 0;
            ASSERT_EQ(kv::ks::client::OpenFilter(found.Path, &handle), STATUS_SUCCESS) << found.Path;
            filters.push_back(handle);
        }
        ASSERT_FALSE(filters.empty());
    }
    void TearDown() override {
        // Filters are closed before the device is reset, so no handle outlives its device.
        for (const KsHandle handle : filters) {
            EXPECT_EQ(kv::ks::client::CloseHandle(handle), STATUS_SUCCESS);
        }
        device.reset();
        DriverTest::TearDown();
    }

    // The video capture filter: the first with a video output pin; its pin id in `*pinId`.
    KsHandle VideoFilter(ULONG* pinId) {
        for (const KsHandle filter : filters) {
            // The pin count is asked with pin id 0. A count of four bytes is the only answer
            // expected.
            const ULONG count = As<ULONG>(Send(filter, PinRequest(KSPROPERTY_PIN_CTYPES, 0), 4));
            for (ULONG id = 0; id < count; ++id) {
                const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, id));
                // A pin is chosen if it is an output pin and its first range has the video major
                // format. Pins with no ranges are skipped.
                if (As<KSPIN_DATAFLOW>(Get(filter, KSPROPERTY_PIN_DATAFLOW, id, 4)) == KSPIN_DATAFLOW_OUT &&
                    !ranges.empty() &&
                    reinterpret_cast<const KSDATARANGE*>(ranges[0].data())->MajorFormat ==
                        KSDATAFORMAT_TYPE_VIDEO) {
                    *pinId = id;
                    return filter;
                }
            }
        }
        // With no match the test is marked failed. The first filter is still returned so the
        // caller has something to use.
        ADD_FAILURE() << "no video capture filter";
        return filters.front();
    }

    std::unique_ptr<PluggedDevice> device;
    std::vector<KsHandle> filters;
};

TEST_F(PinProperties, EveryPinOfEveryFilterAnswersAsItsDescriptorSays) {
    Start();
    const auto factories = kv::ks::FilterFactories(device->host->Device());
    // Filters and factories are paired by index, which assumes one open filter per factory in the
    // same order.
    ASSERT_EQ(factories.size(), filters.size());
    const ULONG mediumId = device->Context()->m_nMediumId;
    for (size_t f = 0; f < filters.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "filter " << f);
        const KsHandle filter = filters[f];
        // What the host shows does not vary per filter instance except for ranges and mediums, so
        // the factory's descriptor is the reference; the range records are shared and hold the
        // entries the open filter's creation wrote.
        const KSFILTER_DESCRIPTOR& descriptor = *factories[f]->FilterDescriptor;
        const Reply count = Send(filter, PinRequest(KSPROPERTY_PIN_CTYPES, 0), 4);
        ASSERT_EQ(count.status, STATUS_SUCCESS);
        ASSERT_EQ(count.returned, 4u);
        ASSERT_EQ(As<ULONG>(count), descriptor.PinDescriptorsCount);
        for (ULONG id = 0; id < descriptor.PinDescriptorsCount; ++id) {
            SCOPED_TRACE(testing::Message() << "pin " << id);
            const KSPIN_DESCRIPTOR_EX& pin = descriptor.PinDescriptors[id];
            const KSPIN_DESCRIPTOR& p = pin.PinDescriptor;
            EXPECT_EQ(As<KSPIN_DATAFLOW>(Get(filter, KSPROPERTY_PIN_DATAFLOW, id, 4)), p.DataFlow);
            EXPECT_EQ(As<KSPIN_COMMUNICATION>(Get(filter, KSPROPERTY_PIN_COMMUNICATION, id, 4)),
                      p.Communication);
            const auto instances = As<KSPIN_CINSTANCES>(Get(filter, KSPROPERTY_PIN_CINSTANCES, id, 8));
            EXPECT_EQ(instances.PossibleCount, pin.InstancesPossible);
            // No pin is open yet, so every pin's current count is 0.
            EXPECT_EQ(instances.CurrentCount, 0u);
            EXPECT_EQ(As<ULONG>(Get(filter, KSPROPERTY_PIN_NECESSARYINSTANCES, id, 4)),
                      pin.InstancesNecessary);
            const Reply category = Get(filter, KSPROPERTY_PIN_CATEGORY, id, 16);
            // A pin with no category answers STATUS_NOT_FOUND rather than an empty GUID.
            if (p.Category == nullptr) {
                EXPECT_EQ(category.status, STATUS_NOT_FOUND);
            } else {
                EXPECT_EQ(category.status, STATUS_SUCCESS);
                EXPECT_EQ(As<GUID>(category), *p.Category);
            }

            const Reply ranges = GetSized(filter, KSPROPERTY_PIN_DATARANGES, id);
            ASSERT_EQ(ranges.status, STATUS_SUCCESS);
            const auto listed = Ranges(ranges);
            std::vector<const KSDATARANGE*> own;
            // Null entries in the descriptor's range array are skipped. The reply must list the
            // remaining ones in order, byte for byte.
            for (ULONG r = 0; r < p.DataRangesCount; ++r) {
                if (p.DataRanges[r] != nullptr) {
                    own.push_back(p.DataRanges[r]);
                }
            }
            ASSERT_EQ(listed.size(), own.size());
            for (size_t r = 0; r < own.size(); ++r) {
                ASSERT_EQ(listed[r].size(), own[r]->FormatSize);
                EXPECT_EQ(std::memcmp(listed[r].data(), own[r], own[r]->FormatSize), 0) << "range " << r;
            }
            const Reply constrained = GetSized(filter, KSPROPERTY_PIN_CONSTRAINEDDATARANGES, id);
            // The constrained list is expected to be the same bytes as the plain range list,
            // including the length.
            EXPECT_EQ(constrained.bytes, ranges.bytes);

            const Reply mediums = GetSized(filter, KSPROPERTY_PIN_MEDIUMS, id);
            ASSERT_EQ(mediums.status, STATUS_SUCCESS);
            const auto mediumList = As<KSMULTIPLE_ITEM>(mediums);
            // A pin that declares no mediums is reported with one: the standard any-instance
            // medium.
            const ULONG expectedMediums = p.MediumsCount == 0 ? 1 : p.MediumsCount;
            ASSERT_EQ(mediumList.Count, expectedMediums);
            // Size is the list header plus one KSPIN_MEDIUM per entry, with no padding between
            // them.
            ASSERT_EQ(mediumList.Size, sizeof(KSMULTIPLE_ITEM) + expectedMediums * sizeof(KSPIN_MEDIUM));
            for (ULONG m = 0; m < expectedMediums; ++m) {
                KSPIN_MEDIUM medium;
                std::memcpy(&medium, mediums.bytes.data() + sizeof(KSMULTIPLE_ITEM) + m * sizeof(medium),
                            sizeof(medium));
                if (p.MediumsCount == 0) {
                    EXPECT_EQ(medium.Set, KSMEDIUMSETID_Standard);
                    EXPECT_EQ(medium.Id, KSMEDIUM_TYPE_ANYINSTANCE);
                } else {
                    EXPECT_EQ(medium.Set, p.Mediums[m].Set);
                    // The analog inputs carry the device's own number, written at filter creation.
                    EXPECT_TRUE(medium.Id == p.Mediums[m].Id || medium.Id == mediumId);
                }
            }
            const Reply interfaces = GetSized(filter, KSPROPERTY_PIN_INTERFACES, id);
            ASSERT_EQ(interfaces.status, STATUS_SUCCESS);
            // Every pin reports exactly one interface, standard streaming.
            ASSERT_EQ(As<KSMULTIPLE_ITEM>(interfaces).Count, 1u);
            KSPIN_INTERFACE standard;
            std::memcpy(&standard, interfaces.bytes.data() + sizeof(KSMULTIPLE_ITEM), sizeof(standard));
            EXPECT_EQ(standard.Set, KSINTERFACESETID_Standard);
            EXPECT_EQ(standard.Id, KSINTERFACE_STANDARD_STREAMING);

            const Reply name = GetSized(filter, KSPROPERTY_PIN_NAME, id);
            ASSERT_EQ(name.status, STATUS_SUCCESS);
            // A name is at least one UTF-16 character plus its two-byte zero terminator, so
            // returned is even and ends in two zero bytes.
            ASSERT_GE(name.returned, 4u);
            EXPECT_EQ(name.returned % 2, 0u);
            EXPECT_EQ(name.bytes[name.returned - 1], 0);
            EXPECT_EQ(name.bytes[name.returned - 2], 0);
        }
    }
}

std::u16string NameOf(const Reply& reply) {
    // returned / 2 characters include the terminator, which is popped. For example, "Capture" is
    // 16 bytes, giving 8 characters and then 7.
    std::u16string text(reply.returned / 2, u'\0');
    std::memcpy(text.data(), reply.bytes.data(), text.size() * 2);
    text.pop_back();
    return text;
}

TEST_F(PinProperties, CaptureFilterPinsAreTheVideoAudioVbiAndAnalogInputs) {
    Start();
    ULONG video = 0;
    const KsHandle filter = VideoFilter(&video);
    EXPECT_EQ(video, 0u);
    EXPECT_EQ(As<GUID>(Get(filter, KSPROPERTY_PIN_CATEGORY, 0, 16)), PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(NameOf(GetSized(filter, KSPROPERTY_PIN_NAME, 0)), u"Capture");
    EXPECT_EQ(NameOf(GetSized(filter, KSPROPERTY_PIN_NAME, 2)), u"VBI");
    EXPECT_EQ(NameOf(GetSized(filter, KSPROPERTY_PIN_NAME, 3)), u"Analog Video In");
    // The video pin's first range follows the decoder's standard (NTSC at start): 720 x 480 YUY2.
    const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, 0));
    ASSERT_FALSE(ranges.empty());
    // The first range is exactly one KS_DATARANGE_VIDEO with nothing after it.
    ASSERT_EQ(ranges[0].size(), sizeof(KS_DATARANGE_VIDEO));
    const auto* first = reinterpret_cast<const KS_DATARANGE_VIDEO*>(ranges[0].data());
    EXPECT_EQ(first->VideoInfoHeader.bmiHeader.biWidth, 720);
    EXPECT_EQ(first->VideoInfoHeader.bmiHeader.biHeight, 480);
    // The VBI pin offers the 625- and 525-line raw ranges.
    const auto vbi = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, 2));
    ASSERT_EQ(vbi.size(), 2u);
    // The two VBI ranges differ in their buffer size: the first is 25920 bytes and the second
    // 17280.
    EXPECT_EQ(reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(vbi[0].data())->VBIInfoHeader.BufferSize,
              25920u);
    EXPECT_EQ(reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(vbi[1].data())->VBIInfoHeader.BufferSize,
              17280u);
}

// Each item with too short a request, too short a buffer, a pin that does not exist, the wrong
// direction, and the sizing request of the lists.
struct SizeCase {
    const char* name;
    ULONG id;
    ULONG flags;
    ULONG pinId;
    ULONG requestLength;  // 0: the whole KSP_PIN
    ULONG dataLength;
    NTSTATUS status;
    ULONG returned;  // ~0: the size the same item answers when asked with no buffer
};
// Marks a case whose returned value is compared with a fresh sizing request instead of a fixed
// number.
constexpr ULONG kAsked = ~0u;

// The count succeeds with a bare KSPROPERTY because it needs no pin id, while instances refuses
// the same short request and answers the KSP_PIN size. Fixed items answer a short buffer with
// STATUS_BUFFER_TOO_SMALL, and lists answer a sizing request with STATUS_BUFFER_OVERFLOW.
const SizeCase kSizeCases[] = {
    {"count", KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, 0, sizeof(KSPROPERTY), 4, STATUS_SUCCESS, 4},
    {"count in a larger buffer", KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, 0, 0, 64, STATUS_SUCCESS, 4},
    {"count without a buffer", KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, 0, 0, 0, STATUS_BUFFER_TOO_SMALL,
     4},
    {"count in 3 bytes", KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, 0, 0, 3, STATUS_BUFFER_TOO_SMALL, 4},
    {"count set", KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_SET, 0, 0, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"instances", KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET, 0, 0, 8, STATUS_SUCCESS, 8},
    {"instances in 7 bytes", KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET, 0, 0, 7, STATUS_BUFFER_TOO_SMALL,
     8},
    {"instances without a pin id", KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET, 0, sizeof(KSPROPERTY), 8,
     STATUS_BUFFER_TOO_SMALL, sizeof(KSP_PIN)},
    {"instances of pin 99", KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET, 99, 0, 8,
     STATUS_INVALID_PARAMETER, 0},
    {"flow", KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, 3, 0, 4, STATUS_SUCCESS, 4},
    {"flow of pin 5", KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET, 5, 0, 4, STATUS_INVALID_PARAMETER, 0},
    {"flow set", KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_SET, 0, 0, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"communication", KSPROPERTY_PIN_COMMUNICATION, KSPROPERTY_TYPE_GET, 1, 0, 4, STATUS_SUCCESS, 4},
    {"necessary", KSPROPERTY_PIN_NECESSARYINSTANCES, KSPROPERTY_TYPE_GET, 3, 0, 4, STATUS_SUCCESS, 4},
    {"category", KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET, 0, 0, 16, STATUS_SUCCESS, 16},
    {"category in 15 bytes", KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET, 0, 0, 15, STATUS_BUFFER_TOO_SMALL,
     16},
    {"ranges size", KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET, 0, 0, 0, STATUS_BUFFER_OVERFLOW, kAsked},
    {"ranges in a header", KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET, 0, 0, 8, STATUS_BUFFER_TOO_SMALL,
     kAsked},
    {"ranges of pin 7", KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET, 7, 0, 0, STATUS_INVALID_PARAMETER, 0},
    {"ranges set", KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_SET, 0, 0, 8, STATUS_INVALID_DEVICE_REQUEST, 0},
    {"constrained size", KSPROPERTY_PIN_CONSTRAINEDDATARANGES, KSPROPERTY_TYPE_GET, 2, 0, 0,
     STATUS_BUFFER_OVERFLOW, kAsked},
    {"mediums in one byte", KSPROPERTY_PIN_MEDIUMS, KSPROPERTY_TYPE_GET, 3, 0, 1, STATUS_BUFFER_TOO_SMALL,
     sizeof(KSMULTIPLE_ITEM) + sizeof(KSPIN_MEDIUM)},
    {"interfaces size", KSPROPERTY_PIN_INTERFACES, KSPROPERTY_TYPE_GET, 0, 0, 0, STATUS_BUFFER_OVERFLOW,
     sizeof(KSMULTIPLE_ITEM) + sizeof(KSPIN_INTERFACE)},
    {"name size", KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET, 0, 0, 0, STATUS_BUFFER_OVERFLOW,
     sizeof(u"Capture")},
    {"name in 2 bytes", KSPROPERTY_PIN_NAME, KSPROPERTY_TYPE_GET, 0, 0, 2, STATUS_BUFFER_TOO_SMALL,
     sizeof(u"Capture")},
    {"intersection without its list", KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, 0, 0, 152,
     STATUS_BUFFER_TOO_SMALL, sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)},
    {"global instances: not served", 8, KSPROPERTY_TYPE_GET, 0, 0, 8, STATUS_NOT_FOUND, 0},
    {"physical connection: not served", 10, KSPROPERTY_TYPE_GET, 0, 0, 64, STATUS_NOT_FOUND, 0},
    {"set support", 0, KSPROPERTY_TYPE_SETSUPPORT, 0, sizeof(KSPROPERTY), 0, STATUS_SUCCESS, 0},
    {"basic support", KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_BASICSUPPORT, 0, 0, 4, STATUS_SUCCESS, 4},
    {"two kinds at once", KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 0, 0, 4,
     STATUS_INVALID_PARAMETER, 0},
};

TEST_F(PinProperties, SizesAndRefusalsOfEachItem) {
    Start();
    ULONG video = 0;
    const KsHandle filter = VideoFilter(&video);
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> request = PinRequest(c.id, c.pinId, c.flags);
        if (c.requestLength != 0) {
            // Truncates the KSP_PIN, so the request is shorter than the item needs.
            request.resize(c.requestLength);
        }
        const Reply reply = Send(filter, request, c.dataLength);
        EXPECT_EQ(reply.status, c.status);
        if (c.returned == kAsked) {
            // The reply's size must match what a separate sizing request answers. It must also
            // exceed the list header, so the list is not empty.
            EXPECT_EQ(reply.returned, Get(filter, c.id, c.pinId, 0).returned);
            EXPECT_GT(reply.returned, sizeof(KSMULTIPLE_ITEM));
        } else {
            EXPECT_EQ(reply.returned, c.returned);
        }
        if (NT_SUCCESS(reply.status)) {
            // A success never claims more bytes than the buffer it was given.
            EXPECT_LE(reply.returned, c.dataLength);
        } else {
            // A refused request leaves the caller's buffer as it was.
            EXPECT_TRUE(
                std::all_of(reply.bytes.begin(), reply.bytes.end(), [](auto b) { return b == 0xCD; }));
        }
    }
}

TEST_F(PinProperties, InstancesCountThePinsOpenOnTheFilter) {
    Start();
    ULONG video = 0;
    const KsHandle filter = VideoFilter(&video);
    const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, video));
    ASSERT_FALSE(ranges.empty());
    // The pin's own intersection answer is the format used to connect, so the create cannot fail
    // on a format mismatch.
    const Reply format = Send(filter, IntersectionRequest(video, {ranges[0]}), 512);
    ASSERT_EQ(format.status, STATUS_SUCCESS);
    // The buffer is built from LONGLONGs so the connect struct is 8-aligned, with room for the
    // format placed right after it.
    std::vector<LONGLONG> connect((sizeof(KSPIN_CONNECT) + format.returned) / 8 + 1, 0);
    auto* request = reinterpret_cast<KSPIN_CONNECT*>(connect.data());
    request->Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    request->Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    request->PinId = video;
    std::memcpy(request + 1, format.bytes.data(), format.returned);
    KsHandle pin = 0;
    ASSERT_EQ(kv::ks::client::KsCreatePin(filter, request, sizeof(KSPIN_CONNECT) + format.returned,
                                          GENERIC_READ, &pin),
              STATUS_SUCCESS);
    auto instances = As<KSPIN_CINSTANCES>(Get(filter, KSPROPERTY_PIN_CINSTANCES, video, 8));
    // This pin allows one instance, and the open pin is counted as it.
    EXPECT_EQ(instances.PossibleCount, 1u);
    EXPECT_EQ(instances.CurrentCount, 1u);
    // The pin set is a filter's: the pin handle does not answer it.
    EXPECT_EQ(Get(pin, KSPROPERTY_PIN_CTYPES, 0, 4).status, STATUS_NOT_FOUND);
    EXPECT_EQ(kv::ks::client::CloseHandle(pin), STATUS_SUCCESS);
    // Closing the pin handle brings the filter's count back to 0.
    instances = As<KSPIN_CINSTANCES>(Get(filter, KSPROPERTY_PIN_CINSTANCES, video, 8));
    EXPECT_EQ(instances.CurrentCount, 0u);
}

// The intersection through the pins' own handlers: the format sizes of each layout, the sizing
// request, a buffer one byte short, and a caller's list whose first range matches nothing.
TEST_F(PinProperties, IntersectionAsksEachPinsHandlerWithTheCallersRanges) {
    Start();
    ULONG video = 0;
    const KsHandle filter = VideoFilter(&video);
    struct PinCase {
        ULONG pinId;
        ULONG formatSize;
    };
    // Video (VideoInfo), audio (WAVEFORMATEX) and VBI formats of the capture filter.
    for (const PinCase& c : {PinCase{0, 152}, PinCase{1, 82}, PinCase{2, 112}}) {
        SCOPED_TRACE(c.pinId);
        const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, c.pinId));
        ASSERT_FALSE(ranges.empty());
        const auto request = IntersectionRequest(c.pinId, {ranges[0]});
        // A sizing request and a buffer one byte short both report the exact format size, as
        // STATUS_BUFFER_OVERFLOW and STATUS_BUFFER_TOO_SMALL respectively.
        const Reply size = Send(filter, request, 0);
        EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(size.returned, c.formatSize);
        const Reply shortBuffer = Send(filter, request, c.formatSize - 1);
        EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(shortBuffer.returned, c.formatSize);
        const Reply format = Send(filter, request, c.formatSize);
        ASSERT_EQ(format.status, STATUS_SUCCESS);
        EXPECT_EQ(format.returned, c.formatSize);
        const auto header = As<KSDATAFORMAT>(format);
        EXPECT_EQ(header.FormatSize, c.formatSize);
        // The format's major type comes from the range it was intersected with.
        EXPECT_EQ(header.MajorFormat, reinterpret_cast<const KSDATARANGE*>(ranges[0].data())->MajorFormat);
    }
    // The VBI range first (no match on the video pin), then the video pin's 720 x 480 range.
    const auto vbi = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, 2));
    const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, 0));
    // The first range of the caller's list does not fit the video pin, so the handler moves on to
    // the second, which does.
    const Reply second = Send(filter, IntersectionRequest(0, {vbi[0], ranges[0]}), 4096);
    ASSERT_EQ(second.status, STATUS_SUCCESS);
    ASSERT_EQ(second.returned, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    KS_DATAFORMAT_VIDEOINFOHEADER picture;
    std::memcpy(&picture, second.bytes.data(), sizeof(picture));
    EXPECT_EQ(picture.VideoInfoHeader.bmiHeader.biWidth, 720);
    // 720 x 480 pixels at two bytes each for YUY2 gives 691200, both as image size and as sample
    // size.
    EXPECT_EQ(picture.VideoInfoHeader.bmiHeader.biSizeImage, 691200u);
    EXPECT_EQ(picture.DataFormat.SampleSize, 691200u);
    // Nothing of the caller's matches.
    EXPECT_EQ(Send(filter, IntersectionRequest(0, {vbi[0], vbi[1]}), 4096).status, STATUS_NO_MATCH);
    // An empty caller list also gives no match, not a parameter error.
    EXPECT_EQ(Send(filter, IntersectionRequest(0, {}), 4096).status, STATUS_NO_MATCH);
    // A range that differs in one byte of its configuration is not ours.
    auto changed = ranges[0];
    // Flips the low bit of one byte of MinFrameInterval. A range equal to the pin's in every other
    // byte must still not match.
    changed[offsetof(KS_DATARANGE_VIDEO, ConfigCaps) +
            offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval)] ^= 1;
    EXPECT_EQ(Send(filter, IntersectionRequest(0, {changed}), 4096).status, STATUS_NO_MATCH);
}

// Malformed lists of caller ranges: every length the caller gives is checked before a handler runs.
struct BadList {
    const char* name;
    ULONG size;       // the list's Size; 0: as built
    ULONG count;      // the list's Count
    LONG formatSize;  // the first range's FormatSize; -1: as built
    LONG cut;         // bytes taken off the end of the request
    NTSTATUS status;
};

// Each case starts from a good one-range request. Every refusal must come before a handler runs,
// except the short range, which reaches the handler and simply fails to match.
const BadList kBadLists[] = {
    {"size below its header", 4, 1, -1, 0, STATUS_INVALID_PARAMETER},
    {"size past the request", 0x7FFFFFF0, 1, -1, 0, STATUS_INVALID_PARAMETER},
    {"size one past the request", 0, 1, -1, -1, STATUS_INVALID_PARAMETER},
    {"count past the list", 0, 2, -1, 0, STATUS_INVALID_PARAMETER},
    {"count of all ones", 0, 0xFFFFFFFF, -1, 0, STATUS_INVALID_PARAMETER},
    {"range shorter than a range header", 0, 1, 63, 0, STATUS_INVALID_PARAMETER},
    {"range of no bytes", 0, 1, 0, 0, STATUS_INVALID_PARAMETER},
    {"range past the list", 0, 1, 304, 0, STATUS_INVALID_PARAMETER},
    {"range of all ones", 0, 1, -2, 0, STATUS_INVALID_PARAMETER},
    {"range shorter than its layout", 0, 1, 200, 0, STATUS_NO_MATCH},
    {"request cut inside the list header", 0, 1, -1, 300, STATUS_BUFFER_TOO_SMALL},
    {"request cut inside the range", 0, 1, -1, 100, STATUS_INVALID_PARAMETER},
};

TEST_F(PinProperties, MalformedIntersectionRequestsAreRefused) {
    Start();
    ULONG video = 0;
    const KsHandle filter = VideoFilter(&video);
    const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, video));
    ASSERT_FALSE(ranges.empty());
    const std::vector<std::uint8_t> good = IntersectionRequest(video, {ranges[0]});
    ASSERT_EQ(Send(filter, good, 4096).status, STATUS_SUCCESS);
    for (const BadList& c : kBadLists) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> request = good;
        KSMULTIPLE_ITEM header;
        std::memcpy(&header, request.data() + sizeof(KSP_PIN), sizeof(header));
        if (c.size != 0) {
            header.Size = c.size;
        }
        // A negative cut sets Size one byte past the list actually present. The request itself
        // stays uncut.
        if (c.cut < 0) {
            header.Size = static_cast<ULONG>(request.size() - sizeof(KSP_PIN) + 1);
        }
        header.Count = c.count;
        std::memcpy(request.data() + sizeof(KSP_PIN), &header, sizeof(header));
        if (c.formatSize != -1) {
            // -2 selects a FormatSize of 0xFFFFFFFF, a value the LONG field cannot hold directly.
            const ULONG formatSize = c.formatSize == -2 ? 0xFFFFFFFF : static_cast<ULONG>(c.formatSize);
            std::memcpy(request.data() + sizeof(KSP_PIN) + sizeof(header), &formatSize, sizeof(formatSize));
        }
        if (c.cut > 0) {
            request.resize(request.size() - static_cast<size_t>(c.cut));
        }
        const Reply reply = Send(filter, request, 4096);
        EXPECT_EQ(reply.status, c.status);
        // No case writes to the value buffer, including the one answering STATUS_NO_MATCH.
        EXPECT_TRUE(std::all_of(reply.bytes.begin(), reply.bytes.end(), [](auto b) { return b == 0xCD; }));
    }
    // Every shorter cut of a good request: refused, never an answer from past its end.
    for (size_t length = sizeof(KSPROPERTY); length < good.size(); ++length) {
        SCOPED_TRACE(length);
        const Reply reply =
            Send(filter, std::vector<std::uint8_t>(good.begin(), good.begin() + length), 4096);
        EXPECT_FALSE(NT_SUCCESS(reply.status));
    }
    // The device still answers.
    EXPECT_EQ(Send(filter, good, 4096).status, STATUS_SUCCESS);
}

// The preview model with the preview pair: both pins offer the two 800 x 600 ranges.
TEST_F(PinProperties, PreviewPairOfTheSkypePatchOffersTheTwoLargeRanges) {
    // A registry value of 1 is stored before start. With it, this model's filter exposes only the
    // capture and preview pins.
    Start(Model(0x7E31, 0xA100), {{u"CustomAnalogVideoSkypePatchProperty", 1}});
    ULONG video = 0;
    const KsHandle filter = VideoFilter(&video);
    ASSERT_EQ(As<ULONG>(Send(filter, PinRequest(KSPROPERTY_PIN_CTYPES, 0), 4)), 2u);
    EXPECT_EQ(As<GUID>(Get(filter, KSPROPERTY_PIN_CATEGORY, 1, 16)), PINNAME_VIDEO_PREVIEW);
    EXPECT_EQ(NameOf(GetSized(filter, KSPROPERTY_PIN_NAME, 1)), u"Preview");
    // Both pins offer the same two ranges, and each is 800 x 600.
    for (ULONG id = 0; id < 2; ++id) {
        const auto ranges = Ranges(GetSized(filter, KSPROPERTY_PIN_DATARANGES, id));
        ASSERT_EQ(ranges.size(), 2u);
        for (const auto& range : ranges) {
            const auto* large = reinterpret_cast<const KS_DATARANGE_VIDEO*>(range.data());
            EXPECT_EQ(large->VideoInfoHeader.bmiHeader.biWidth, 800);
            EXPECT_EQ(large->VideoInfoHeader.bmiHeader.biHeight, 600);
        }
    }
}

}  // namespace
