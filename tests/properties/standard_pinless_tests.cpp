// Crossbar, TV tuner and TV audio through the whole request path on a model with the analog
// front-end filters: the configuration's pin table and routes, the tuner's modes and the sound
// system a tuned frequency implies.
#include "driver/core/DriverGuids.h"
#include "driver/core/SharedFields.h"
#include "platform/ks/KsStandardPinlessSets.h"
#include "tests/properties/standard_video_fixture.h"

namespace properties_test {
namespace {

// Opens the crossbar, TV tuner and TV audio filters of model 0x7E31/0xE100 by category. Their
// standard items are driven through Send, which sends the item's structure as both request and
// reply buffer. Settings are placed with StoreShared on the CDevice fields before each request, so
// each case's request sees the new value. Every test has to call StartFrontEnd first: it starts
// the device and fills the three handles, which otherwise stay invalid.
class PinlessTest : public PropertyTest {
  protected:
    void StartFrontEnd() {
        Start(0x7E31, 0xE100);
        m_crossbar = Open(KSCATEGORY_CROSSBAR);
        m_tuner = Open(KSCATEGORY_TVTUNER);
        m_tvAudio = Open(KSCATEGORY_TVAUDIO);
        ASSERT_NE(m_crossbar, kv::ks::client::kInvalidKsHandle);
        ASSERT_NE(m_tuner, kv::ks::client::kInvalidKsHandle);
        ASSERT_NE(m_tvAudio, kv::ks::client::kInvalidKsHandle);
    }
    // Fills only the input and output indexes; the item id and access flags come from the caller.
    // The status is checked here against `expected` before the reply structure is returned, so
    // callers read CanRoute or IndexInputPin from it.
    KSPROPERTY_CROSSBAR_ROUTE_S Route(ULONG flags, ULONG id, ULONG input, ULONG output, NTSTATUS expected) {
        KSPROPERTY_CROSSBAR_ROUTE_S request{};
        request.IndexInputPin = input;
        request.IndexOutputPin = output;
        const auto reply = Send(m_crossbar, PROPSETID_VIDCAP_CROSSBAR, id, flags, request);
        EXPECT_EQ(reply.status, expected);
        return reply.value;
    }

