// The host's filter side: factories per device, descriptor copies per object, the data
// intersection and connection-format handshakes with a minidriver, and joins through mediums.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/Pool.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"

namespace {

// Every KsEdit in these tests uses this tag, so OutstandingBlocks(kTag) counts the copies the
// edits made.
constexpr ULONG kTag = MakePoolTag("Test");
constexpr GUID kReference = MakeGuid("{6F814BE9-9AF6-43CF-9249-C0345A000211}");
constexpr GUID kMediumSet = MakeGuid("{6F814BE9-9AF6-43CF-9249-C0345A020011}");

// A minimal minidriver: records the calls the host makes and answers as told.
struct Recorder {
    // Names of minidriver callbacks in the order the host invoked them.
    std::vector<std::string> calls;
    // Returned by FilterCreate; on failure it also skips the descriptor edits.
    NTSTATUS createStatus = STATUS_SUCCESS;
    // Per range offered to SetDataFormat / the intersect handler: index of the range in kRanges.
    std::vector<int> setFormatRanges;
    // Index in kRanges of each range the host passed to Intersect, in call order, accumulated
    // across calls.
    std::vector<int> intersectRanges;
    int acceptRange = -1;  // the range SetDataFormat and the handler accept; others get NO_MATCH
    // Device that KsGetDevice reported inside FilterCreate.
    KSDEVICE* deviceSeenAtCreate = nullptr;
    // Overwritten by each Intersect call, so it holds the result for the last caller range only.
    bool callerRangeAligned = true;
};
// A global because the callbacks are plain functions with no context for it. SetUp points it at
// the fixture's recorder and TearDown clears it; the callbacks dereference it unchecked.
Recorder* g_recorder = nullptr;

// FormatSize is the struct's own size; SampleSize only tells the ranges apart (1, 2 and 3).
KSDATARANGE MakeRange(const GUID& major, const GUID& sub, ULONG sampleSize) {
    KSDATARANGE range{};
    range.FormatSize = sizeof(KSDATARANGE);
    range.SampleSize = sampleSize;
    range.MajorFormat = major;
    range.SubFormat = sub;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}

// Ranges 0 and 2 share a major and sub format and differ only in SampleSize; range 1 is audio.
const KSDATARANGE kRanges[3] = {
    MakeRange(KSDATAFORMAT_TYPE_VIDEO, FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2')), 1),
    MakeRange(KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, 2),
    MakeRange(KSDATAFORMAT_TYPE_VIDEO, FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2')), 3),
};
const KSDATARANGE* const kRangeList[3] = {&kRanges[0], &kRanges[1], &kRanges[2]};

// Pointer subtraction, valid only for pointers into kRanges; the indices the tests expect
// therefore also show that the host passes the descriptor's own range pointers.
int RangeIndex(const KSDATARANGE* range) {
    return static_cast<int>(range - kRanges);
}

// Edits the descriptor before the pin array: after the first KsEdit filter->Descriptor points at
// the filter's own copy, so the const_cast writes that copy and not the shared kFilter. A
// successful create thus leaves two blocks under kTag.
NTSTATUS FilterCreate(KSFILTER* filter, IRP*) {
    g_recorder->calls.push_back("filter-create");
    g_recorder->deviceSeenAtCreate = KsGetDevice(filter);
    if (NT_SUCCESS(g_recorder->createStatus)) {
        // Give the filter its own descriptor and pin array, as a filter that edits them would.
        KsEdit(filter, &filter->Descriptor, kTag);
        auto* descriptor = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
        KsEditSized(filter, &descriptor->PinDescriptors, sizeof(KSPIN_DESCRIPTOR_EX),
                    sizeof(KSPIN_DESCRIPTOR_EX), kTag);
    }
    return g_recorder->createStatus;
}
NTSTATUS FilterClose(KSFILTER*, IRP*) {
    g_recorder->calls.push_back("filter-close");
    return STATUS_SUCCESS;
}
NTSTATUS PinCreate(KSPIN*, IRP*) {
    g_recorder->calls.push_back("pin-create");
    return STATUS_SUCCESS;
}
NTSTATUS PinClose(KSPIN*, IRP*) {
    g_recorder->calls.push_back("pin-close");
    return STATUS_SUCCESS;
}
// oldFormat is null while a pin is being created and set on a later change. Only acceptRange is
// accepted; the accepted call copies the pin's descriptor through KsEdit.
NTSTATUS PinSetDataFormat(KSPIN* pin, const KSDATAFORMAT* oldFormat, const KSMULTIPLE_ITEM*,
                          const KSDATARANGE* range, const KSATTRIBUTE_LIST*) {
    g_recorder->calls.push_back(oldFormat == nullptr ? "set-format-new" : "set-format-change");
    g_recorder->setFormatRanges.push_back(RangeIndex(range));
    if (RangeIndex(range) != g_recorder->acceptRange) {
        return STATUS_NO_MATCH;
    }
    // Framing edits go to the pin's own descriptor copy.
    return KsEdit(pin, &pin->Descriptor, kTag);
}
// context carries the filter. dataSize is set before the buffer checks, so the caller learns the
// 64-byte... no, learns sizeof(KSDATAFORMAT) even on refusal: a zero buffer yields
// STATUS_BUFFER_OVERFLOW, a short one STATUS_BUFFER_TOO_SMALL. Copying a KSDATARANGE as a
// KSDATAFORMAT works because Format below assigns one to the other as the same type.
NTSTATUS Intersect(PVOID context, IRP*, KSP_PIN* request, const KSDATARANGE* caller, const KSDATARANGE* ours,
                   ULONG bufferSize, PVOID data, ULONG* dataSize) {
    EXPECT_NE(KsGetDevice(static_cast<KSFILTER*>(context)), nullptr);
    EXPECT_EQ(request->PinId, 0u);
    g_recorder->callerRangeAligned = reinterpret_cast<ULONG_PTR>(caller) % 8 == 0;
    g_recorder->intersectRanges.push_back(RangeIndex(ours));
    if (RangeIndex(ours) != g_recorder->acceptRange) {
        return STATUS_NO_MATCH;
    }
    *dataSize = sizeof(KSDATAFORMAT);
    if (bufferSize == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < sizeof(KSDATAFORMAT)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(data, ours, sizeof(KSDATAFORMAT));
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};
const KSPIN_DISPATCH kPinDispatch = {PinCreate, PinClose, nullptr, nullptr, PinSetDataFormat,
                                     nullptr,   nullptr,  nullptr, nullptr, nullptr};
// The pin's only medium; the join test pairs it with a pinless output that carries the same set
// and id.
const KSPIN_MEDIUM kInputMedium = {kMediumSet, 0, 0};

// One input pin with all three ranges and the intersect handler; InstancesPossible 1 is why a
// second pin on it is refused.
KSPIN_DESCRIPTOR_EX MakePins() {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = &kPinDispatch;
    pin.PinDescriptor.DataRangesCount = 3;
    pin.PinDescriptor.DataRanges = kRangeList;
    pin.PinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    pin.PinDescriptor.MediumsCount = 1;
    pin.PinDescriptor.Mediums = &kInputMedium;
    pin.InstancesPossible = 1;
    pin.IntersectHandler = Intersect;
    return pin;
}
const KSPIN_DESCRIPTOR_EX kPin = MakePins();

// One pin described with an exact stride; the factory refusal test copies this and breaks only the
// version or the stride.
KSFILTER_DESCRIPTOR MakeFilterDescriptor() {
    KSFILTER_DESCRIPTOR descriptor{};
    descriptor.Dispatch = &kFilterDispatch;
    descriptor.Version = KSFILTER_DESCRIPTOR_VERSION;
    descriptor.ReferenceGuid = &kReference;
    descriptor.PinDescriptorsCount = 1;
    descriptor.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    descriptor.PinDescriptors = &kPin;
    return descriptor;
}
const KSFILTER_DESCRIPTOR kFilter = MakeFilterDescriptor();

// One device as the host sees it: its device objects and KSDEVICE.
struct TestDevice {
    // Its address is what KsRegisterFilterWithNoKSPins receives; functional is what
    // KsCreateFilterFactory receives, and the constructor ties both to device.
    DEVICE_OBJECT physical{};
    DEVICE_OBJECT functional{};
    KSDEVICE device{};
    TestDevice() {
        device.FunctionalDeviceObject = &functional;
        device.PhysicalDeviceObject = &physical;
    }
    // Releases every filter, pin and factory the host holds for this device, so no test leaves
    // them behind for the next.
    ~TestDevice() { kv::ks::ReleaseDeviceFilters(&device); }
};

class FilterHost : public ::testing::Test {
  protected:
    void SetUp() override { g_recorder = &recorder; }
    void TearDown() override { g_recorder = nullptr; }

    // Makes a new factory on the fixture's device each call and opens a filter from it; EXPECT is
    // used because fatal assertions need a void function.
    KSFILTER* Open() {
        KSFILTERFACTORY* factory = nullptr;
        EXPECT_EQ(KsCreateFilterFactory(&device.functional, &kFilter, nullptr, nullptr, 0, nullptr, nullptr,
                                        &factory),
                  STATUS_SUCCESS);
        KSFILTER* filter = nullptr;
        EXPECT_EQ(kv::ks::CreateFilter(&device.device, factory, &filter), STATUS_SUCCESS);
        return filter;
    }

    static KSDATAFORMAT Format(int range) {
        KSDATAFORMAT format = kRanges[range];
        return format;
    }

    Recorder recorder;
    TestDevice device;
};

// The factory is listed under the device whose functional object created it and under no other;
// its reference string is the GUID text in braces. Creating a filter for another device is refused
// and leaves filter null.
TEST_F(FilterHost, FactoryBelongsToItsDeviceAndTakesTheReferenceGuidAsItsName) {
    TestDevice other;
    KSFILTERFACTORY* factory = nullptr;
    ASSERT_EQ(
        KsCreateFilterFactory(&device.functional, &kFilter, nullptr, nullptr, 0, nullptr, nullptr, &factory),
        STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::FilterFactories(&device.device), std::vector<KSFILTERFACTORY*>{factory});
    EXPECT_TRUE(kv::ks::FilterFactories(&other.device).empty());
    EXPECT_EQ(kv::ks::FactoryReferenceString(factory), "{6F814BE9-9AF6-43CF-9249-C0345A000211}");
    EXPECT_EQ(factory->FilterDescriptor, &kFilter);

    KSFILTER* filter = nullptr;
    EXPECT_EQ(kv::ks::CreateFilter(&other.device, factory, &filter), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(filter, nullptr);

    kv::ks::ReleaseDeviceFilters(&device.device);
    EXPECT_TRUE(kv::ks::FilterFactories(&device.device).empty());
}

// A zero version, a stride 8 bytes short and a null device object are each refused, and nothing
// gets registered for the device.
TEST_F(FilterHost, FactoryRefusesDescriptorsItCannotWalk) {
    KSFILTER_DESCRIPTOR wrongVersion = kFilter;
    wrongVersion.Version = 0;
    KSFILTER_DESCRIPTOR wrongStride = kFilter;
    wrongStride.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX) - 8;
    for (const KSFILTER_DESCRIPTOR* descriptor : {&wrongVersion, &wrongStride}) {
        EXPECT_EQ(KsCreateFilterFactory(&device.functional, descriptor, nullptr, nullptr, 0, nullptr, nullptr,
                                        nullptr),
                  STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(KsCreateFilterFactory(nullptr, &kFilter, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(kv::ks::FilterFactories(&device.device).empty());
}

// The two new blocks are the filter's copies of the descriptor and of the pin array. Editing an
// owned item again keeps the pointer; the larger edit keeps the old contents, zero-fills the 16
// extra bytes and replaces the old block, so the count stays at before + 2. The close frees both,
// and a second close is refused.
TEST_F(FilterHost, FilterEditsItsOwnCopiesAndFreesThemAtClose) {
    const SIZE_T before = kv::pool::OutstandingBlocks(kTag);
    KSFILTER* filter = Open();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(recorder.deviceSeenAtCreate, &device.device);
    EXPECT_NE(filter->Descriptor, &kFilter);
    EXPECT_NE(filter->Descriptor->PinDescriptors, &kPin);
    EXPECT_EQ(filter->Descriptor->ReferenceGuid, &kReference);
    EXPECT_EQ(kv::pool::OutstandingBlocks(kTag), before + 2);

    // A second edit of an item the filter owns makes no new copy; a larger one grows it with zeros.
    const KSFILTER_DESCRIPTOR* owned = filter->Descriptor;
    EXPECT_EQ(KsEdit(filter, &filter->Descriptor, kTag), STATUS_SUCCESS);
    EXPECT_EQ(filter->Descriptor, owned);
    EXPECT_EQ(KsEditSized(filter, &filter->Descriptor, sizeof(KSFILTER_DESCRIPTOR) + 16,
                          sizeof(KSFILTER_DESCRIPTOR), kTag),
              STATUS_SUCCESS);
    EXPECT_EQ(filter->Descriptor->Dispatch, &kFilterDispatch);
    const auto* tail = reinterpret_cast<const unsigned char*>(filter->Descriptor + 1);
    EXPECT_EQ(std::count(tail, tail + 16, 0), 16);
    EXPECT_EQ(kv::pool::OutstandingBlocks(kTag), before + 2);

    EXPECT_EQ(kv::ks::CloseFilter(filter), STATUS_SUCCESS);
    EXPECT_EQ(kv::pool::OutstandingBlocks(kTag), before);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"filter-create", "filter-close"}));
    EXPECT_EQ(kv::ks::CloseFilter(filter), STATUS_INVALID_PARAMETER);
}

// The create status reaches the caller unchanged, filter stays null and no tagged block survives.
TEST_F(FilterHost, FailedCreateLeavesNothingOpen) {
    recorder.createStatus = STATUS_INSUFFICIENT_RESOURCES;
    const SIZE_T before = kv::pool::OutstandingBlocks(kTag);
    KSFILTERFACTORY* factory = nullptr;
    KsCreateFilterFactory(&device.functional, &kFilter, nullptr, nullptr, 0, nullptr, nullptr, &factory);
    KSFILTER* filter = nullptr;
    EXPECT_EQ(kv::ks::CreateFilter(&device.device, factory, &filter), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(kv::pool::OutstandingBlocks(kTag), before);
}

TEST_F(FilterHost, EditFailsCleanlyWhenThePoolIsExhausted) {
    KSFILTER* filter = Open();
    const KSPIN_DESCRIPTOR_EX* pins = filter->Descriptor->PinDescriptors;
    auto* descriptor = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
    // The pool failure is armed only around this edit; on failure the pin array pointer still
    // points at the copy made during create.
    kv::pool::FailNthAllocation(1);
    EXPECT_EQ(KsEditSized(filter, &descriptor->PinDescriptors, 2 * sizeof(KSPIN_DESCRIPTOR_EX),
                          sizeof(KSPIN_DESCRIPTOR_EX), kTag),
              STATUS_INSUFFICIENT_RESOURCES);
    kv::pool::FailNthAllocation(0);
    EXPECT_EQ(filter->Descriptor->PinDescriptors, pins);
    kv::ks::CloseFilter(filter);
}

// Range 1 is audio and is skipped for this video caller; ranges 0 and 2 are offered in order, 0
// refuses and 2 answers. With a zero buffer the first call only reports the size; the second
// copies range 2 (SampleSize 3). With no range accepting, the result is STATUS_NO_MATCH and size
// is set back to 0.
TEST_F(FilterHost, IntersectionOffersTheTypedRangesInOrderUntilOneAnswers) {
    KSFILTER* filter = Open();
    recorder.acceptRange = 2;
    // The caller's range arrives one byte off alignment; the handler still sees an aligned copy.
    std::vector<unsigned char> caller(sizeof(KSDATARANGE) + 1);
    const KSDATARANGE callerRange = kRanges[0];
    std::memcpy(caller.data() + 1, &callerRange, sizeof(callerRange));
    alignas(8) unsigned char buffer[sizeof(KSDATAFORMAT)];
    ULONG size = 0;

    EXPECT_EQ(kv::ks::IntersectPin(filter, 0, caller.data() + 1, sizeof(KSDATARANGE), 0, nullptr, &size),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, sizeof(KSDATAFORMAT));
    EXPECT_EQ(recorder.intersectRanges, (std::vector<int>{0, 2}));  // range 1 is audio: never offered
    EXPECT_TRUE(recorder.callerRangeAligned);

    EXPECT_EQ(kv::ks::IntersectPin(filter, 0, caller.data() + 1, sizeof(KSDATARANGE), sizeof(buffer), buffer,
                                   &size),
              STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<KSDATAFORMAT*>(buffer)->SampleSize, 3u);

    recorder.acceptRange = -1;
    EXPECT_EQ(kv::ks::IntersectPin(filter, 0, caller.data() + 1, sizeof(KSDATARANGE), sizeof(buffer), buffer,
                                   &size),
              STATUS_NO_MATCH);
    EXPECT_EQ(size, 0u);
    kv::ks::CloseFilter(filter);
}

// A FormatSize above the length, below the struct size or zero, and a length below the struct
// size, are all refused before any handler runs. A pin id with no pin gives STATUS_NOT_FOUND, and
// an output buffer one byte off alignment is refused.
TEST_F(FilterHost, IntersectionRefusesRangesThatDoNotFitTheirBuffer) {
    KSFILTER* filter = Open();
    recorder.acceptRange = 0;
    struct Case {
        ULONG formatSize;
        ULONG length;
    };
    KSDATARANGE range = kRanges[0];
    ULONG size = 0;
    for (const Case c : {Case{sizeof(KSDATARANGE) + 1, sizeof(KSDATARANGE)},
                         Case{sizeof(KSDATARANGE) - 1, sizeof(KSDATARANGE)},
                         Case{sizeof(KSDATARANGE), sizeof(KSDATARANGE) - 1}, Case{0, sizeof(KSDATARANGE)}}) {
        range.FormatSize = c.formatSize;
        EXPECT_EQ(kv::ks::IntersectPin(filter, 0, &range, c.length, 0, nullptr, &size),
                  STATUS_INVALID_PARAMETER)
            << c.formatSize << " in " << c.length;
    }
    EXPECT_TRUE(recorder.intersectRanges.empty());
    range.FormatSize = sizeof(KSDATARANGE);
    EXPECT_EQ(kv::ks::IntersectPin(filter, 1, &range, sizeof(range), 0, nullptr, &size), STATUS_NOT_FOUND);
    alignas(8) unsigned char buffer[sizeof(KSDATAFORMAT) + 1];
    EXPECT_EQ(kv::ks::IntersectPin(filter, 0, &range, sizeof(range), sizeof(KSDATAFORMAT), buffer + 1, &size),
              STATUS_INVALID_PARAMETER);
    kv::ks::CloseFilter(filter);
}

// The client's format (range 0's contents) is offered through SetDataFormat to ranges 0 then 2,
// skipping audio; 2 accepts, and only then does PinCreate run. The stored ConnectionFormat is a
// copy of the client's format, so its SampleSize is 1, not the accepting range's 3.
TEST_F(FilterHost, PinCreationNegotiatesTheConnectionFormatBeforeCreate) {
    KSFILTER* filter = Open();
    recorder.calls.clear();
    recorder.acceptRange = 2;
    const KSDATAFORMAT format = Format(0);
    KSPIN* pin = nullptr;
    ASSERT_EQ(kv::ks::CreatePin(filter, 0, &format, sizeof(format), &pin), STATUS_SUCCESS);
    EXPECT_EQ(recorder.setFormatRanges, (std::vector<int>{0, 2}));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"set-format-new", "set-format-new", "pin-create"}));
    EXPECT_EQ(pin->DeviceState, KSSTATE_STOP);
    EXPECT_EQ(pin->Id, 0u);
    EXPECT_EQ(pin->ConnectionFormat->SampleSize, 1u);
    EXPECT_NE(pin->ConnectionFormat, &format);
    EXPECT_EQ(KsPinGetParentFilter(pin), filter);
    EXPECT_EQ(KsGetDevice(pin), &device.device);
    // The framing edit went to the pin's copy, not the filter's pin descriptor.
    EXPECT_NE(pin->Descriptor, &filter->Descriptor->PinDescriptors[0]);

    // One instance possible.
    KSPIN* second = nullptr;
    EXPECT_EQ(kv::ks::CreatePin(filter, 0, &format, sizeof(format), &second), STATUS_INVALID_DEVICE_REQUEST);

    // A refused change keeps the old connection format.
    recorder.acceptRange = -1;
    // A refused change leaves SampleSize at 1; the accepted one stores 3 and is reported as a
    // change, not a new format.
    KSDATAFORMAT changed = Format(2);
    EXPECT_EQ(kv::ks::SetPinDataFormat(pin, &changed, sizeof(changed)), STATUS_NO_MATCH);
    EXPECT_EQ(pin->ConnectionFormat->SampleSize, 1u);
    recorder.acceptRange = 2;
    EXPECT_EQ(kv::ks::SetPinDataFormat(pin, &changed, sizeof(changed)), STATUS_SUCCESS);
    EXPECT_EQ(pin->ConnectionFormat->SampleSize, 3u);
    EXPECT_EQ(recorder.calls.back(), "set-format-change");

    EXPECT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
    EXPECT_EQ(recorder.calls.back(), "pin-close");
    EXPECT_EQ(kv::ks::ClosePin(pin), STATUS_INVALID_PARAMETER);
    kv::ks::CloseFilter(filter);
}

// An audio format is offered only to range 1; its refusal leaves no pin and PinCreate never runs.
// A buffer one byte shorter than the format is refused before any callback.
TEST_F(FilterHost, PinIsNotCreatedWhenNoRangeTakesTheFormat) {
    KSFILTER* filter = Open();
    recorder.calls.clear();
    recorder.acceptRange = -1;
    const KSDATAFORMAT format = Format(1);
    KSPIN* pin = nullptr;
    EXPECT_EQ(kv::ks::CreatePin(filter, 0, &format, sizeof(format), &pin), STATUS_NO_MATCH);
    EXPECT_EQ(pin, nullptr);
    EXPECT_EQ(recorder.setFormatRanges, std::vector<int>{1});
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "pin-create"), 0);
    // A format larger than its buffer never reaches the minidriver.
    EXPECT_EQ(kv::ks::CreatePin(filter, 0, &format, sizeof(format) - 1, &pin), STATUS_INVALID_PARAMETER);
    kv::ks::CloseFilter(filter);
}

TEST_F(FilterHost, ClosingAFilterClosesItsPinsFirst) {
    KSFILTER* filter = Open();
    recorder.acceptRange = 0;
    const KSDATAFORMAT format = Format(0);
    KSPIN* pin = nullptr;
    ASSERT_EQ(kv::ks::CreatePin(filter, 0, &format, sizeof(format), &pin), STATUS_SUCCESS);
    recorder.calls.clear();
    // Releasing the device closes the pin before its filter; the filter is gone afterwards, so a
    // direct close is refused.
    kv::ks::ReleaseDeviceFilters(&device.device);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"pin-close", "filter-close"}));
    EXPECT_EQ(kv::ks::CloseFilter(filter), STATUS_INVALID_PARAMETER);
}

