// The encoder page (dialog 19008): output resolution and frame rates, profile, level, entropy,
// rate control, aspect ratio, key frames, cropping and the on-screen display.
#pragma once

#include "proppage/PageBase.h"

namespace kv::proppage {

class EncoderPage : public PageBase {
  public:
    explicit EncoderPage(PageShared& shared);
    // Reads the page's items into its controls and starts its timers.
    void Open();

    void OnCommand(int id) override;
    void OnTimer(int id) override;
    void ApplyLanguage() override;

    static constexpr int kDialogId = 19008;
    static constexpr int kPostWidth = 19019;
    static constexpr int kPostHeight = 19021;
    static constexpr int kPostApply = 19167;

  private:
    void AddLabelled(int label, int edit, int button, ULONG item, bool enabled);
    void ShowPostResolution(ULONG value);
    void ChooseMode(int id);
    bool EditValue(int id, LONG& value);
};

}  // namespace kv::proppage
