// The driver page (dialog 19004): the driver's output options, colour range, debug printing and
// the RGB brightness and contrast track bars.
#pragma once

#include "proppage/PageBase.h"

namespace kv::proppage {

class DriverPage : public PageBase {
  public:
    explicit DriverPage(PageShared& shared);
    // Reads the page's items into its controls and starts its timers.
    void Open();

    void OnCommand(int id) override;
    void OnHScroll(int id, int position) override;
    void OnTimer(int id) override;
    void ApplyLanguage() override;

    static constexpr int kDialogId = 19004;
    static constexpr int kDefault = 19307;

  private:
    void ShowResolution(int widthId, int heightId, ULONG value);
    void WriteResolution(ULONG item, int widthId, int heightId, bool checkBoth);
    void MoveBar(size_t index, ULONG value);
};

}  // namespace kv::proppage