// A second registration for the same device and category replaces the first: one entry remains,
// with one direction (TRUE shows as output) and medium id 7. Null directions are refused.
TEST_F(FilterHost, PinlessRegistrationIsKeptPerDeviceAndCategory) {
    const BOOL directions[2] = {TRUE, FALSE};
    const KSPIN_MEDIUM mediums[2] = {{kMediumSet, 7, 0}, {GUID_NULL, 0, 0}};
    ASSERT_EQ(
        KsRegisterFilterWithNoKSPins(&device.physical, &KSCATEGORY_TVTUNER, 2, directions, mediums, nullptr),
        STATUS_SUCCESS);
    ASSERT_EQ(
        KsRegisterFilterWithNoKSPins(&device.physical, &KSCATEGORY_TVTUNER, 1, directions, mediums, nullptr),
        STATUS_SUCCESS);
    const auto filters = kv::ks::PinlessFilters(&device.device);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].Category, KSCATEGORY_TVTUNER);
    EXPECT_EQ(filters[0].Output, std::vector<bool>{true});
    EXPECT_EQ(filters[0].Mediums[0].Id, 7u);
    EXPECT_EQ(
        KsRegisterFilterWithNoKSPins(&device.physical, &KSCATEGORY_TVTUNER, 1, nullptr, mediums, nullptr),
        STATUS_INVALID_PARAMETER);
}

