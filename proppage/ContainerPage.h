// The container page (dialog 1110): status panel, tab buttons, language selector, INI buttons and
// the child pages it creates on the first tick of its fast timer.
#pragma once

#include <memory>
#include <vector>

#include "proppage/DevicePage.h"
#include "proppage/DriverPage.h"
#include "proppage/EncoderPage.h"
#include "proppage/ReceiverPage.h"
#include "proppage/StatusText.h"

namespace kv::proppage {

class ContainerPage : public PageBase {
  public:
    // `items` must outlive the page.
    explicit ContainerPage(ItemPort& items);

    // WM_INITDIALOG: the language selector and the language of item 19.
    void InitDialog();
    // Activation starts timers 0 (100 ms), 1 and 2 (1000 ms); deactivation kills them.
    void Activate();
    void Deactivate();
    // The frame's Apply: changes are written as the user makes them, nothing is pending.
    void ApplyChanges();

    void OnCommand(int id) override;
    void OnTimer(int id) override;
    void ApplyLanguage() override;

    // The child pages once created (first tick of timer 0), else null.
    DevicePage* Device() { return m_device.get(); }
    ReceiverPage* Receiver() { return m_receiver.get(); }
    DriverPage* Driver() { return m_driver.get(); }
    EncoderPage* Encoder() { return m_encoder.get(); }
    std::vector<PageBase*> Pages();  // the container first, then the created children
    int ShownTab() const { return m_tab; }
    Language CurrentLanguage() const { return m_shared.language; }
    const PageSignals& Signals() const { return m_shared.signals; }
    // Who answers the file dialogs of the INI buttons and the EDID rows (a window layer, a tool).
    void SetFileChooser(FileChooser chooser) { m_shared.chooseFile = std::move(chooser); }

    // How the last click on an INI button ended.
    struct IniResult {
        bool done = false;  // false: no file was chosen
        bool ok = false;
        std::string path;
        std::string error;
    };
    const IniResult& LastIni() const { return m_lastIni; }

    // Delivers every timer of the container and its children due up to `ms` after activation,
    // in time order: a message loop on a clock the caller advances.
    void RunTimersUntil(ULONG ms);

    static constexpr int kDialogId = 1110;
    static constexpr int kTabDevice = 19127;
    static constexpr int kTabReceiver = 19136;
    static constexpr int kTabDriver = 19146;
    static constexpr int kTabEncoder = 19147;
    static constexpr int kLanguage = 19211;
    static constexpr int kIniLoad = 19232;
    static constexpr int kIniSave = 19233;
    static constexpr int kDriverVersion = 19101;
    static constexpr int kCardInfo = 19102;
    static constexpr int kStreamInfo = 19103;
    static constexpr int kSignalStatus = 19005;
    static constexpr int kColorimetry = 19007;
    static constexpr int kColorRange = 19009;
    static constexpr int kDebugInfo = 19104;

  private:
    void CreateChildren();
    void ShowTab(int index);
    void RefreshStatus();
    void InstallTooltips();
    void LoadIni();
    void SaveIni();

    PageShared m_shared;
    std::unique_ptr<DevicePage> m_device;
    std::unique_ptr<ReceiverPage> m_receiver;
    std::unique_ptr<DriverPage> m_driver;
    std::unique_ptr<EncoderPage> m_encoder;
    int m_tab = 0;
    // Start folders of the next load and save dialogs: the last file chosen with each.
    std::string m_loadFolder = "D:\\";
    std::string m_saveFolder = "D:\\";
    IniResult m_lastIni;
    ULONG m_clock = 0;
    // Next due time of each running timer, per page: (page, timer) -> due.
    std::vector<std::tuple<PageBase*, int, ULONG>> m_due;
};

}  // namespace kv::proppage
