// The model table: the model sets that later code reads stay the sets the device family defines,
// family rows catch the product IDs they stand for, and the keyed lookups (device key, multi-channel
// models, ProcAmp defaults, OEM-V positions) give the documented answers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/core/ModelTable.h"
#include "driver/core/ProcAmpDefaults.h"

namespace driver_test {
namespace {

// Builds an identity from its parts; release, manufacturer byte and variant default to zero so
// most cases need give only vendor and product, and zero for those bytes matches no multi-channel
// pair or variant-key window in the cases below.
DEVICE_IDENTITY Id(USHORT vendor, USHORT product, USHORT release = 0, UCHAR manufacturer = 0,
                   UCHAR variant = 0) {
    DEVICE_IDENTITY id;
    id.Vendor = vendor;
    id.Product = product;
    id.Release = release;
    id.Manufacturer = manufacturer;
    id.ProductVariant = variant;
    return id;
}

// Formats vendor and product as four-digit upper-case hex joined by a colon, e.g. vendor 0x7E31
// and product 0x6522 give "7E31:6522", the form the expected sets are written in; nine characters
// and the terminator fit the 16-byte buffer.
std::string Name(const DEVICE_IDENTITY& id) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04X:%04X", id.Vendor, id.Product);
    return text;
}

// Every model the table names, plus neighbours of the decoder boards that it must not catch.
std::vector<DEVICE_IDENTITY> Universe() {
    // Lists 64 + 9 + 6 × 10 = 133 identities, all with zero release and bytes, so only vendor and
    // product decide each trait here.
    std::vector<DEVICE_IDENTITY> all;
    // Sweeps the whole 0x6500–0x653F range, so every product beside a decoder board is checked as
    // well as the boards themselves.
    for (USHORT product = 0x6500; product <= 0x653F; ++product) {
        all.push_back(Id(0x7E31, product));
    }
    for (USHORT product : {0xA100, 0xB100, 0xB104, 0xE100, 0xF100, 0x5520, 0x5521, 0x7230, 0xD530}) {
        all.push_back(Id(0x7E31, product));
    }
    // Crosses each listed product with each of six vendors, so a row matched on the product alone
    // would show up under the wrong vendors.
    for (USHORT vendor : {0x7E34, 0x7E35, 0x7E36, 0x7E37, 0x7E38, 0x7E39}) {
        for (USHORT product :
             {0x0091, 0x0101, 0x0195, 0x01D4, 0x0400, 0x0408, 0x0411, 0x0532, 0x0543, 0x5209}) {
            all.push_back(Id(vendor, product));
        }
    }
    return all;
}

// One trait check: its name labels the failure and the instantiated test, the predicate picks the
// trait out of the table row, and the set holds the names expected to have it.
struct SetCase {
    const char* trait;
    bool (*Has)(const MODEL_TRAITS&);
    std::set<std::string> models;
};

// Shared by two traits below, which must hold for exactly the same models.
const std::set<std::string> kSdDecoderBoards = {"7E31:6520", "7E31:6521", "7E31:6522", "7E31:6523",
                                                "7E31:6524", "7E31:6525", "7E31:6526", "7E36:0411",
                                                "7E35:0195", "7E35:01D4", "7E34:0532", "7E38:5209"};

class ModelSets : public ::testing::TestWithParam<SetCase> {};

// Both sides are compared as whole sets, so a trait missing on a listed model and a trait leaking
// onto a neighbour both fail.
TEST_P(ModelSets, TraitHoldsForExactlyItsModels) {
    const SetCase& c = GetParam();
    std::set<std::string> found;
    for (const DEVICE_IDENTITY& id : Universe()) {
        if (c.Has(ModelTraitsOf(id))) {
            found.insert(Name(id));
        }
    }
    EXPECT_EQ(found, c.models) << c.trait;
}

// The last argument names each instantiation after its trait, so a failing case reads as its trait
// name rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Traits, ModelSets,
    ::testing::Values(
        SetCase{"VbiTailRepair",
                [](const MODEL_TRAITS& m) { return m.VbiTailRepair; },
                {"7E31:6520", "7E31:6521", "7E31:6522", "7E31:6523", "7E31:6524", "7E31:6525", "7E31:6526",
                 "7E31:652F", "7E31:A100", "7E31:B100", "7E31:B104", "7E36:0411", "7E35:0195", "7E35:01D4",
                 "7E37:0408", "7E38:5209"}},
        SetCase{"LongAudioFrames", [](const MODEL_TRAITS& m) { return m.LongAudioFrames; }, kSdDecoderBoards},
        SetCase{"SdDecoderBoard", [](const MODEL_TRAITS& m) { return m.SdDecoderBoard; }, kSdDecoderBoards},
        SetCase{"DecoderAnalog",
                [](const MODEL_TRAITS& m) { return m.Decoder == DecoderAnalog; },
                {"7E31:6520", "7E31:6521", "7E31:6522", "7E31:6524", "7E31:6525", "7E31:6526", "7E31:652F",
                 "7E36:0411", "7E35:0195", "7E35:01D4", "7E34:0532", "7E38:5209", "7E37:0408", "7E31:A100",
                 "7E31:B100", "7E31:B104"}},
        SetCase{"Pl4460",
                [](const MODEL_TRAITS& m) { return m.Pl4460 != Pl4460None; },
                {"7E31:6523", "7E31:6524"}},
        SetCase{"PowerRamp",
                [](const MODEL_TRAITS& m) { return m.Power == PowerRampController; },
                {"7E37:0408", "7E31:A100", "7E31:B100", "7E31:B104"}},
        SetCase{"NoVbiPin", [](const MODEL_TRAITS& m) { return m.NoVbiPin; }, {"7E31:6523", "7E31:6524"}}),
    [](const auto& param) { return std::string(param.param.trait); });