// The crossbar output carries {kMediumSet, 0}, the other device's crossbar id 1, and the tuner a
// null set. Only the first matches the filter's input pin, giving one join whose output is a
// pinless handle with no KSFILTER. The test takes front() of this device's pinless list as the
// crossbar, registered before the tuner.
TEST_F(FilterHost, GraphJoinsOnlyPinsWithTheSameMediumSetAndId) {
    TestDevice other;
    const BOOL output[1] = {TRUE};
    const KSPIN_MEDIUM sameId[1] = {{kMediumSet, 0, 0}};
    const KSPIN_MEDIUM otherId[1] = {{kMediumSet, 1, 0}};
    const KSPIN_MEDIUM nullSet[1] = {{GUID_NULL, 0, 0}};
    KsRegisterFilterWithNoKSPins(&device.physical, &KSCATEGORY_CROSSBAR, 1, output, sameId, nullptr);
    KsRegisterFilterWithNoKSPins(&other.physical, &KSCATEGORY_CROSSBAR, 1, output, otherId, nullptr);
    KsRegisterFilterWithNoKSPins(&device.physical, &KSCATEGORY_TVTUNER, 1, output, nullSet, nullptr);
    const ULONG crossbar = kv::ks::PinlessFilters(&device.device).front().Handle;

    KSFILTER* filter = Open();  // its input pin carries {kMediumSet, 0}
    const auto joins = kv::ks::JoinByMediums({filter});
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].Output.Filter, nullptr);
    EXPECT_EQ(joins[0].Output.PinlessHandle, crossbar);
    EXPECT_EQ(joins[0].Input.Filter, filter);
    EXPECT_EQ(joins[0].Input.PinId, 0u);
    EXPECT_EQ(joins[0].Medium.Id, 0u);
    kv::ks::CloseFilter(filter);
}

}  // namespace
