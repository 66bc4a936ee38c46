/*
 * Builds the encoder page's controls, fills them from the encoder items in Open, and writes single
 * items when radios or apply buttons are pressed. Radio groups map to item values by their
 * position in small id arrays, and Group turns such an array into the list CheckRadio takes.
 * ChooseMode enables the rate-control edits according to the chosen output mode. The post-scale
 * resolution packs width and height into two 12-bit fields of item 401, while crop uses a
 * four-value buffer on item 423. Open must run after construction to read the items and start the
 * timers.
 */
#include "proppage/EncoderPage.h"

#include <cstring>
#include <string>

#include "proppage/IniPages.h"

namespace kv::proppage {

namespace {

// The format radios are created disabled and only show item 400: 1 ticks HEVC, and any other value
// ticks H264.
constexpr int kFormat[] = {19070, 19072};  // item 400: 0, 1
constexpr int kSkip = 19025, kSkipApply = 19168;
constexpr int kAverage = 19027, kAverageApply = 19162;
// Radio order is the order of item values: index i writes i + 1 for profile and entropy, and i for
// mode.
constexpr int kProfile[] = {19031, 19030, 19032};  // item 412: 1, 2, 3
constexpr int kLevel = 19034, kLevelApply = 60157;
constexpr int kBFrames = 19037, kBFramesApply = 19163;
constexpr int kEntropy[] = {19040, 19041};      // item 415: 1, 2
constexpr int kMode[] = {19043, 19044, 19045};  // item 407: 0, 1, 2
constexpr int kQuality = 19047, kQualityApply = 19164;
constexpr int kBitrate = 19050, kBitrateApply = 19165;
constexpr int kMaxBitrate = 19053, kMaxBitrateApply = 19166;
constexpr int kMinBitrate = 19056, kMinBitrateApply = 19172;
constexpr int kGop = 19059, kGopApply = 19173;
constexpr int kAspectX = 19062, kAspectY = 19022, kAspectApply = 19174;
constexpr int kKeyFrame = 19169;
constexpr int kCrop[] = {19020, 59997, 19073, 19075};
constexpr int kCropApply = 19171;
// The first OSD radio writes 1 and the second writes 0; Open ticks the first for any nonzero item
// 914.
constexpr int kOsd[] = {19066, 19067};  // item 914: 1, 0
constexpr int kOsdPicture[] = {19300, 19202, 19203, 19204};
constexpr int kPicturePath = 19205, kBrowse = 19206, kOsdApply = 19210;

std::string Tip(ULONG item) {
    return std::to_string(item);
}
std::string Tip(ULONG item, ULONG value) {
    return std::to_string(item) + " : " + std::to_string(value);
}

// Copies an id array into the vector that CheckRadio expects.
std::vector<int> Group(const auto& ids) {
    return std::vector<int>(std::begin(ids), std::end(ids));
}

}  // namespace

EncoderPage::EncoderPage(PageShared& shared) : PageBase(shared, kDialogId) {
    Dialog& d = Model();
    d.Add(kLabelFormat, ControlKind::GroupBox);
    d.Add(kFormat[0], ControlKind::RadioButton, "H264", false).tooltip = Tip(400, 0);
    d.Add(kFormat[1], ControlKind::RadioButton, "HEVC", false).tooltip = Tip(400, 1);
    d.Add(kLabelPostResolution, ControlKind::Static);
    d.Add(kPostWidth, ControlKind::Edit, "0").tooltip = Tip(401);
    d.Add(kPostHeight, ControlKind::Edit, "0").tooltip = Tip(401);
    d.Add(kPostApply, ControlKind::Button, "<").tooltip = Tip(401);
    AddLabelled(kLabelPostSkip, kSkip, kSkipApply, 402, true);
    AddLabelled(kLabelPostAverage, kAverage, kAverageApply, 422, true);
    d.Add(kLabelProfile, ControlKind::GroupBox);
    const char* profiles[] = {"BASLEINE", "MAIN", "HIGH"};
    for (int i = 0; i < 3; ++i) {
        d.Add(kProfile[i], ControlKind::RadioButton, profiles[i]).tooltip =
            Tip(412, static_cast<ULONG>(i + 1));
    }
    AddLabelled(kLabelLevel, kLevel, kLevelApply, 414, true);
    AddLabelled(kLabelBFrames, kBFrames, kBFramesApply, 411, true);
    d.Add(kLabelEntropy, ControlKind::GroupBox);
    d.Add(kEntropy[0], ControlKind::RadioButton, "CAVLC").tooltip = Tip(415, 1);
    d.Add(kEntropy[1], ControlKind::RadioButton, "CABAC").tooltip = Tip(415, 2);
    d.Add(kLabelOutputMode, ControlKind::GroupBox);
    const char* modes[] = {"VBR", "CBR", "ABR"};
    for (int i = 0; i < 3; ++i) {
        d.Add(kMode[i], ControlKind::RadioButton, modes[i]).tooltip = Tip(407, static_cast<ULONG>(i));
    }
    // The rate-control edits wait for a mode to be chosen.
    AddLabelled(kLabelQuality, kQuality, kQualityApply, 404, false);
    AddLabelled(kLabelBitrate, kBitrate, kBitrateApply, 403, false);
    AddLabelled(kLabelMaxBitrate, kMaxBitrate, kMaxBitrateApply, 409, false);
    AddLabelled(kLabelMinBitrate, kMinBitrate, kMinBitrateApply, 410, false);
    AddLabelled(kLabelGop, kGop, kGopApply, 405, true);
    d.Add(kLabelAspect, ControlKind::Static);
    d.Add(kAspectX, ControlKind::Edit, "0").tooltip = Tip(413);
    d.Add(kAspectY, ControlKind::Edit, "0").tooltip = Tip(413);
    d.Add(kAspectApply, ControlKind::Button, "<", false).tooltip = Tip(413);
    d.Add(kLabelKeyFrame, ControlKind::Static);
    d.Add(kKeyFrame, ControlKind::Button).tooltip = Tip(406, 1);
    d.Add(kLabelCropping, ControlKind::Static);
    for (int id : kCrop) {
        d.Add(id, ControlKind::Edit, "0", false).tooltip = Tip(423);
    }
    d.Add(kCropApply, ControlKind::Button, "<", false).tooltip = Tip(423);
    d.Add(kLabelOsdFunction, ControlKind::GroupBox);
    d.Add(kOsd[0], ControlKind::RadioButton, {}, false).tooltip = Tip(914, 1);
    d.Add(kOsd[1], ControlKind::RadioButton, {}, false).tooltip = Tip(914, 0);
    d.Add(kLabelOsdPicture, ControlKind::Static);
    const char* presets[] = {"0", "2", "2", "1"};
    for (int i = 0; i < 4; ++i) {
        d.Add(kOsdPicture[i], ControlKind::Edit, presets[i], false);
    }
    d.Add(kLabelPicturePath, ControlKind::Static);
    d.Add(kPicturePath, ControlKind::Edit, {}, false);
    d.Add(kBrowse, ControlKind::Button, {}, false);
    d.Add(kOsdApply, ControlKind::Button, {}, false);
    ApplyCaptions(d, EncoderCaptions(), Language::English);
}

// Each labelled number is a static label, an edit that starts at 0, and an apply button. The edit
// and the button share the item's tooltip and the enabled state.
void EncoderPage::AddLabelled(int label, int edit, int button, ULONG item, bool enabled) {
    Model().Add(label, ControlKind::Static);
    Model().Add(edit, ControlKind::Edit, "0", enabled).tooltip = Tip(item);
    Model().Add(button, ControlKind::Button, "<", enabled).tooltip = Tip(item);
}

void EncoderPage::Open() {
    Dialog& d = Model();
    ShowPostResolution(Read(401));
    d.SetText(kSkip, std::to_string(Read(402)));
    d.SetText(kAverage, std::to_string(Read(422)));
    const ULONG profile = Read(412);
    // Profile values outside 1 to 3 leave all three radios unticked. Entropy and mode follow the
    // same rule with their own ranges.
    if (profile >= 1 && profile <= 3) {
        d.CheckRadio(Group(kProfile), kProfile[profile - 1]);
    }
    d.SetText(kLevel, std::to_string(Read(414)));
    const ULONG entropy = Read(415);
    if (entropy == 1 || entropy == 2) {
        d.CheckRadio(Group(kEntropy), kEntropy[entropy - 1]);
    }
    d.SetText(kBFrames, std::to_string(Read(411)));
    const ULONG mode = Read(407);
    if (mode <= 2) {
        // Only the mode radio is ticked here. The rate-control edits keep their enabled state from
        // construction until a mode button calls ChooseMode.
        d.CheckRadio(Group(kMode), kMode[mode]);
    }
    d.SetText(kQuality, std::to_string(Read(404)));
    d.SetText(kBitrate, std::to_string(Read(403)));
    d.SetText(kMaxBitrate, std::to_string(Read(409)));
    d.SetText(kMinBitrate, std::to_string(Read(410)));
    d.SetText(kGop, std::to_string(Read(405)));
    const ULONG aspect = Read(413);
    // Aspect uses 16-bit halves like the driver page's resolutions, and both must be nonzero: 16 *
    // 65536 + 9 shows 16 and 9.
    const bool aspectShown = aspect > 0xFFFF && (aspect & 0xFFFF) != 0;
    d.SetText(kAspectX, aspectShown ? std::to_string(aspect >> 16) : "0");
    d.SetText(kAspectY, aspectShown ? std::to_string(aspect & 0xFFFF) : "0");
    d.CheckRadio(Group(kOsd), Read(914) != 0 ? kOsd[0] : kOsd[1]);
    d.CheckRadio(Group(kFormat), Read(400) == 1 ? kFormat[1] : kFormat[0]);
    ULONG crop[4] = {};
    // Crop is four ULONGs read as one buffer; if the get fails, the four edits keep their text.
    if (NT_SUCCESS(Items().AccessPropertyBuffer(423, crop, sizeof(crop), false))) {
        for (int i = 0; i < 4; ++i) {
            d.SetText(kCrop[i], std::to_string(crop[i]));
        }
    }
    SetTimer(kChildFirstTick, 100);
    SetTimer(kChildPeriodic, 1000);
}

void EncoderPage::ShowPostResolution(ULONG value) {
    // Width sits in bits 12 to 23 and height in bits 0 to 11: 1280 by 720 is 1280 * 4096 + 720 =
    // 5243600. A zero in either half shows 0 and 0.
    const ULONG width = (value >> 12) & 0xFFF;
    const ULONG height = value & 0xFFF;
    const bool shown = width != 0 && height != 0;
    Model().SetText(kPostWidth, shown ? std::to_string(width) : "0");
    Model().SetText(kPostHeight, shown ? std::to_string(height) : "0");
}

bool EncoderPage::EditValue(int id, LONG& value) {
    return ParseEditNumber(Model().Text(id), value);
}

void EncoderPage::ChooseMode(int id) {
    Dialog& d = Model();
    d.CheckRadio(Group(kMode), id);
    // VBR enables the quality edit and disables bitrate. CBR and ABR enable bitrate, and only ABR
    // enables the maximum and minimum bitrate edits.
    const bool vbr = id == kMode[0];
    const bool abr = id == kMode[2];
    d.Enable(kQuality, vbr);
    d.Enable(kQualityApply, vbr);
    d.Enable(kBitrate, !vbr);
    d.Enable(kBitrateApply, !vbr);
    for (int control : {kMaxBitrate, kMaxBitrateApply, kMinBitrate, kMinBitrateApply}) {
        d.Enable(control, abr);
    }
}

void EncoderPage::OnCommand(int id) {
    Dialog& d = Model();
    LONG value = 0;
    // Profile and mode share one loop over three indices, and entropy and OSD share one over two.
    // Each match writes its item and returns before the switch.
    for (int i = 0; i < 3; ++i) {
        if (id == kProfile[i]) {
            d.CheckRadio(Group(kProfile), id);
            Write(412, static_cast<ULONG>(i + 1));
            return;
        }
        if (id == kMode[i]) {
            ChooseMode(id);
            Write(407, static_cast<ULONG>(i));
            return;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (id == kEntropy[i]) {
            d.CheckRadio(Group(kEntropy), id);
            Write(415, static_cast<ULONG>(i + 1));
            return;
        }
        if (id == kOsd[i]) {
            d.CheckRadio(Group(kOsd), id);
            const ULONG osd = i == 0 ? 1 : 0;
            Shared().signals.Debug("dwEncoderOSDFunction : " + std::to_string(osd));
            Write(914, osd);
            return;
        }
    }
    switch (id) {
        case kPostApply: {
            LONG width = 0;
            LONG height = 0;
            // Each half has 12 bits: a larger number would spill into the other.
            if (!EditValue(kPostWidth, width) || !EditValue(kPostHeight, height) || width <= 0 ||
                height <= 0 || width > 0xFFF || height > 0xFFF) {
                Beep();
                return;
            }
            // The value is read back so the edits show what the device kept after the write.
            Write(401, static_cast<ULONG>(width) * 4096U + static_cast<ULONG>(height));
            ShowPostResolution(Read(401));
            return;
        }
        case kSkipApply:
            // Out-of-range or unparsable values are dropped without a beep: skip takes 0 to 254,
            // average 0 to 85, and level 1 to 61.
            if (EditValue(kSkip, value) && value >= 0 && value < 255) {
                Write(402, static_cast<ULONG>(value));
            }
            return;
        case kAverageApply:
            if (EditValue(kAverage, value) && value >= 0 && value <= 85) {
                Write(422, static_cast<ULONG>(value));
            }
            return;
        case kLevelApply:
            if (EditValue(kLevel, value) && value >= 1 && value <= 61) {
                Write(414, static_cast<ULONG>(value));
            }
            return;
        case kKeyFrame:
            // Each press writes 1 to item 406 again, and the page reads nothing back.
            Write(406, 1);
            return;
        case kCropApply: {
            ULONG crop[4] = {};
            for (int i = 0; i < 4; ++i) {
                // One unparsable crop edit cancels the whole write, so item 423 receives the four
                // values together or not at all.
                if (!EditValue(kCrop[i], value)) {
                    return;
                }
                crop[i] = static_cast<ULONG>(value);
            }
            Items().AccessPropertyBuffer(423, crop, sizeof(crop), true);
            return;
        }
        default:
            // The remaining "<" buttons read their edits and send nothing; the browse and apply
            // buttons of the OSD picture never reach the driver.
            return;
    }
}

void EncoderPage::OnTimer(int id) {
    // The first tick runs once, 100 ms after Open, to apply the language. The periodic tick passes
    // the page's controls to RecordEncoderPage every second.
    if (id == kChildFirstTick) {
        KillTimer(kChildFirstTick);
        ApplyLanguage();
    } else if (id == kChildPeriodic) {
        RecordEncoderPage(Model());
    }
}

void EncoderPage::ApplyLanguage() {
    ApplyCaptions(Model(), EncoderCaptions(), Shared().language);
}

}  // namespace kv::proppage