    KsHandle m_crossbar = kv::ks::client::kInvalidKsHandle;
    KsHandle m_tuner = kv::ks::client::kInvalidKsHandle;
    KsHandle m_tvAudio = kv::ks::client::kInvalidKsHandle;
};

// One row per crossbar enable setting: the expected input count, where the tuner video input sits
// and the index of the last video input.
struct CrossbarCase {
    ULONG enable;
    ULONG inputs;
    ULONG tunerInput;  // the input index of the tuner video, or 0xFF for none
    ULONG lastVideoInput;
};

TEST_F(PinlessTest, CrossbarConfigurationFollowsTheSetting) {
    StartFrontEnd();
    // With enable 0 there are 5 inputs, with video on 0 to 2 and the tuner on 2, so input 3 routes
    // only to output 1. With enable 2 there are 9 inputs, with video on 0 to 6, and enable 1 has
    // no tuner input at all.
    const CrossbarCase cases[] = {{0, 5, 2, 2}, {1, 3, 0xFF, 1}, {2, 9, 0xFF, 6}};
    for (const CrossbarCase& c : cases) {
        SCOPED_TRACE(c.enable);
        StoreShared(Context()->CustomCrossbarEnableProperty, c.enable);
        const auto caps = Send(m_crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS,
                               KSPROPERTY_TYPE_GET, KSPROPERTY_CROSSBAR_CAPS_S{});
        ASSERT_EQ(caps.status, STATUS_SUCCESS);
        EXPECT_EQ(caps.value.NumberOfInputs, c.inputs);
        EXPECT_EQ(caps.value.NumberOfOutputs, 2u);
        // The last video input routes to output 0, and the input just past it routes to output 1
        // but not to output 0; this marks where the video inputs end.
        EXPECT_EQ(
            Route(KSPROPERTY_TYPE_GET, KSPROPERTY_CROSSBAR_CAN_ROUTE, c.lastVideoInput, 0, STATUS_SUCCESS)
                .CanRoute,
            1u);
        EXPECT_EQ(
            Route(KSPROPERTY_TYPE_GET, KSPROPERTY_CROSSBAR_CAN_ROUTE, c.lastVideoInput + 1, 0, STATUS_SUCCESS)
                .CanRoute,
            0u);
        EXPECT_EQ(
            Route(KSPROPERTY_TYPE_GET, KSPROPERTY_CROSSBAR_CAN_ROUTE, c.lastVideoInput + 1, 1, STATUS_SUCCESS)
                .CanRoute,
            1u);
        if (c.tunerInput != 0xFF) {
            KSPROPERTY_CROSSBAR_PININFO_S request{};
            request.Direction = KSPIN_DATAFLOW_IN;
            request.Index = c.tunerInput;
            const auto info = Send(m_crossbar, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO,
                                   KSPROPERTY_TYPE_GET, request);
            ASSERT_EQ(info.status, STATUS_SUCCESS);
            EXPECT_EQ(info.value.PinType, PhysConn_Video_Tuner);
            // The tuner input's medium names the tuner's video output with the device's medium id,
            // so the crossbar input pairs with that tuner pin.
            EXPECT_EQ(info.value.Medium.Set, DriverMediumSet(DriverMediumTunerVideoOut));
            EXPECT_EQ(info.value.Medium.Id, Context()->m_nMediumId);
        }
    }
}

TEST_F(PinlessTest, AudioRouteMapsTheLineInputsAndVideoRouteSelectsTheInput) {
    StartFrontEnd();
    StoreShared(Context()->CustomCrossbarEnableProperty, ULONG{2});
    // With enable 2, routing input 8 to output 1 is stored as audio input 1 and audio output 1.
    Route(KSPROPERTY_TYPE_SET, KSPROPERTY_CROSSBAR_ROUTE, 8, 1, STATUS_SUCCESS);
    EXPECT_EQ(Context()->AnalogCrossbarAudioInputProperty, 1u);
    EXPECT_EQ(Context()->AnalogCrossbarAudioOutputProperty, 1u);
    // Routing input 1 to output 0 selects the video input, and a get on output 0 then reports it.
    Route(KSPROPERTY_TYPE_SET, KSPROPERTY_CROSSBAR_ROUTE, 1, 0, STATUS_SUCCESS);
    const auto route = Route(KSPROPERTY_TYPE_GET, KSPROPERTY_CROSSBAR_ROUTE, 0, 0, STATUS_SUCCESS);
    EXPECT_EQ(route.IndexInputPin, 1u);
    EXPECT_EQ(route.CanRoute, 1u);
    // Output 5 does not exist. The set still answers STATUS_SUCCESS and reports the refusal as
    // CanRoute 0.
    EXPECT_EQ(Route(KSPROPERTY_TYPE_SET, KSPROPERTY_CROSSBAR_ROUTE, 0, 5, STATUS_SUCCESS).CanRoute, 0u);
}

struct SoundCase {
    ULONG mode;
    ULONG standard;
    ULONG country;
    ULONG system;
};

TEST_F(PinlessTest, FrequencyStoresTheSoundSystemOfCountryAndStandard) {
    StartFrontEnd();
    // Each row gives the tuner mode, the stored standard, the request's country and the expected
    // stereo system. Standard 0x1 gives 4, 1 or 2 depending on mode and country, so the stored
    // settings and the country in the request decide the system together.
    const SoundCase cases[] = {
        {2, 0x1, 49, 4}, {1, 0x1, 44, 1}, {1, 0x10, 49, 0}, {1, 0x100, 1, 1},
        {1, 0x1, 1, 2},  {1, 0x2, 81, 3}, {1, 0x10, 1, 0},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.standard << " " << c.country);
        StoreShared(Context()->AnalogTunerModeProperty, c.mode);
        StoreShared(Context()->AnalogTunerStandardProperty, c.standard);
        KSPROPERTY_TUNER_FREQUENCY_S request{};
        // The same frequency is used in every case, and every set stores it as the current
        // frequency.
        request.Frequency = 67250000;
        request.Country = c.country;
        ASSERT_EQ(
            Send(m_tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, request).status,
            STATUS_SUCCESS);
        EXPECT_EQ(Context()->CustomAnalogAudioStereoSystemProperty, c.system);
        EXPECT_EQ(Context()->AnalogTunerCurrentFrequencyProperty, 67250000u);
    }
}

TEST_F(PinlessTest, TunerModeCapsAndTvAudio) {
    StartFrontEnd();
    KSPROPERTY_TUNER_MODE_CAPS_S request{};
    request.Mode = KSPROPERTY_TUNER_MODE_TV;
    auto caps = Send(m_tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET, request);
    ASSERT_EQ(caps.status, STATUS_SUCCESS);
    EXPECT_EQ(caps.value.MinFrequency, 11250000u);
    EXPECT_EQ(caps.value.MaxFrequency, 997250000u);
    EXPECT_EQ(caps.value.TuningGranularity, 62500u);
    // Mode 4 is not accepted by the caps item and answers STATUS_INVALID_PARAMETER.
    request.Mode = 4;
    EXPECT_EQ(Send(m_tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET, request).status,
              STATUS_INVALID_PARAMETER);
    // The frequency is write-only.
    EXPECT_EQ(Send(m_tuner, PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET,
                   KSPROPERTY_TUNER_FREQUENCY_S{})
                  .status,
              STATUS_INVALID_DEVICE_REQUEST);

    KSPROPERTY_TVAUDIO_S mode{};
    // 0x20 is set and read back unchanged; after it, the available-modes item reports 0x73.
    mode.Mode = 0x20;
    ASSERT_EQ(
        Send(m_tvAudio, PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, KSPROPERTY_TYPE_SET, mode).status,
        STATUS_SUCCESS);
    EXPECT_EQ(Send(m_tvAudio, PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, KSPROPERTY_TYPE_GET,
                   KSPROPERTY_TVAUDIO_S{})
                  .value.Mode,
              0x20u);
    EXPECT_EQ(Send(m_tvAudio, PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES,
                   KSPROPERTY_TYPE_GET, KSPROPERTY_TVAUDIO_S{})
                  .value.Mode,
              0x73u);
}

}  // namespace
}  // namespace properties_test