// Expected row for one identity: the profile and each flag are compared one by one so a failure
// names the field that differs.
struct FamilyCase {
    DEVICE_IDENTITY id;
    MODEL_PROFILE profile;
    bool hdCapture;
    bool hdAudio;
    bool noAudioFilter;
    bool boardTable;
    bool boardGroup;
};

class Families : public ::testing::TestWithParam<FamilyCase> {};

// Most identities here lie outside the universe above, testing that one family row catches several
// product IDs and nothing under another vendor.
TEST_P(Families, MaskedRowsCatchTheirProducts) {
    const FamilyCase& c = GetParam();
    const MODEL_TRAITS& t = ModelTraitsOf(c.id);
    EXPECT_EQ(t.Profile, c.profile) << Name(c.id);
    EXPECT_EQ(t.HdCapture, c.hdCapture) << Name(c.id);
    EXPECT_EQ(t.HdAudio, c.hdAudio) << Name(c.id);
    EXPECT_EQ(t.NoAudioFilter, c.noAudioFilter) << Name(c.id);
    EXPECT_EQ(t.BoardTableNumbers, c.boardTable) << Name(c.id);
    EXPECT_EQ(t.BoardGroupNumbers, c.boardGroup) << Name(c.id);
}

// Profile expected for the multi-channel family rows; a default-built profile stands for a row
// without one.
constexpr MODEL_PROFILE kMulti = {1, 1, 0, 0, 1};
constexpr MODEL_PROFILE kNone = {};

INSTANTIATE_TEST_SUITE_P(
    Rows, Families,
    ::testing::Values(FamilyCase{Id(0x7E31, 0xF534), kMulti, true, true, false, false, false},
                      FamilyCase{Id(0x7E31, 0x153F), kMulti, true, true, true, false, false},
                      FamilyCase{Id(0x7E31, 0x25A0), kMulti, true, true, false, true, true},
                      FamilyCase{Id(0x7E31, 0x25AB), kMulti, true, true, false, true, true},
                      FamilyCase{Id(0x7E31, 0x25A7), kMulti, true, true, false, true, false},
                      FamilyCase{Id(0x7E31, 0x35C2), kNone, true, true, false, false, false},
                      FamilyCase{Id(0x7E33, 0x1068), kNone, true, true, false, false, false},
                      FamilyCase{Id(0x7E33, 0x0068), kMulti, true, true, false, false, false},
                      FamilyCase{Id(0x7E43, 0x702F), kNone, true, false, false, false, false},
                      FamilyCase{Id(0x7E43, 0x7021), kMulti, true, false, false, false, false},
                      // Same product ID under another vendor: no family.
                      FamilyCase{Id(0x7E32, 0xF534), kNone, false, false, false, false, false},
                      FamilyCase{Id(0x1234, 0x5678), kNone, false, false, false, false, false}));

