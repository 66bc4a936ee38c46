// What every page shares: its dialog model, its timers (delivered by whoever runs the message
// loop), the road to the driver and the platform's beeps and debug lines.
#pragma once

#include <map>

#include "proppage/Captions.h"
#include "proppage/FileChoice.h"
#include "proppage/ItemPort.h"
#include "proppage/PageModel.h"

namespace kv::proppage {

// State shared by the container and its child pages, like a window-to-interface map keyed by
// the container: one driver road, one language, one sink for beeps and debug lines.
struct PageShared {
    ItemPort* items = nullptr;
    Language language = Language::English;
    PageSignals signals;
    // Answers the pages' file dialogs; without one every dialog is cancelled.
    FileChooser chooseFile;
};

class PageBase {
  public:
    PageBase(PageShared& shared, int dialogId) : m_shared(shared), m_dialog(dialogId) {}
    virtual ~PageBase() = default;
    PageBase(const PageBase&) = delete;
    PageBase& operator=(const PageBase&) = delete;

    Dialog& Model() { return m_dialog; }
    const Dialog& Model() const { return m_dialog; }
    // Timer id -> period in milliseconds of the timers running now.
    const std::map<int, ULONG>& Timers() const { return m_timers; }

    // WM_COMMAND with BN_CLICKED / CBN_SELCHANGE as the control sends it after the user's action.
    virtual void OnCommand(int id) = 0;
    // WM_HSCROLL from a track bar at `position`.
    virtual void OnHScroll(int /*id*/, int /*position*/) {}
    // WM_HSCROLL with its scroll code (kScroll... below); pages that tell the codes apart
    // override it, the others see every code as a move to `position`.
    virtual void OnScroll(int id, int /*code*/, int position) { OnHScroll(id, position); }
    // WM_MOUSEWHEEL with the id of the control that has the focus (0: none).
    virtual void OnMouseWheel(int /*focusedId*/, int /*delta*/) {}
    // WM_HOTKEY of a hot key the page registered.
    virtual void OnHotKey(int /*id*/) {}
    virtual void OnTimer(int id) = 0;
    // Re-labels the page in the shared language.
    virtual void ApplyLanguage() = 0;

  protected:
    ItemPort& Items() { return *m_shared.items; }
    PageShared& Shared() { return m_shared; }
    void SetTimer(int id, ULONG periodMs) { m_timers[id] = periodMs; }
    void KillTimer(int id) { m_timers.erase(id); }
    void Beep() { m_shared.signals.beeps.push_back({523, 100}); }
    ULONG Read(ULONG id, ULONG preset = 0) {
        ReadItem(Items(), id, preset);
        return preset;
    }
    void Write(ULONG id, ULONG value) { WriteItem(Items(), id, value); }

  private:
    PageShared& m_shared;
    Dialog m_dialog;
    std::map<int, ULONG> m_timers;
};

// Child pages: a 100 ms timer whose first tick applies the language and the tooltips, and a
// 1000 ms timer for the page's periodic work.
enum ChildTimer : int { kChildFirstTick = 0, kChildPeriodic = 1 };

// Track bar scroll codes, as the control sends them.
enum ScrollCode : int {
    kScrollLineUp = 0,
    kScrollLineDown = 1,
    kScrollPageUp = 2,
    kScrollPageDown = 3,
    kScrollThumbPosition = 4,
    kScrollThumbTrack = 5,
    kScrollTop = 6,
    kScrollBottom = 7,
    kScrollEndTrack = 8,
};

}  // namespace kv::proppage
