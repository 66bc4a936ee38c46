/*
 * Builds the container dialog: a status panel of label/value pairs, four tab buttons, a language
 * selector and INI load/save buttons. Activation arms three timers. The fast one creates the four
 * child pages once, all sharing m_shared. The status timer re-reads device items every second and
 * renders them as text. The tooltip timer installs tooltips once. A language change writes the
 * item and relabels every page. INI files go through the shared file chooser and RecordedState.
 * RunTimersUntil replays due timers on a caller-driven clock.
 */
#include "proppage/ContainerPage.h"

#include "include/kv3817/CustomPropertySet.h"
#include "proppage/IniPages.h"
#include "proppage/IniSettings.h"

#include <algorithm>
#include <tuple>

namespace kv::proppage {

namespace {

// kCreatePages and kTooltips fire once because OnTimer kills them on their first tick; kStatus
// repeats until Deactivate.
enum ContainerTimer : int { kCreatePages = 0, kStatus = 1, kTooltips = 2 };

// Array position is the tab index (0 device, 1 receiver, 2 driver, 3 encoder). ShowTab and
// OnCommand depend on this order matching the child pages.
constexpr int kTabs[] = {ContainerPage::kTabDevice, ContainerPage::kTabReceiver, ContainerPage::kTabDriver,
                         ContainerPage::kTabEncoder};

struct StatusLine {
    int label;
    int value;
};

// Each label static is captioned from ContainerCaptions; RefreshStatus writes the text of its
// paired value static.
constexpr StatusLine kStatusLines[] = {
    {kLabelDriverVersion, ContainerPage::kDriverVersion}, {kLabelCardInfo, ContainerPage::kCardInfo},
    {kLabelStreamInfo, ContainerPage::kStreamInfo},       {kLabelSignalStatus, ContainerPage::kSignalStatus},
    {kLabelColorimetry, ContainerPage::kColorimetry},     {kLabelColorRange, ContainerPage::kColorRange},
    {kLabelDebugInfo, ContainerPage::kDebugInfo},
};

}  // namespace

// Every control is added here, before InitDialog, with English captions; value statics start as
// ":" until the first status refresh.
ContainerPage::ContainerPage(ItemPort& items) : PageBase(m_shared, kDialogId) {
    m_shared.items = &items;
    Dialog& d = Model();
    for (const auto& line : kStatusLines) {
        d.Add(line.label, ControlKind::Static);
        d.Add(line.value, ControlKind::Static, ":");
    }
    for (int tab : kTabs) {
        d.Add(tab, ControlKind::TabButton);
    }
    d.Add(kLanguage, ControlKind::ComboBox);
    d.Add(kLabelIni, ControlKind::GroupBox);
    d.Add(kIniLoad, ControlKind::Button, "<");
    d.Add(kIniSave, ControlKind::Button, ">");
    ApplyCaptions(d, ContainerCaptions(), Language::English);
}

// The stored language goes through LanguageOfIndex and back, so an unknown stored value shows the
// selector at ENG. The device tab is marked pressed, but the children only appear on the first
// create tick.
void ContainerPage::InitDialog() {
    Dialog& d = Model();
    d.At(kLanguage).items = {"ENG", "CHS", "CHT"};
    const ULONG index = Read(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE);
    m_shared.language = LanguageOfIndex(index);
    d.At(kLanguage).value = IndexOfLanguage(m_shared.language);
    ApplyLanguage();
    d.At(kTabDevice).value = 1;
}

// Children come 100 ms after activation; the first status refresh and the tooltips come after 1000
// ms.
void ContainerPage::Activate() {
    SetTimer(kCreatePages, 100);
    SetTimer(kStatus, 1000);
    SetTimer(kTooltips, 1000);
}

void ContainerPage::Deactivate() {
    KillTimer(kCreatePages);
    KillTimer(kStatus);
    KillTimer(kTooltips);
}

// Only the create timer stops. If Apply arrives before its first tick, this activation creates no
// children.
void ContainerPage::ApplyChanges() {
    KillTimer(kCreatePages);
}

// Null children are left out, so before the create tick the list holds only the container.
std::vector<PageBase*> ContainerPage::Pages() {
    std::vector<PageBase*> pages{this};
    if (m_device) {
        pages.push_back(m_device.get());
    }
    if (m_receiver) {
        pages.push_back(m_receiver.get());
    }
    if (m_driver) {
        pages.push_back(m_driver.get());
    }
    if (m_encoder) {
        pages.push_back(m_encoder.get());
    }
    return pages;
}

// Item 0 is read once here to decide whether the encoder tab is visible. Each child is opened
// before ShowTab(0) so every child model exists when its visibility is set.
void ContainerPage::CreateChildren() {
    const ULONG deviceKey = Read(0);
    Read(8);  // the video-input capabilities, for the device page
    m_device = std::make_unique<DevicePage>(m_shared);
    m_receiver = std::make_unique<ReceiverPage>(m_shared);
    m_driver = std::make_unique<DriverPage>(m_shared);
    m_encoder = std::make_unique<EncoderPage>(m_shared);
    m_device->Open();
    m_receiver->Open();
    m_driver->Open();
    m_encoder->Open();
    ShowTab(0);
    Dialog& d = Model();
    d.At(kTabEncoder).visible = HasEncoder(deviceKey);
    // The receiver tab is disabled here and again on every status refresh.
    d.Enable(kTabReceiver, false);
}

// An index outside 0 to 3 leaves every tab button unpressed and hides every created child.
void ContainerPage::ShowTab(int index) {
    m_tab = index;
    Dialog& d = Model();
    for (int i = 0; i < 4; ++i) {
        d.At(kTabs[i]).value = i == index ? 1 : 0;
    }
    if (m_device) {
        m_device->Model().Show(index == 0);
    }
    if (m_receiver) {
        m_receiver->Model().Show(index == 1);
    }
    if (m_driver) {
        m_driver->Model().Show(index == 2);
    }
    if (m_encoder) {
        m_encoder->Model().Show(index == 3);
    }
}

// Each second, every status item is re-read into a fresh StatusItems, then each value static gets
// its text from the StatusText helpers.
void ContainerPage::RefreshStatus() {
    StatusItems s;
    s.firmware = Read(6);
    s.busNumber = Read(2);
    s.masterNumber = Read(14);
    s.deviceKey = Read(0);
    Read(17);
    s.resolution = Read(210);
    s.frameRate = Read(208);
    s.outputFrameRate = Read(274);
    s.interlaced = Read(223);
    s.locked = Read(230);
    s.fractionalRate = Read(241);
    s.audioRate = Read(253);
    s.hdcp = Read(202);
    s.colorimetry = Read(370);
    s.colorRange = Read(371);
    Read(8);
    Read(201);
    for (ULONG i = 0; i < 4; ++i) {
        s.previewVideo[i] = Read(351 + i);
    }
    s.previewAudio = Read(361);
    s.encoderVideo = Read(430);
    s.debugInfo = Read(271);
    Dialog& d = Model();
    d.SetText(kDriverVersion, DriverVersionText(s));
    d.SetText(kCardInfo, CardInfoText(s));
    d.SetText(kStreamInfo, StreamInfoText(s));
    d.SetText(kSignalStatus, SignalStatusText(s));
    d.SetText(kColorimetry, ColorimetryText(s.colorimetry));
    d.SetText(kColorRange, ColorRangeText(s.colorRange));
    d.SetText(kDebugInfo, DebugInfoText(s.debugInfo));
    d.Enable(kTabReceiver, false);
    if (m_device) {
        // The detailed status shows only for a locked signal with a resolution and a frame rate.
        const bool detailed =
            s.resolution > 0xFFFF && (s.resolution & 0xFFFF) != 0 && s.frameRate != 0 && s.locked != 0;
        // The resolution needs nonzero upper 16 bits (> 0xFFFF) and nonzero lower 16 bits.
        // 0x07800438 passes, while 0x00000438 or 0x07800000 fail. The device page is told only
        // after it exists.
        m_device->OnStatusRefresh(detailed);
    }
}

// Runs once, on the first tooltip tick.
void ContainerPage::InstallTooltips() {
    Dialog& d = Model();
    d.At(kCardInfo).tooltip = "(0 : SERIAL NO )( 2 : BUS NO )( 14 : MASTER NO )";
    d.At(kStreamInfo).tooltip =
        "( 351 : PREVIEW VIDEO FRAME NUM )( 361 : PREVIEW AUDIO FRAME NUM )( 430 : ENCODER VIDEO FRAME NUM )";
    d.At(kDebugInfo).tooltip = "271 : 0 (GOOD) , 1 (OTHRE ERROR BITS)";
    d.At(kColorimetry).tooltip = "370 : 0 (UNKNOWN) , 1 (BT601) , 2 (BT709), 3 (BT2020)";
    d.At(kColorRange).tooltip = "371 : 0 (UNKNOWN) , 1 ( LIMITED 16 ~ 235 ) , 2 ( FULL 0 ~ 255 )";
    d.At(kSignalStatus).tooltip =
        "(210 : RESOLUTION )(223 : 0 [PROGRESSIVE] , 1 [INTERLACED] )(208 : FRAME RATE)(253 : AUDIO SAMPLE "
        "FREQUENCY)(202 : 0 [NORMAL] , 1 [HDCP] )";
    d.At(kIniLoad).tooltip = "Load settings from the INI file.";
    d.At(kIniSave).tooltip = "Save the settings to the INI file.";
}

// Tab ids switch the tab and return. The other ids are distinct, so the language and INI checks
// that follow cannot both match.
void ContainerPage::OnCommand(int id) {
    for (int i = 0; i < 4; ++i) {
        if (id == kTabs[i]) {
            ShowTab(i);
            return;
        }
    }
    if (id == kLanguage) {
        const int index = Model().At(kLanguage).value;
        // The new index is written to the device before any page is relabelled. The container
        // relabels first, then each child through its own ApplyLanguage.
        Write(KSPROPERTY_CUSTOM_SET_SOFTWARE_UI_LANGUAGE, static_cast<ULONG>(index));
        m_shared.language = LanguageOfIndex(static_cast<ULONG>(index));
        ApplyLanguage();
        for (PageBase* page : Pages()) {
            if (page != this) {
                page->ApplyLanguage();
            }
        }
    }
    if (id == kIniLoad) {
        LoadIni();
    } else if (id == kIniSave) {
        SaveIni();
    }
}

// Without a chooser, or when the user cancels, m_lastIni keeps its previous value. Otherwise it
// becomes done, not ok, until the load succeeds. The full chosen path becomes the next start
// folder.
void ContainerPage::LoadIni() {
    if (!m_shared.chooseFile) {
        return;
    }
    FileRequest request;
    request.title = "Load INI File";
    request.filterName = "Configuration  File (*.ini;)";
    request.pattern = "*.ini;";
    request.initialDir = m_loadFolder;
    request.mustExist = true;
    const auto path = m_shared.chooseFile(request);
    if (!path) {
        return;
    }
    m_loadFolder = *path;
    m_lastIni = {true, false, *path, {}};
    // The whole file is checked before anything is applied: a bad file changes nothing.
    IniRecord record = RecordedState();
    // The file is read into a copy of RecordedState, so a failure leaves the recorded state
    // untouched. The error goes to the debug log and to a notice.
    if (!ReadIniFile(*path, record, m_lastIni.error)) {
        m_shared.signals.Debug(m_lastIni.error);
        m_shared.signals.notices.push_back({m_lastIni.error, "Load INI File", 0x10});
        return;
    }
    // The record is committed first, then pushed into the created pages. The receiver page gets
    // nothing. Children not yet created are skipped, so a load before the create tick only updates
    // the record.
    RecordedState() = record;
    m_lastIni.ok = true;
    m_shared.signals.Debug("INI LOAD : " + *path);
    if (m_device) {
        m_device->ApplyIni(record);
    }
    if (m_driver) {
        ApplyIniToDriverPage(m_driver->Model(), *m_shared.items, record);
    }
    if (m_encoder) {
        ApplyIniToEncoderPage(m_encoder->Model(), *m_shared.items, record);
    }
}

// Saves RecordedState rather than reading the dialogs. Its chooser and error handling match
// LoadIni, with an INI default extension.
void ContainerPage::SaveIni() {
    if (!m_shared.chooseFile) {
        return;
    }
    FileRequest request;
    request.save = true;
    request.title = "Save INI File";
    request.filterName = "Configuration  File (*.ini;)";
    request.pattern = "*.ini;";
    request.defaultExt = "INI";
    request.initialDir = m_saveFolder;
    const auto path = m_shared.chooseFile(request);
    if (!path) {
        return;
    }
    m_saveFolder = *path;
    m_lastIni = {true, false, *path, {}};
    if (!WriteIniFile(*path, RecordedState(), m_lastIni.error)) {
        m_shared.signals.Debug(m_lastIni.error);
        m_shared.signals.notices.push_back({m_lastIni.error, "Save INI File", 0x10});
        return;
    }
    m_lastIni.ok = true;
    m_shared.signals.Debug("INI SAVE : " + *path);
}

// Unknown ids are ignored.
void ContainerPage::OnTimer(int id) {
    switch (id) {
        case kCreatePages:
            KillTimer(kCreatePages);
            CreateChildren();
            return;
        case kStatus:
            RefreshStatus();
            return;
        case kTooltips:
            KillTimer(kTooltips);
            InstallTooltips();
            return;
        default:
            return;
    }
}

void ContainerPage::ApplyLanguage() {
    ApplyCaptions(Model(), ContainerCaptions(), m_shared.language);
}

// Keeps one (page, id, due) entry per running timer. New timers are due at m_clock plus their
// period. Stopped timers are erased. The earliest entry is delivered until none is due by `ms`.
// For example, after Activate at clock 0, RunTimersUntil(1000) fires create at 100, then status
// and tooltips at 1000; equal due times go in registration order because min_element returns the
// first.
void ContainerPage::RunTimersUntil(ULONG ms) {
    for (;;) {
        // Timers started since the last pass are due one period after they started.
        for (PageBase* page : Pages()) {
            for (const auto& timer : page->Timers()) {
                const int id = timer.first;
                const bool known = std::any_of(m_due.begin(), m_due.end(), [&](const auto& due) {
                    return std::get<0>(due) == page && std::get<1>(due) == id;
                });
                if (!known) {
                    m_due.emplace_back(page, id, m_clock + timer.second);
                }
            }
        }
        std::erase_if(m_due,
                      [](const auto& due) { return !std::get<0>(due)->Timers().contains(std::get<1>(due)); });
        auto next = std::min_element(m_due.begin(), m_due.end(), [](const auto& a, const auto& b) {
            return std::get<2>(a) < std::get<2>(b);
        });
        if (next == m_due.end() || std::get<2>(*next) > ms) {
            m_clock = ms;
            return;
        }
        auto [page, id, due] = *next;
        m_clock = due;
        // The timer is rescheduled before delivery, so a handler that kills it is erased on the
        // next pass. Timers a handler starts are picked up at the current clock.
        std::get<2>(*next) = due + page->Timers().at(id);
        page->OnTimer(id);
    }
}

}  // namespace kv::proppage
