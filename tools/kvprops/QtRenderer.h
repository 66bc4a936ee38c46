// Draws the windows of the platform's window layer with Qt widgets: one widget per window (a plain
// widget for a dialog, the matching Qt control for each control kind), kept in step with the
// layer's state as it changes. What the user does to a widget goes back to the layer as the
// messages that action sends (UserClick, UserSelect, UserSlide, UserType), so the page code sees
// exactly what it sees headless. Message boxes, beeps and file dialogs are shown with Qt.
#pragma once

#include <functional>
#include <unordered_map>

#include "platform/ui/Renderer.h"

class QWidget;

namespace kvprops {

class QtRenderer final : public kv::ui::Renderer {
  public:
    // Top-level dialogs are drawn inside `host`. `interactive` false answers every message box with
    // its default button and cancels every file dialog (nobody is there to answer).
    QtRenderer(QWidget* host, bool interactive);
    ~QtRenderer() override;
    QtRenderer(const QtRenderer&) = delete;
    QtRenderer& operator=(const QtRenderer&) = delete;

    // Called after each user action has been delivered, so that the caller runs what it queued.
    void SetAfterAction(std::function<void()> afterAction) { m_afterAction = std::move(afterAction); }
    // The widget drawing `hwnd`, or null.
    QWidget* WidgetOf(HWND hwnd) const;

    void WindowCreated(HWND hwnd) override;
    void WindowChanged(HWND hwnd) override;
    void WindowDestroyed(HWND hwnd) override;
    int ShowMessageBox(HWND owner, const kv::ui::UserPrompt& prompt) override;
    void Beep(UINT type) override;
    std::optional<std::u16string> ShowFileDialog(HWND owner, const kv::ui::UserPrompt& prompt) override;

  private:
    QWidget* MakeControl(HWND hwnd, ControlKind kind, QWidget* parent);
    void Sync(HWND hwnd);
    // Runs a user's action on `hwnd`: edits typed elsewhere reach the page first, the widget shows
    // the layer's state afterwards.
    void Act(HWND hwnd, const std::function<void()>& action);
    void CommitEdits();

    QWidget* m_host;
    bool m_interactive;
    std::function<void()> m_afterAction;
    std::unordered_map<HWND, QWidget*> m_widgets;
    std::unordered_map<HWND, ControlKind> m_kinds;  // controls only
};

}  // namespace kvprops
