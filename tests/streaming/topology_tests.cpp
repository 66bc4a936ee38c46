// Which filters a model exposes with which settings: the profile table and its adjustments, the
// factories with their reference GUIDs, instance numbers, channels, pinless filters and mediums.
#include <functional>
#include <map>
#include <string>

#include "driver/core/DriverGuids.h"
#include "driver/streaming/CaptureFilter.h"
#include "driver/streaming/FilterProfile.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/PinlessFilters.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"
#include "tests/streaming/driver_device.h"

namespace streaming_test {
namespace {

using Settings = std::function<void(CDevice&)>;
// No-op settings for cases that keep each model's defaults and only vary the identity.
const Settings kNone = [](CDevice&) {};

// "video:T" for the template GUID, "video:7" for instance 7, "crossbar", ...
std::string Describe(const GUID& g) {
    // Reference GUIDs are matched against the GUID of template 0. Data1 to Data3 and the Data4[2]
    // byte must agree, or the GUID is not one of the driver's and is printed raw.
    const GUID base = DriverTemplateGuid(0);
    if (g.Data1 != base.Data1 || g.Data2 != base.Data2 || g.Data3 != base.Data3 || g.Data4[2] != 0xC0) {
        return kv::guid::ToString(g);
    }
    static const std::map<USHORT, std::string> kKinds = {
        {DriverGuidVideoCaptureFilter, "video"}, {DriverGuidAudioCaptureFilter, "audio"},
        {DriverGuidCrossbarFilter, "crossbar"},  {DriverGuidTunerFilter, "tuner"},
        {DriverGuidTvAudioFilter, "tvaudio"},    {DriverGuidVirtualVideoFilter, "vvideo"},
        {DriverGuidVirtualAudioFilter, "vaudio"}};
    // Data4[5] and Data4[6] form a big-endian 16-bit value that selects the filter kind. An
    // unmatched value falls back to the raw GUID string, so an unexpected GUID shows up in a
    // failed comparison instead of being hidden.
    const USHORT use = static_cast<USHORT>((g.Data4[5] << 8) | g.Data4[6]);
    const auto kind = kKinds.find(use);
    if (kind == kKinds.end()) {
        return kv::guid::ToString(g);
    }
    // Crossbar, tuner and TV-audio GUIDs are compared by kind alone, so any instance bytes they
    // carry never appear in the expected names.
    if (use == DriverGuidCrossbarFilter || use == DriverGuidTunerFilter || use == DriverGuidTvAudioFilter) {
        return kind->second;
    }
    // Both bytes equal to the template markers print as ":T" rather than a number.
    if (g.Data4[3] == DRIVER_GUID_TEMPLATE_HIGH && g.Data4[4] == DRIVER_GUID_TEMPLATE_LOW) {
        return kind->second + ":T";
    }
    // The instance number is built from three parts: Data4[3]'s distance from the high marker
    // gives hundreds, and Data4[4]'s two nibbles give tens and units. For example, Data4[3] equal
    // to the marker and Data4[4] = 0x64 gives 0*100 + 6*10 + 4 = 64, i.e. "video:64".
    const int k =
        (g.Data4[3] - DRIVER_GUID_TEMPLATE_HIGH) * 100 + (g.Data4[4] >> 4) * 10 + (g.Data4[4] & 0xF);
    return kind->second + ":" + std::to_string(k);
}

// Names keep the order of device.Factories(). The tests compare whole vectors, so factory order is
// part of every expectation.
std::vector<std::string> FactoryNames(const DriverDevice& device) {
    std::vector<std::string> names;
    for (KSFILTERFACTORY* factory : device.Factories()) {
        names.push_back(Describe(*factory->FilterDescriptor->ReferenceGuid));
    }
    return names;
}

// Any other category maps to "?" so that it fails the comparison visibly.
std::string PinlessName(const GUID& category) {
    if (category == KSCATEGORY_CROSSBAR) {
        return "crossbar";
    }
    if (category == KSCATEGORY_TVTUNER) {
        return "tuner";
    }
    return category == KSCATEGORY_TVAUDIO ? "tvaudio" : "?";
}

// "crossbar/7": a pinless registration and its pin count.
std::vector<std::string> PinlessNames(const DriverDevice& device) {
    // Each entry pairs the category with the number of mediums registered for it. The crossbar's
    // count changes with the crossbar setting (5, 7 or 11 in the cases below).
    std::vector<std::string> names;
    for (const auto& filter : device.Pinless()) {
        names.push_back(PinlessName(filter.Category) + "/" + std::to_string(filter.Mediums.size()));
    }
    return names;
}

// One row of the topology table. settings runs on the device's CDevice before Start. status
// defaults to success, so only failing rows name it.
struct TopologyCase {
    const char* name;
    Identity id;
    Settings settings;
    std::vector<std::string> factories;
    std::vector<std::string> pinless;
    // Rows that expect STATUS_UNSUCCESSFUL also expect empty factory and pinless lists, i.e.
    // nothing is registered on failure.
    NTSTATUS status = STATUS_SUCCESS;
};

// Combines the DriverTest fixture with a parameter so every row gets the same per-test setup as
// the Filters tests.
class Topology : public DriverTest, public ::testing::WithParamInterface<TopologyCase> {};

// Settings must be applied before Start, because Start reads them to decide which factories and
// pinless filters to register.
TEST_P(Topology, ModelAndSettingsDecideTheFilters) {
    const TopologyCase& c = GetParam();
    DriverDevice device(c.id);
    c.settings(device.Settings());
    // Start is passed STATUS_UNSUCCESSFUL here, while most other tests call it with no argument.
    // Its return value is still compared with the row's expected status.
    EXPECT_EQ(device.Start(STATUS_UNSUCCESSFUL), c.status);
    EXPECT_EQ(FactoryNames(device), c.factories);
    EXPECT_EQ(PinlessNames(device), c.pinless);
}

// The two template factories ("video:T", "audio:T") that single-instance models list ahead of any
// extra filters.
const std::vector<std::string> kTemplates = {"video:T", "audio:T"};
// a is taken by value, so kTemplates is copied and never modified by appending.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The lambda at the end turns each row's name into the test-name suffix, so names must be unique
// and contain only letters, digits and underscores. Rows show, for example, that a clone count of
// 9 is capped at four video and four audio factories. Crossbar setting 1 or 2 replaces the default
// crossbar/tuner/TV-audio trio with a crossbar alone of 5 or 11 mediums. A model with no filters
// fails unless the crossbar is enabled.
INSTANTIATE_TEST_SUITE_P(
    Models, Topology,
    ::testing::Values(
        TopologyCase{"E100",
                     {0x7E31, 0xE100},
                     kNone,
                     Plus(kTemplates, {"crossbar", "tuner", "tvaudio"}),
                     {"crossbar/7", "tuner/2", "tvaudio/2"}},
        TopologyCase{"Decoder6520", {0x7E31, 0x6520}, kNone, Plus(kTemplates, {"crossbar"}), {"crossbar/5"}},
        TopologyCase{"Decoder5209", {0x7E38, 0x5209}, kNone, Plus(kTemplates, {"crossbar"}), {"crossbar/5"}},
        TopologyCase{"E100CrossbarOnly",
                     {0x7E31, 0xE100},
                     [](CDevice& d) { d.CustomCrossbarEnableProperty = 1; },
                     Plus(kTemplates, {"crossbar"}),
                     {"crossbar/5"}},
        TopologyCase{"E100ElevenPinCrossbar",
                     {0x7E31, 0xE100},
                     [](CDevice& d) { d.CustomCrossbarEnableProperty = 2; },
                     Plus(kTemplates, {"crossbar"}),
                     {"crossbar/11"}},
        TopologyCase{"VideoOnly652F",
                     {0x7E31, 0x652F},
                     kNone,
                     {"video:T", "crossbar", "tuner", "tvaudio"},
                     {"crossbar/7", "tuner/2", "tvaudio/2"}},
        TopologyCase{"OemCDropsAudio",
                     {0x7E31, 0xE100},
                     [](CDevice& d) { d.CustomCompanyOemCProperty = 1; },
                     {"video:T", "crossbar", "tuner", "tvaudio"},
                     {"crossbar/7", "tuner/2", "tvaudio/2"}},
        TopologyCase{"Clone7160",
                     {0x7E3F, 0x7160},
                     [](CDevice& d) { d.CustomCloneFiltersProperty = 3; },
                     {"video:1", "video:2", "video:3", "audio:1", "audio:2", "audio:3"},
                     {}},
        TopologyCase{"Clone7160Capped",
                     {0x7E3F, 0x7160},
                     [](CDevice& d) { d.CustomCloneFiltersProperty = 9; },
                     {"video:1", "video:2", "video:3", "video:4", "audio:1", "audio:2", "audio:3", "audio:4"},
                     {}},
        TopologyCase{"Board7160Variant25",
                     {0x7E3F, 0x7160, 25},
                     [](CDevice& d) { d.CustomCloneFiltersProperty = 3; },
                     {},
                     {},
                     STATUS_UNSUCCESSFUL},
        TopologyCase{"Quad8210",
                     {0x7E44, 0x8210, 20},
                     kNone,
                     {"video:1", "video:2", "video:3", "video:4", "audio:1", "audio:2", "audio:3", "audio:4"},
                     {}},
        TopologyCase{
            "EncoderA04C", {0x7E3D, 0xA04C}, kNone, {"video:1", "video:2", "video:3", "video:4"}, {}},
        TopologyCase{"Five0101",
                     {0x7E39, 0x0101, 0x85},
                     kNone,
                     {"video:1", "video:2", "video:3", "video:4", "video:5", "audio:1", "audio:2", "audio:3",
                      "audio:4"},
                     {}},
        TopologyCase{"InstancesPossible",
                     {0x7E31, 0xE100},
                     [](CDevice& d) { d.CustomInstancesPossibleProperty = 1; },
                     {"video:1", "audio:1", "crossbar", "tuner", "tvaudio"},
                     {"crossbar/7", "tuner/2", "tvaudio/2"}},
        TopologyCase{"VirtualFilters",
                     {0x7E3F, 0x7160},
                     [](CDevice& d) { d.CustomVirtualCaptureDeviceProperty = 1; },
                     {"video:1", "vvideo:1", "audio:1", "vaudio:1"},
                     {}},
        TopologyCase{"NoFilterModel", {0x7E31, 0x1510}, kNone, {}, {}, STATUS_UNSUCCESSFUL},
        TopologyCase{"NoFilterModelCrossbar",
                     {0x7E31, 0x1510},
                     [](CDevice& d) { d.CustomCrossbarEnableProperty = 1; },
                     {"crossbar"},
                     {"crossbar/5"}},
        TopologyCase{"UnknownModelCrossbar",
                     {0x7E99, 0x0001},
                     [](CDevice& d) { d.CustomCrossbarEnableProperty = 1; },
                     {"crossbar"},
                     {"crossbar/5"}}),
    [](const auto& param) { return std::string(param.param.name); });

// One row for ComputeModelProfile: an identity, optional settings, and the expected profile. The
// profile's fields are listed in the order given in the trailing comment.
struct ProfileCase {
    const char* name;
    Identity id;
    Settings settings;
    // Identity values after the first two are, per the descriptor comment in
    // OemXCountersNumberVideoAndAudioAlike, the manufacturer string index, the product string
    // index and bcdDevice. The Oem0370 and Board0710 rows vary only these values.
    MODEL_PROFILE profile;  // {multi, video, crossbar, encoder, audio}
};

// A plain parameterised fixture without DriverTest, because these cases only read settings and
// never start the device or touch the filter counters.
class Profile : public ::testing::TestWithParam<ProfileCase> {};

// The profile is computed straight from the settings without Start, so it reflects the table row
// plus the setting-driven adjustments alone.
TEST_P(Profile, TableRowThenAdjustments) {
    const ProfileCase& c = GetParam();
    DriverDevice device(c.id);
    c.settings(device.Settings());
    // EXPECT_EQ on MODEL_PROFILE needs an equality operator for that struct to be visible here.
    EXPECT_EQ(ComputeModelProfile(&device.Settings()), c.profile);
}

// The A04C rows differ only in CustomSiliconTunerTypeProperty (0x22 against 0x02), and that
// changes the audio count from 4 to 16. The clone rows show CustomCloneFiltersProperty overriding
// the video and audio counts. The exception is Board0101Clone, which gives 8 for a setting of 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, Profile,
    ::testing::Values(ProfileCase{"UnknownModel", {0x1234, 0x5678}, kNone, {0, 0, 0, 0, 0}},
                      ProfileCase{"Decoder6526", {0x7E31, 0x6526}, kNone, {0, 1, 1, 0, 1}},
                      ProfileCase{"PatternF5A7", {0x7E31, 0xF5A7}, kNone, {1, 1, 0, 0, 1}},
                      ProfileCase{"Pattern0543", {0x7E34, 0x1543}, kNone, {1, 1, 0, 0, 1}},
                      ProfileCase{
                          "F534NotInRow", {0x7E31, 0xF534}, kNone, {1, 1, 0, 0, 1}},  // PID & 0xFF0 = 0x530
                      ProfileCase{"Video6810", {0x7E3A, 0x6812}, kNone, {1, 1, 0, 0, 0}},
                      ProfileCase{"Audio6816", {0x7E3A, 0x6816}, kNone, {1, 0, 0, 0, 1}},
                      ProfileCase{"Audio6816Variant", {0x7E3A, 0x6816, 0x0F, 0x73}, kNone, {1, 0, 0, 0, 0}},
                      ProfileCase{"A04CTunerBit20",
                                  {0x7E3D, 0xA04C},
                                  [](CDevice& d) { d.CustomSiliconTunerTypeProperty = 0x22; },
                                  {1, 4, 0, 0, 4}},
                      ProfileCase{"A04CTunerBit02",
                                  {0x7E3D, 0xA04C},
                                  [](CDevice& d) { d.CustomSiliconTunerTypeProperty = 0x02; },
                                  {1, 4, 0, 0, 16}},
                      ProfileCase{"Board0101Variant5",
                                  {0x7E39, 0x0101, 0, 0x15},
                                  [](CDevice& d) { d.CustomCloneFiltersProperty = 2; },
                                  {1, 2, 0, 0, 2}},
                      ProfileCase{"Board0101Clone",
                                  {0x7E39, 0x0101},
                                  [](CDevice& d) { d.CustomCloneFiltersProperty = 2; },
                                  {1, 8, 0, 0, 8}},
                      ProfileCase{"A001Clone3",
                                  {0x7E3C, 0xA001},
                                  [](CDevice& d) { d.CustomCloneFiltersProperty = 3; },
                                  {1, 3, 0, 0, 3}},
                      ProfileCase{"Oem0370Quad", {0x7E32, 0x0370, 0x0B, 0x02}, kNone, {1, 4, 0, 0, 4}},
                      ProfileCase{"Oem0370Single", {0x7E32, 0x0370, 0x03, 0x03}, kNone, {1, 1, 0, 0, 1}},
                      ProfileCase{"Oem0370Octo", {0x7E32, 0x0370, 0x05, 0x02}, kNone, {1, 8, 0, 0, 8}},
                      ProfileCase{"Oem0370Clone", {0x7E32, 0x0370, 0x05, 0x04}, kNone, {1, 1, 0, 0, 1}},
                      ProfileCase{"Board5864B8", {0x7E3A, 0x5864, 0xB8}, kNone, {1, 8, 0, 0, 8}},
                      ProfileCase{"Board0710Blank", {0x7E32, 0x0710}, kNone, {1, 0, 0, 0, 0}},
                      ProfileCase{"Board0710Release", {0x7E32, 0x0710, 0, 0, 0x0100}, kNone, {1, 1, 0, 0, 1}},
                      ProfileCase{"Audio53FOff", {0x7E31, 0x553F}, kNone, {1, 1, 0, 0, 0}},
                      ProfileCase{"OemCOffAudio",
                                  {0x7E3F, 0x7160},
                                  [](CDevice& d) { d.CustomCompanyOemCProperty = 1; },
                                  {1, 1, 0, 0, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

// Plain DriverTest fixture. The counters start at zero in each test, which
// FailedFactoryLeavesTheCountersAlone relies on.
class Filters : public DriverTest {};

// Factories are opened in registration order: three video clones, then three audio clones. Each
// restarts the channel count at 0, and every clone reports index 0 along with its own device and
// filter pointers.
TEST_F(Filters, CloneFiltersServeConsecutiveChannels) {
    DriverDevice device({0x7E3F, 0x7160});
    device.Settings().CustomCloneFiltersProperty = 3;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    std::vector<ULONG> channels;
    for (size_t i = 0; i < device.Factories().size(); ++i) {
        KSFILTER* filter = device.Open(i);
        ASSERT_NE(filter, nullptr);
        const auto* context = static_cast<const CCaptureFilter*>(filter->Context);
        EXPECT_EQ(context->m_nIndex, 0u);
        EXPECT_EQ(context->m_pKsDevice, device.Ks());
        EXPECT_EQ(context->m_pKsFilter, filter);
        channels.push_back(context->m_nChannel);
    }
    EXPECT_EQ(channels, (std::vector<ULONG>{0, 1, 2, 0, 1, 2}));
}

// Same channel pattern as the clone case, but from the quad model's profile without any setting.
// The Open result is used unchecked, so a null filter here would crash instead of failing.
TEST_F(Filters, QuadBoardChannelsAndNoEdits) {
    DriverDevice device({0x7E44, 0x8210, 20});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    std::vector<ULONG> channels;
    for (size_t i = 0; i < device.Factories().size(); ++i) {
        KSFILTER* filter = device.Open(i);
        channels.push_back(static_cast<const CCaptureFilter*>(filter->Context)->m_nChannel);
    }
    EXPECT_EQ(channels, (std::vector<ULONG>{0, 1, 2, 3, 0, 1, 2, 3}));
}

// Seeding both global counters at 63 shows how numbering continues across earlier devices. Three
// clones advance each counter to 66, and the middle factory's GUID decodes as the template rather
// than as a number.
TEST_F(Filters, InstanceNumberSixtyFourKeepsTheTemplateGuid) {
    g_nNextVideoFilterInstance = 63;
    g_nNextAudioFilterInstance = 63;
    DriverDevice device({0x7E3F, 0x7160});
    device.Settings().CustomCloneFiltersProperty = 3;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    EXPECT_EQ(FactoryNames(device), (std::vector<std::string>{"video:64", "video:T", "video:65", "audio:64",
                                                              "audio:T", "audio:65"}));
    EXPECT_EQ(g_nNextVideoFilterInstance, 66u);
    EXPECT_EQ(g_nNextAudioFilterInstance, 66u);
}

// The instance counters are global, so a second device of the same model takes instance 2 while
// the first keeps 1. The second device also records a first video instance of 1.
TEST_F(Filters, SecondDeviceTakesTheNextNumbers) {
    DriverDevice first({0x7E3F, 0x7160});
    DriverDevice second({0x7E3F, 0x7160});
    ASSERT_EQ(first.Start(), STATUS_SUCCESS);
    ASSERT_EQ(second.Start(), STATUS_SUCCESS);
    EXPECT_EQ(FactoryNames(first), (std::vector<std::string>{"video:1", "audio:1"}));
    EXPECT_EQ(FactoryNames(second), (std::vector<std::string>{"video:2", "audio:2"}));
    EXPECT_EQ(second.Settings().m_nFirstVideoFilterInstance, 1u);
}

// With no functional device object, every factory creation is refused and Start returns
// STATUS_INVALID_PARAMETER. Both counters stay at 0, so numbers are only taken by factories that
// were actually created.
TEST_F(Filters, FailedFactoryLeavesTheCountersAlone) {
    DriverDevice device({0x7E3F, 0x7160});
    device.Ks()->FunctionalDeviceObject = nullptr;  // the host refuses every factory
    EXPECT_EQ(device.Start(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(g_nNextVideoFilterInstance, 0u);
    EXPECT_EQ(g_nNextAudioFilterInstance, 0u);
}

// Each started device's board index is appended to g_BoardIdTable in start order. Its filter
// instance number matches that position, so indexes 7 and 9 give instances 1 and 2.
TEST_F(Filters, BoardTableGivesEachBoardItsNumber) {
    DriverDevice a({0x7E31, 0x15A3});
    a.Settings().m_nBoardIndex = 7;
    DriverDevice b({0x7E31, 0x15A3});
    b.Settings().m_nBoardIndex = 9;
    ASSERT_EQ(a.Start(), STATUS_SUCCESS);
    ASSERT_EQ(b.Start(), STATUS_SUCCESS);
    EXPECT_EQ(FactoryNames(a), (std::vector<std::string>{"video:1", "audio:1"}));
    EXPECT_EQ(FactoryNames(b), (std::vector<std::string>{"video:2", "audio:2"}));
    EXPECT_EQ(g_BoardIdTable[0], 7);
    EXPECT_EQ(g_BoardIdTable[1], 9);
}

TEST_F(Filters, OemXCountersNumberVideoAndAudioAlike) {
    // Descriptor code (bcdDevice 0x0004, iProduct 0x07, iManufacturer 0x1B): the c4 rule.
    DriverDevice device({0x7E3F, 0x7160, 0x1B, 0x07, 0x0004});
    // With the OemX setting, video and audio factories are numbered 1 and 2 alike, and Counter[3]
    // of g_OemXCounters ends at the clone count of 2.
    device.Settings().CustomCompanyOemXProperty = 2;
    device.Settings().CustomCloneFiltersProperty = 2;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    EXPECT_EQ(FactoryNames(device), (std::vector<std::string>{"video:1", "video:2", "audio:1", "audio:2"}));
    EXPECT_EQ(g_OemXCounters.Counter[3], 2u);
}

// Factory 0 is the video filter and factory 1 the audio filter on this model, as in the E100
// topology row.
TEST_F(Filters, CaptureFilterMediumsCarryTheDeviceId) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    // Every medium on the capture pins, the audio filter's analog input and each pinless
    // registration must carry this device's medium id. That is what ties a device's filters
    // together in a graph.
    const ULONG id = device.Settings().m_nMediumId;
    KSFILTER* video = device.Open(0);
    KSFILTER* audio = device.Open(1);
    const KSPIN_DESCRIPTOR_EX* pins = video->Descriptor->PinDescriptors;
    EXPECT_EQ(pins[CapturePinAnalogVideoIn].PinDescriptor.Mediums[0].Id, id);
    EXPECT_EQ(pins[CapturePinAnalogAudioIn].PinDescriptor.Mediums[0].Id, id);
    EXPECT_EQ(audio->Descriptor->PinDescriptors[AudioFilterPinAnalogIn].PinDescriptor.Mediums[0].Id, id);
    // The template itself is untouched: only the filter's copy changed.
    EXPECT_EQ(g_CaptureFilterPins[CapturePinAnalogVideoIn].PinDescriptor.Mediums[0].Id, 0u);
    for (const auto& pinless : device.Pinless()) {
        for (const KSPIN_MEDIUM& medium : pinless.Mediums) {
            EXPECT_EQ(medium.Id, id);
        }
    }
}

// Both devices are the same model, so only their medium ids keep their filters apart.
TEST_F(Filters, GraphJoinsOnlyTheFiltersOfOneDevice) {
    DriverDevice a({0x7E31, 0xE100});
    DriverDevice b({0x7E31, 0xE100});
    ASSERT_EQ(a.Start(), STATUS_SUCCESS);
    ASSERT_EQ(b.Start(), STATUS_SUCCESS);
    KSFILTER* videoA = a.Open(0);
    const auto joins = kv::ks::JoinByMediums({videoA});
    ULONG intoCapture = 0;
    for (const auto& join : joins) {
        // Joins that have an input filter must use a's medium id. Joins without an input filter
        // pass this check trivially.
        EXPECT_EQ(join.Medium.Id, join.Input.Filter != nullptr ? a.Settings().m_nMediumId : join.Medium.Id);
        if (join.Input.Filter == videoA) {
            ++intoCapture;
            EXPECT_EQ(join.Medium.Id, a.Settings().m_nMediumId);
        }
    }
    // Crossbar video and audio outputs into capture pins 3 and 4; tuner -> crossbar, tuner -> TV
    // audio, TV audio -> crossbar per device.
    EXPECT_EQ(intoCapture, 2u);
    // Two joins into the capture filter plus three and three for the chains in the comment above
    // give 8. If b's identical filters also joined, the count would be larger.
    EXPECT_EQ(joins.size(), 2u + 3u + 3u);
}

// The Skype patch turns the video filter into a capture-plus-preview pair with three categories.
// The preview pin is at index 1 and both pins offer two data ranges. The template's analog video
// input also ends up with zero necessary instances.
TEST_F(Filters, SkypePatchGivesTheCapturePreviewPair) {
    DriverDevice device({0x7E31, 0xE100});
    device.Settings().CustomAnalogVideoSkypePatchProperty = 1;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* video = device.Open(0);
    ASSERT_EQ(video->Descriptor->PinDescriptorsCount, CAPTURE_PREVIEW_PIN_COUNT);
    EXPECT_EQ(video->Descriptor->CategoriesCount, 3u);
    EXPECT_EQ(*video->Descriptor->PinDescriptors[1].PinDescriptor.Category, PINNAME_VIDEO_PREVIEW);
    EXPECT_EQ(video->Descriptor->PinDescriptors[0].PinDescriptor.DataRangesCount, 2u);
    EXPECT_EQ(video->Descriptor->PinDescriptors[1].PinDescriptor.DataRangesCount, 2u);
    EXPECT_EQ(g_CaptureFilterPins[CapturePinAnalogVideoIn].InstancesNecessary, 0u);
}

// The OemD setting cuts both filters to one category. The DirectSound patch gives the audio filter
// a mute node followed by a volume node and three connections, the first leaving filter pin 1 and
// the last entering node pin 0.
TEST_F(Filters, OemCategoriesAndAudioTopology) {
    DriverDevice device({0x7E3F, 0x7160});
    device.Settings().CustomCompanyOemDProperty = 1;
    device.Settings().CustomAnalogAudioDirectSoundPatchProperty = 1;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* video = device.Open(0);
    KSFILTER* audio = device.Open(1);
    EXPECT_EQ(video->Descriptor->CategoriesCount, 1u);
    EXPECT_EQ(audio->Descriptor->CategoriesCount, 1u);
    ASSERT_EQ(audio->Descriptor->NodeDescriptorsCount, 2u);
    EXPECT_EQ(*audio->Descriptor->NodeDescriptors[0].Type, KSNODETYPE_MUTE);
    EXPECT_EQ(*audio->Descriptor->NodeDescriptors[1].Type, KSNODETYPE_VOLUME);
    ASSERT_EQ(audio->Descriptor->ConnectionsCount, 3u);
    EXPECT_EQ(audio->Descriptor->Connections[0].FromNode, KSFILTER_NODE);
    EXPECT_EQ(audio->Descriptor->Connections[0].FromNodePin, 1u);
    EXPECT_EQ(audio->Descriptor->Connections[2].ToNodePin, 0u);
    // The analog input pin is named with the instance GUID for instance 1, the number this first
    // device received.
    const GUID& input = *audio->Descriptor->PinDescriptors[AudioFilterPinAnalogIn].PinDescriptor.Name;
    EXPECT_EQ(input, DriverInstanceGuid(DriverGuidAnalogAudioInputPin, 1));
}

// Index 2 is the crossbar on this model (after video:T and audio:T). Each open allocates one block
// under DEVICE_POOL_TAG for its context, and closing both filters must return the count to the
// baseline.
TEST_F(Filters, FilterContextIsFreedAtClose) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    const SIZE_T before = kv::pool::OutstandingBlocks(DEVICE_POOL_TAG);
    KSFILTER* video = device.Open(0);
    KSFILTER* crossbar = device.Open(2);
    EXPECT_EQ(kv::pool::OutstandingBlocks(DEVICE_POOL_TAG), before + 2);
    EXPECT_EQ(static_cast<CPinlessFilter*>(crossbar->Context)->m_pKsDevice, device.Ks());
    EXPECT_EQ(kv::ks::CloseFilter(video), STATUS_SUCCESS);
    EXPECT_EQ(kv::ks::CloseFilter(crossbar), STATUS_SUCCESS);
    EXPECT_EQ(kv::pool::OutstandingBlocks(DEVICE_POOL_TAG), before);
}

// FailNthAllocationOnThisThread(1) makes the next allocation fail, so creating the crossbar
// returns STATUS_INSUFFICIENT_RESOURCES. Passing 0 turns the failure injection off again.
TEST_F(Filters, CreateFailsWithoutDeviceContextOrMemory) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = nullptr;
    const auto factories = device.Factories();
    kv::pool::FailNthAllocationOnThisThread(1);
    EXPECT_EQ(kv::ks::CreateFilter(device.Ks(), factories[2], &filter), STATUS_INSUFFICIENT_RESOURCES);
    kv::pool::FailNthAllocationOnThisThread(0);
    // Without a device context, both capture and pinless factories return
    // STATUS_DEVICE_NOT_CONNECTED. The context is restored afterwards so the device is whole again
    // for the rest of the test.
    device.Ks()->Context = nullptr;
    EXPECT_EQ(kv::ks::CreateFilter(device.Ks(), factories[0], &filter), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(kv::ks::CreateFilter(device.Ks(), factories[2], &filter), STATUS_DEVICE_NOT_CONNECTED);
    device.Ks()->Context = &device.Settings();
}

}  // namespace
}  // namespace streaming_test
