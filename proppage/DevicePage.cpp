/*
 * Builds and drives the model of the device page. The constructor declares every control with a
 * tooltip naming the driver item it uses. Open reads the device key and current item values and
 * shows, hides, enables and ticks controls from them. OnCommand, OnScroll and OnMouseWheel turn
 * user actions into item writes or edit changes. Two page timers apply the chosen language once
 * and record the control state into the INI record every second. ApplyIni writes a stored record
 * back to both the controls and the driver.
 */
#include "proppage/DevicePage.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "include/kv3817/CustomPropertySet.h"
#include "proppage/DeviceCaptions.h"
#include "proppage/RegisterTool.h"

namespace kv::proppage {

namespace {

// An option's position in its array is the value written to its item. Index 7 of the video inputs
// is the automatic choice, written to item 232 instead.
constexpr int kVideoInputs[] = {33001, 33002, 33003, 33004, 33005, 33006, 33007, 33008};
constexpr int kAudioInputs[] = {36001, 36002, 36003, 36004, 36005};
constexpr int kVideoExtend[] = {19148, 19149, 19150, 19151, 19152};
constexpr int kAudioExtend[] = {36006, 36007, 36008, 36009};
constexpr int kDeinterlace[] = {31001, 31002, 31003, 31004};
constexpr int kDeinterlaceLevels[] = {31050, 31051, 31052, 31053, 31054, 31055, 31056, 31057, 31058};
constexpr int kDeinterlaceModes[] = {19155, 19156, 19157, 19158};
constexpr int kScale[] = {DevicePage::kScaleStretch, DevicePage::kScaleFit, DevicePage::kScaleFill};
constexpr int kDenoise[] = {31059, 31060, 31061, 31062};
constexpr int kPipe[] = {DevicePage::kPipeAuto, DevicePage::kPipeIsochronous, DevicePage::kPipeBulk};
constexpr int kCrop[] = {DevicePage::kCropX, DevicePage::kCropY, DevicePage::kCropW, DevicePage::kCropH};

// Group boxes and other frame ids that only appear in the dialog layout and in show/hide steps.
constexpr int kDeinterlaceGroup = 31000, kScaleGroup = 19100, kMirrorGroup = 19079, kDenoiseGroup = 19011;
constexpr int kCropGroup = 19144, kVolumeGroup = 19130, kLineInGroup = 19295, kVbiGroup = 19124;
constexpr int kPipeGroup = 36010, kCameraBox = 1130, kCameraList = 1122;

// Check boxes that read their item before writing the new state.
struct Box {
    int id;
    ULONG item;
};
// Entries 0 to 3 are the input-related boxes that Open hides. Entries 4 to 6 are added with their
// own groups.
constexpr Box kBoxes[] = {{33021, 235},
                          {33020, 234},
                          {33022, 391},
                          {33024, 288},
                          {DevicePage::kVbiLines, 236},
                          {DevicePage::kMirrorVertical, 244},
                          {DevicePage::kMirrorHorizontal, 245}};

// Option groups whose options write their index to one item.
struct ValueGroup {
    const int* options;
    size_t count;
    ULONG item;
};
// The three deinterlace groups all write item 200. Each id belongs to one array, so a clicked
// option matches exactly one entry.
const ValueGroup kValueGroups[] = {
    {kAudioInputs, std::size(kAudioInputs), 255},
    {kVideoExtend, std::size(kVideoExtend), 226},
    {kAudioExtend, std::size(kAudioExtend), 252},
    {kDeinterlace, std::size(kDeinterlace), 200},
    {kDeinterlaceLevels, std::size(kDeinterlaceLevels), 200},
    {kDeinterlaceModes, std::size(kDeinterlaceModes), 200},
    {kScale, std::size(kScale), 275},
    {kDenoise, std::size(kDenoise), 217},
    {kPipe, std::size(kPipe), 10},
};

// Device keys whose bar 19133 drives the line-in item and 19296 the embedded-audio item.
bool SwapsVolumeBars(ULONG key) {
    return key == 0x7E33005E || key == 0x7E330074 || key == 0x7E330076;
}

bool HasVideoExtend(ULONG key) {
    // Bits 12 to 15 are ignored, so 0x7E32A551 also counts as 0x7E320551.
    const ULONG model = key & ~0xF000U;
    return model == 0x7E320551 || model == 0x7E320552 || model == 0x7E3205C1 || model == 0x7E3205C2;
}

// All five low bits must be set for a board to count as having every audio input.
constexpr ULONG kAllAudioCaps = 0x1F;

std::string Tip(ULONG item, ULONG value) {
    // Example: Tip(201, 3) gives "201 : 3".
    return std::to_string(item) + " : " + std::to_string(value);
}

std::vector<int> Ids(const int* ids, size_t count) {
    return std::vector<int>(ids, ids + count);
}

template <size_t N>
std::vector<int> Ids(const int (&ids)[N]) {
    return std::vector<int>(ids, ids + N);
}

// Ticks option `index` of the group (none when out of range).
void Tick(Dialog& d, const std::vector<int>& group, size_t index) {
    d.CheckRadio(group, index < group.size() ? group[index] : 0);
}

}  // namespace

DevicePage::DevicePage(PageShared& shared) : PageBase(shared, kDialogId) {
    Dialog& d = Model();
    // A group id of 0 adds only the options. The deinterlace levels and modes share the
    // deinterlace group box this way.
    auto options = [&](int group, const int* ids, size_t count, ULONG item) {
        if (group != 0) {
            d.Add(group, ControlKind::GroupBox);
        }
        for (size_t i = 0; i < count; ++i) {
            d.Add(ids[i], ControlKind::RadioButton).tooltip = Tip(item, static_cast<ULONG>(i));
        }
    };
    // The first seven inputs write 0 to 6 to item 201. The eighth sets item 232 to 1 instead.
    options(kVideoInputGroup, kVideoInputs, 7, 201);
    d.Add(kVideoInputs[7], ControlKind::RadioButton).tooltip = Tip(232, 1);
    for (size_t i = 0; i < 4; ++i) {
        d.Add(kBoxes[i].id, ControlKind::CheckBox).tooltip = Tip(kBoxes[i].item, 1);
    }
    options(kAudioInputGroup, kAudioInputs, std::size(kAudioInputs), 255);
    options(kVideoExtendGroup, kVideoExtend, std::size(kVideoExtend), 226);
    options(kAudioExtendGroup, kAudioExtend, std::size(kAudioExtend), 252);
    options(kDeinterlaceGroup, kDeinterlace, std::size(kDeinterlace), 200);
    options(0, kDeinterlaceLevels, std::size(kDeinterlaceLevels), 200);
    options(0, kDeinterlaceModes, std::size(kDeinterlaceModes), 200);
    options(kScaleGroup, kScale, std::size(kScale), 275);
    d.Add(kMirrorGroup, ControlKind::GroupBox);
    d.Add(kMirrorVertical, ControlKind::CheckBox).tooltip = Tip(244, 1);
    d.Add(kMirrorHorizontal, ControlKind::CheckBox).tooltip = Tip(245, 1);
    options(kDenoiseGroup, kDenoise, std::size(kDenoise), 217);
    d.Add(kCropGroup, ControlKind::GroupBox);
    for (int id : kCrop) {
        // The crop edits start at "0" and all name item 390, the buffer item written by the crop
        // Apply button.
        d.Add(id, ControlKind::Edit, "0").tooltip = "390";
    }
    d.Add(kCropApply, ControlKind::Button).tooltip = "390";
    d.Add(kVolumeGroup, ControlKind::GroupBox);
    d.Add(kVolumeBar, ControlKind::Slider);
    d.Add(kVolumeNumber, ControlKind::Static, "0");
    d.Add(kLineInGroup, ControlKind::GroupBox);
    d.Add(kLineInBar, ControlKind::Slider);
    d.Add(kLineInNumber, ControlKind::Static, "0");
    d.Add(kVbiGroup, ControlKind::GroupBox);
    d.Add(kVbiLines, ControlKind::CheckBox).tooltip = Tip(236, 1);
    d.Add(kVbiLineEdit, ControlKind::Edit, "0").tooltip = "237";
    d.Add(kVbiLineApply, ControlKind::Button).tooltip = "237";
    options(kPipeGroup, kPipe, std::size(kPipe), 10);
    d.Add(kCameraBox, ControlKind::CheckBox).tooltip = "270 : (0 ~ 1)";
    d.Add(kCameraList, ControlKind::ComboBox).items = {"0", "1"};
    d.At(kCameraList).tooltip = "270 : (0 ~ 1)";
    RegisterTool::AddControls(d);
    // English captions are applied at construction. The chosen language is applied at the page's
    // first timer tick.
    ApplyCaptions(d, DeviceCaptions(), Language::English);
    // The dialog's template captions of the video inputs; the page relabels the first two at open.
    const char* inputs[] = {"1/HDMI", "2/DVI-D",     "3/COMPONENT", "4/VGA",
                            "5/SDI",  "6/COMPOSITE", "7/S-VIDEO",   "8/AUTO"};
    // These template captions replace whatever the caption table gave the video inputs.
    for (size_t i = 0; i < std::size(kVideoInputs); ++i) {
        d.SetText(kVideoInputs[i], inputs[i]);
    }
    // The special camera support stays hidden whatever the page does.
    d.At(kCameraBox).visible = false;
    d.At(kCameraList).visible = false;
}

ULONG DevicePage::HdmiVolumeItem() const {
    // The two bars use items 251 and 258 in one order or the other, depending on m_deviceKey, so
    // both accessors are only meaningful after Open has read the key.
    return SwapsVolumeBars(m_deviceKey) ? 258 : 251;
}

ULONG DevicePage::LineInVolumeItem() const {
    return SwapsVolumeBars(m_deviceKey) ? 251 : 258;
}

void DevicePage::Open() {
    Dialog& d = Model();
    SetTimer(kChildFirstTick, 100);
    SetTimer(kChildPeriodic, 1000);

    // The key is read first because the volume item choice below depends on it.
    m_deviceKey = Read(0);
    char line[64];
    // %08X prints the key as eight upper-case hexadecimal digits.
    std::snprintf(line, sizeof(line), "SerialNumber : %08X", m_deviceKey);
    Shared().signals.Debug(line);
    UCHAR unused[8] = {};
    Items().AccessPropertyBuffer(11, unused, sizeof(unused), false);
    const ULONG input = Read(201);
    const ULONG audioInput = Read(255);
    Read(8);
    Read(9);
    const ULONG automatic = Read(232);
    const ULONG deinterlace = Read(200);
    const ULONG denoise = Read(217);
    const ULONG mirrorVertical = Read(244);
    const ULONG mirrorHorizontal = Read(245);
    const ULONG scale = Read(275);
    const ULONG volume = Read(HdmiVolumeItem());
    const ULONG lineIn = Read(LineInVolumeItem());
    const ULONG sog = Read(234);
    const ULONG levelB = Read(391);
    const ULONG dvi = Read(235);
    const ULONG pipe = Read(10);
    const ULONG videoExtend = Read(226);
    const ULONG audioExtend = Read(252);
    const ULONG fiveVolt = Read(288);
    CUSTOM_CROP_RECORD crop{};
    Items().AccessPropertyBuffer(390, &crop, sizeof(crop), false);

    // Video input: only the first two options, relabelled for the composite and S-video models.
    for (size_t i = 0; i < std::size(kVideoInputs); ++i) {
        d.At(kVideoInputs[i]).visible = i < 2;
        d.Enable(kVideoInputs[i], i < 2);
    }
    d.SetText(kVideoInputs[0], CaptionOf(DeviceCaptions()[0], Language::English));
    d.SetText(kVideoInputs[1], CaptionOf(DeviceCaptions()[1], Language::English));
    TickVideoInput(input, automatic);
    // The order matches kBoxes[0] to kBoxes[3] (items 235, 234, 391, 288). The boxes are hidden
    // and disabled, but their checks still mirror the driver, where 1 means checked.
    const ULONG boxValues[] = {dvi, sog, levelB, fiveVolt};
    for (size_t i = 0; i < 4; ++i) {
        d.At(kBoxes[i].id).visible = false;
        d.Enable(kBoxes[i].id, false);
        d.SetChecked(kBoxes[i].id, boxValues[i] == 1);
    }

    d.Enable(kAudioInputGroup, false);
    for (int id : kAudioInputs) {
        d.At(id).visible = false;
    }
    TickAudioInput(audioInput);

    const bool extend = HasVideoExtend(m_deviceKey);
    d.Enable(kVideoExtendGroup, extend);
    for (int id : kVideoExtend) {
        d.Enable(id, extend);
    }
    // Out-of-range values are clamped to the last option: a driver value of 9 ticks option 4.
    Tick(d, Ids(kVideoExtend), std::min<ULONG>(videoExtend, 4));

    d.Enable(kAudioExtendGroup, false);
    for (int id : kAudioExtend) {
        d.At(id).visible = false;
    }
    Tick(d, Ids(kAudioExtend), std::min<ULONG>(audioExtend, 3));

    Tick(d, Ids(kDeinterlace), std::min<ULONG>(deinterlace, 3));
    // Levels and modes take the unclamped value. A value past an array's end ticks none of its
    // options.
    Tick(d, Ids(kDeinterlaceLevels), deinterlace);
    Tick(d, Ids(kDeinterlaceModes), deinterlace);
    for (int id : kDeinterlaceLevels) {
        d.At(id).visible = false;
    }
    for (int id : kDeinterlaceModes) {
        d.At(id).visible = false;
    }
    Tick(d, Ids(kScale), std::min<ULONG>(scale, 2));
    d.SetChecked(kMirrorVertical, mirrorVertical != 0);
    d.SetChecked(kMirrorHorizontal, mirrorHorizontal != 0);

    for (int id : {kDenoiseGroup, kDenoise[0], kDenoise[1], kDenoise[2], kDenoise[3]}) {
        d.At(id).visible = false;
        d.Enable(id, false);
    }
    // Denoise is not clamped, so values of 4 and above leave every option unticked.
    Tick(d, Ids(kDenoise), denoise);

    const ULONG cropValues[] = {crop.X, crop.Y, crop.Width, crop.Height};
    for (size_t i = 0; i < 4; ++i) {
        d.Enable(kCrop[i], true);
        d.SetText(kCrop[i], std::to_string(cropValues[i]));
    }
    d.Enable(kCropGroup, true);
    d.Enable(kCropApply, true);

    // Each bar spans 0 to 255. Its number label shows the clamped value, and both carry the same
    // tooltip, such as "251 : (0 ~ 255)".
    auto setupBar = [&](int bar, int number, ULONG item, ULONG value) {
        Control& slider = d.At(bar);
        slider.rangeMin = 0;
        slider.rangeMax = 255;
        slider.value = static_cast<int>(std::min<ULONG>(value, 255));
        slider.tooltip = std::to_string(item) + " : (0 ~ 255)";
        d.SetText(number, std::to_string(slider.value));
        d.At(number).tooltip = slider.tooltip;
    };
    setupBar(kVolumeBar, kVolumeNumber, HdmiVolumeItem(), volume);
    setupBar(kLineInBar, kLineInNumber, LineInVolumeItem(), lineIn);

    for (int id : {kVbiGroup, kVbiLines, kVbiLineEdit, kVbiLineApply}) {
        d.At(id).visible = false;
    }
    d.At(kPipeGroup).visible = false;
    for (int id : kPipe) {
        d.At(id).visible = false;
    }
    Tick(d, Ids(kPipe), pipe);

    // The hot key only opens the register tool once Open has run.
    m_hotKeyRegistered = true;
}

void DevicePage::TickVideoInput(ULONG input, ULONG automatic) {
    Dialog& d = Model();
    // The automatic flag wins over the stored input and ticks option 7.
    if (automatic != 0) {
        Tick(d, Ids(kVideoInputs), 7);
        return;
    }
    const ULONG model = m_deviceKey;
    // These two device keys always show option 4, whatever item 201 holds.
    if (model == 0x7E32F567 || model == 0x7E31F567) {
        input = 4;
    }
    Tick(d, Ids(kVideoInputs), input);
}

void DevicePage::TickAudioInput(ULONG value) {
    Tick(Model(), Ids(kAudioInputs), std::min<ULONG>(value, 4));
}

void DevicePage::EnableAudioExtend(bool enabled) {
    Dialog& d = Model();
    d.Enable(kAudioExtendGroup, enabled);
    for (int id : kAudioExtend) {
        d.Enable(id, enabled);
    }
}

// The first two audio inputs are always enabled. The other three are shown, and audio extend
// disabled, only when the board reports all five bits.
void DevicePage::ShowAudioOptions(ULONG audioCaps) {
    Dialog& d = Model();
    d.Enable(kAudioInputGroup, true);
    d.Enable(kAudioInputs[0], true);
    d.Enable(kAudioInputs[1], true);
    if ((audioCaps & kAllAudioCaps) == kAllAudioCaps) {
        for (size_t i = 2; i < 5; ++i) {
            d.At(kAudioInputs[i]).visible = true;
        }
        EnableAudioExtend(false);
    }
}

void DevicePage::OnVideoInput(int option) {
    Dialog& d = Model();
    // The option id minus the first id gives its index: 33004 gives 3.
    const size_t index = static_cast<size_t>(option - kVideoInputs[0]);
    Tick(d, Ids(kVideoInputs), index);
    if (index == 3) {
        // "4/VGA": the audio choice depends on whether the board has every audio input.
        const ULONG caps = Read(9);
        // Automatic mode is cleared before the input is written.
        Write(232, 0);
        Write(201, 3);
        if ((caps & kAllAudioCaps) == kAllAudioCaps) {
            ShowAudioOptions(caps);
        } else {
            EnableAudioExtend(true);
        }
        return;
    }
    // Options 2, 5 and 6 switch to audio extend. Options 0, 1, 4 and 7 show the audio inputs and
    // retick the driver's current audio input.
    if (index == 2 || index == 5 || index == 6) {
        EnableAudioExtend(true);
    } else {
        ShowAudioOptions(Read(9));
        TickAudioInput(Read(255));
    }
    if (index == 7) {
        // The automatic option only sets item 232 and leaves item 201 at its last input.
        Write(232, 1);
    } else {
        Write(232, 0);
        Write(201, static_cast<ULONG>(index));
    }
}

void DevicePage::OnCommand(int id) {
    Dialog& d = Model();
    // Ids are tried in this order: video inputs, boxes, option groups, named buttons, and finally
    // the register tool.
    if (id >= kVideoInputs[0] && id <= kVideoInputs[7]) {
        OnVideoInput(id);
        return;
    }
    for (const auto& box : kBoxes) {
        if (box.id == id) {
            Read(box.item);
            // Checked reflects the window state Step copied in before this call, so the new state
            // of the box is written.
            Write(box.item, d.Checked(id) ? 1 : 0);
            return;
        }
    }
    for (const auto& group : kValueGroups) {
        for (size_t i = 0; i < group.count; ++i) {
            if (group.options[i] == id) {
                d.CheckRadio(Ids(group.options, group.count), id);
                Write(group.item, static_cast<ULONG>(i));
                if (group.item == 255) {
                    TickAudioInput(static_cast<ULONG>(i));
                }
                return;
            }
        }
    }
    switch (id) {
        case kVbiLineApply: {
            LONG lines = 0;
            // Text that does not parse writes nothing.
            if (ParseEditNumber(d.Text(kVbiLineEdit), lines)) {
                Write(237, static_cast<ULONG>(lines));
            }
            return;
        }
        case kCameraList:
            // A value of -1 means no entry is selected, and nothing is written.
            if (d.At(kCameraList).value >= 0) {
                Write(270, static_cast<ULONG>(d.At(kCameraList).value));
            }
            return;
        case kCropApply: {
            ULONG values[4] = {};
            for (size_t i = 0; i < 4; ++i) {
                LONG value = 0;
                // Each field that does not parse becomes 0, and the four values go to the driver
                // in one buffer write.
                values[i] = ParseEditNumber(d.Text(kCrop[i]), value) ? static_cast<ULONG>(value) : 0;
            }
            CUSTOM_CROP_RECORD crop{values[0], values[1], values[2], values[3]};
            Items().AccessPropertyBuffer(390, &crop, sizeof(crop), true);
            return;
        }
        default:
            RegisterTool::OnCommand(id, d, Items(), Shared().signals);
            return;
    }
}

void DevicePage::ScrollVolume(int bar, int number, ULONG item, int code, int position) {
    LONG value = 0;
    switch (code) {
        case kScrollPageUp:
            // Page steps move by 4 from the driver's current value, not from the bar. Example: at
            // 2, page up gives max(-2, 0) = 0.
            value = std::max<LONG>(static_cast<LONG>(Read(item)) - 4, 0);
            break;
        case kScrollPageDown:
            value = std::min<LONG>(static_cast<LONG>(Read(item)) + 4, 255);
            break;
        case kScrollThumbPosition:
        case kScrollThumbTrack:
            value = std::clamp(position, 0, 255);
            break;
        // Other scroll codes change nothing and write nothing.
        default:
            return;
    }
    Model().At(bar).value = value;
    Model().SetText(number, std::to_string(value));
    Write(item, static_cast<ULONG>(value));
}

void DevicePage::OnScroll(int id, int code, int position) {
    if (id == kVolumeBar) {
        ScrollVolume(kVolumeBar, kVolumeNumber, HdmiVolumeItem(), code, position);
    } else if (id == kLineInBar) {
        ScrollVolume(kLineInBar, kLineInNumber, LineInVolumeItem(), code, position);
    }
}

void DevicePage::OnMouseWheel(int focusedId, int delta) {
    LONG limit = 0;
    // Only the crop edits react to the wheel. X and width are capped at 1920, Y and height at
    // 1080.
    if (focusedId == kCropX || focusedId == kCropW) {
        limit = 1920;
    } else if (focusedId == kCropY || focusedId == kCropH) {
        limit = 1080;
    } else {
        return;
    }
    LONG value = 0;
    if (!ParseEditNumber(Model().Text(focusedId), value)) {
        value = 0;
    }
    // Turning the wheel forward lowers the value: "10" with a delta of 120 becomes "9". Only the
    // edit changes; the driver sees it at the next crop Apply.
    value = std::clamp<LONG>(delta > 0 ? value - 1 : value + 1, 0, limit);
    Model().SetText(focusedId, std::to_string(value));
}

void DevicePage::OnHotKey(int id) {
    if (id == kHotKeyRegisterTool && m_hotKeyRegistered) {
        RegisterTool::Show(Model());
    }
}

void DevicePage::OnTimer(int id) {
    // The 100 ms timer stops itself after one tick, so the language is applied once per Open.
    if (id == kChildFirstTick) {
        KillTimer(kChildFirstTick);
        ApplyLanguage();
        return;
    }
    if (id == kChildPeriodic) {
        RecordForIni();
    }
}

void DevicePage::RecordForIni() {
    Dialog& d = Model();
    IniRecord& record = RecordedState();
    LONG scale = 0;
    // The last ticked scale option wins, and 0 is recorded when none is ticked.
    for (size_t i = 0; i < std::size(kScale); ++i) {
        if (d.Checked(kScale[i])) {
            scale = static_cast<LONG>(i);
        }
    }
    record[kIniScaleType] = scale;
    record[kIniMirrorVertical] = d.Checked(kMirrorVertical) ? 1 : 0;
    record[kIniMirrorHorizontal] = d.Checked(kMirrorHorizontal) ? 1 : 0;
    record[kIniCropXPosition] = EditNumber(d.Text(kCropX));
    record[kIniCropYPosition] = EditNumber(d.Text(kCropY));
    record[kIniCropHorizontalWidth] = EditNumber(d.Text(kCropW));
    record[kIniCropVerticalHeight] = EditNumber(d.Text(kCropH));
    // Volumes are recorded from the number labels, which ScrollVolume and ApplyIni keep in step
    // with the bars.
    record[kIniAudioVolumeHdmi] = EditNumber(d.Text(kVolumeNumber));
    record[kIniAudioVolumeLinein] = EditNumber(d.Text(kLineInNumber));
}

void DevicePage::ApplyIni(const IniRecord& record) {
    Dialog& d = Model();
    const LONG scale = record[kIniScaleType];
    // An out-of-range scale ticks no option but is still written to item 275.
    Tick(d, Ids(kScale), static_cast<size_t>(scale));
    Write(275, static_cast<ULONG>(scale));
    d.SetChecked(kMirrorVertical, record[kIniMirrorVertical] != 0);
    Write(244, static_cast<ULONG>(record[kIniMirrorVertical]));
    d.SetChecked(kMirrorHorizontal, record[kIniMirrorHorizontal] != 0);
    Write(245, static_cast<ULONG>(record[kIniMirrorHorizontal]));
    const IniKeyId crop[] = {kIniCropXPosition, kIniCropYPosition, kIniCropHorizontalWidth,
                             kIniCropVerticalHeight};
    // Crop values only reach the edits. The driver gets them when the user presses crop Apply.
    for (size_t i = 0; i < 4; ++i) {
        d.SetText(kCrop[i], std::to_string(record[crop[i]]));
    }
    // The volumes go to their items whatever the bars are bound to on this device.
    const LONG volume = record[kIniAudioVolumeHdmi];
    d.SetText(kVolumeNumber, std::to_string(volume));
    d.At(kVolumeBar).value = std::clamp<LONG>(volume, 0, 255);
    Write(251, static_cast<ULONG>(volume));
    const LONG lineIn = record[kIniAudioVolumeLinein];
    d.SetText(kLineInNumber, std::to_string(lineIn));
    d.At(kLineInBar).value = std::clamp<LONG>(lineIn, 0, 255);
    Write(258, static_cast<ULONG>(lineIn));
    // The pipe and VBI settings only update the controls; nothing is written to the driver for
    // them.
    Tick(d, Ids(kPipe), static_cast<size_t>(record[kIniDataTransferPipe]));
    d.SetChecked(kVbiLines, record[kIniVbiLinesSupport] == 1);
    d.SetText(kVbiLineEdit, std::to_string(record[kIniVbiLines]));
}

void DevicePage::OnStatusRefresh(bool lockedDetailed) {
    Dialog& d = Model();
    // The audio inputs are hidden again on every refresh, undoing any ShowAudioOptions.
    d.Enable(kAudioInputGroup, false);
    for (int id : kAudioInputs) {
        d.At(id).visible = false;
    }
    if (lockedDetailed) {
        // With a detailed lock, inputs 1 and 5 stay enabled only while ticked.
        for (int id : {kVideoInputs[0], kVideoInputs[4]}) {
            d.Enable(id, d.Checked(id));
        }
    }
}

void DevicePage::ApplyLanguage() {
    // Uses the shared language, which applies to every page that reads it.
    ApplyCaptions(Model(), DeviceCaptions(), Shared().language);
}

}  // namespace kv::proppage
