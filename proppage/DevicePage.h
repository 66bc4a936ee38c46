// The device page (dialog 19003): video and audio inputs, deinterlacing, scaling, mirroring,
// cropping, the two audio volumes and, behind hot key 1 (Ctrl+D), the register and I2C tool.
#pragma once

#include "proppage/IniSettings.h"
#include "proppage/PageBase.h"

namespace kv::proppage {

class DevicePage : public PageBase {
  public:
    explicit DevicePage(PageShared& shared);
    // Reads the page's items into its controls, starts its timers and registers the hot key.
    void Open();

    void OnCommand(int id) override;
    void OnScroll(int id, int code, int position) override;
    void OnMouseWheel(int focusedId, int delta) override;
    void OnHotKey(int id) override;
    void OnTimer(int id) override;
    void ApplyLanguage() override;

    // The container's status refresh: the audio input group is disabled and its options hidden;
    // after a locked detailed status, video-input options 1 and 5 are enabled only when ticked.
    void OnStatusRefresh(bool lockedDetailed);
    // Shows an imported settings record (and writes the items it names).
    void ApplyIni(const IniRecord& record);

    bool HotKeyRegistered() const { return m_hotKeyRegistered; }
    ULONG DeviceKey() const { return m_deviceKey; }
    // The item bar 19133 ("AUDIO VOLUME :") and bar 19296 are bound to on this device.
    ULONG HdmiVolumeItem() const;
    ULONG LineInVolumeItem() const;

    static constexpr int kDialogId = 19003;
    static constexpr int kHotKeyRegisterTool = 1;
    static constexpr int kVideoInputGroup = 33000;
    static constexpr int kVideoInput1 = 33001;  // .. 33008 ("8/AUTO")
    static constexpr int kAudioInputGroup = 36000;
    static constexpr int kAudioInput1 = 36001;  // .. 36005
    static constexpr int kVideoExtendGroup = 19138;
    static constexpr int kAudioExtendGroup = 19145;
    static constexpr int kScaleStretch = 31063, kScaleFit = 31064, kScaleFill = 31065;
    static constexpr int kMirrorVertical = 35006, kMirrorHorizontal = 35007;
    static constexpr int kCropX = 19081, kCropY = 19082, kCropW = 19083, kCropH = 19084, kCropApply = 19085;
    static constexpr int kVolumeBar = 19133, kVolumeNumber = 19140;
    static constexpr int kLineInBar = 19296, kLineInNumber = 19297;
    static constexpr int kVbiLines = 35003, kVbiLineEdit = 1135, kVbiLineApply = 1136;
    static constexpr int kPipeAuto = 31066, kPipeIsochronous = 31067, kPipeBulk = 31068;

  private:
    void TickVideoInput(ULONG input, ULONG automatic);
    void TickAudioInput(ULONG value);
    void OnVideoInput(int option);
    void ShowAudioOptions(ULONG audioCaps);
    void EnableAudioExtend(bool enabled);
    void RecordForIni();
    void ScrollVolume(int bar, int number, ULONG item, int code, int position);

    ULONG m_deviceKey = 0;
    bool m_hotKeyRegistered = false;
};

}  // namespace kv::proppage