// The cases bracket releases 0x6810–0x6817: inside that window the low word of the key holds the
// variant byte then the manufacturer byte (variant 0xC3, manufacturer 0x12 give C312), while
// releases 0x680F and 0x6818 fall back to vendor and product, 0x7E3A6810.
TEST(ModelTable, DeviceKeyIsTheModelUnlessTheReleaseCarriesVariantBytes) {
    struct Case {
        DEVICE_IDENTITY id;
        ULONG key;
    };
    const Case cases[] = {
        {Id(0x7E31, 0x6522, 0x0100, 0x01, 0x02), 0x7E316522},
        {Id(0x7E3A, 0x6810, 0x6810, 0x12, 0xC3), 0x6816C312},
        {Id(0x7E3A, 0x6810, 0x6817, 0x12, 0x05), 0x7E320512},
        {Id(0x7E3A, 0x6810, 0x680F, 0x12, 0xC3), 0x7E3A6810},
        {Id(0x7E3A, 0x6810, 0x6818, 0x12, 0xC3), 0x7E3A6810},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceKeyOf(c.id), c.key) << std::hex << c.key;
    }
}

// Only the release and manufacturer byte matter: 0xA001 with 0x1E and 0x0102 with 0x1F are models,
// but swapping the bytes between the two releases, or taking the byte next to one, is not.
TEST(ModelTable, MultiChannelModelsAreReleaseAndModelBytePairs) {
    EXPECT_TRUE(IsMultiChannelModel(Id(0, 0, 0xA001, 0x1E)));
    EXPECT_TRUE(IsMultiChannelModel(Id(0, 0, 0x0102, 0x1F)));
    EXPECT_FALSE(IsMultiChannelModel(Id(0, 0, 0x0102, 0x1E)));
    EXPECT_FALSE(IsMultiChannelModel(Id(0, 0, 0xA001, 0x1D)));
    EXPECT_FALSE(IsMultiChannelModel(Id(0x7E31, 0x6522, 0x0100, 0x01)));
}

// Models without their own defaults return null, counted as brightness 0; for product
// 0x7E44:0x8210 the manufacturer byte picks the set, 0x14 and 0x18 sharing 120, 0x15 giving 116
// and 0x16 none.
TEST(ModelTable, ProcAmpDefaultsByModelAndManufacturerByte) {
    struct Case {
        DEVICE_IDENTITY id;
        LONG brightness;  // 0: the built-in defaults stay
    };
    const Case cases[] = {
        {Id(0x7E31, 0x6522), 128},          {Id(0x7E31, 0x6523), 116},
        {Id(0x7E31, 0x6521), 128},          {Id(0x7E31, 0x652F), 0},
        {Id(0x7E44, 0x8210, 0, 0x14), 120}, {Id(0x7E44, 0x8210, 0, 0x18), 120},
        {Id(0x7E44, 0x8210, 0, 0x15), 116}, {Id(0x7E44, 0x8210, 0, 0x16), 0},
    };
    for (const Case& c : cases) {
        const PROCAMP_DEFAULTS* defaults = ModelProcAmpDefaults(c.id);
        EXPECT_EQ(defaults == nullptr ? 0 : defaults->Brightness, c.brightness) << Name(c.id);
    }
}

// Without the flag products 0x6810–0x6813 map to 0–3; with it the window moves to 0x6814–0x6817,
// so the same 0x6814 gives -1 or 0 by the flag alone, and -1 marks a product outside the window.
TEST(ModelTable, OemVPositionsKeyOnTheProductIdAlone) {
    EXPECT_EQ(OemVPosition(0x6810, false), 0);
    EXPECT_EQ(OemVPosition(0x6813, false), 3);
    EXPECT_EQ(OemVPosition(0x6814, false), -1);
    EXPECT_EQ(OemVPosition(0x6814, true), 0);
    EXPECT_EQ(OemVPosition(0x6817, true), 3);
    EXPECT_EQ(OemVPosition(0x680F, true), -1);
}

}  // namespace
}  // namespace driver_test
