// The property frame window: the device the page is open on, the page on a tab titled with the
// page's own title (its windows drawn by the Qt renderer), and OK / Cancel / Apply. The page's
// timers and posted messages run on the platform clock from Qt's event loop.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>

#include "platform/com/PropertyFrame.h"
#include "tools/kvprops/QtRenderer.h"

class QPushButton;
class QTabWidget;

namespace kvprops {

class FrameWindow {
  public:
    // `devices`: the devices to list, `current` the one the page is opened on.
    FrameWindow(const QStringList& devices, const QString& current, bool interactive);
    ~FrameWindow();
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // Creates the page of `clsid` through the class store on `object` and shows it in the frame.
    HRESULT Open(REFCLSID clsid, IUnknown* object);
    QDialog& Window() { return *m_window; }
    QtRenderer& Renderer() { return *m_renderer; }
    kv::com::PropertyFrame& Frame() { return m_frame; }
    // The widget the page's dialog is drawn in (its origin is the page's).
    QWidget& PageArea() { return *m_pageArea; }

    // Runs the page's messages for `ms` of the platform clock (its first timer ticks), then draws
    // the whole window into a PNG file; false when the file could not be written.
    bool Screenshot(ULONG ms, const QString& path);
    // Closes the page (OK and Cancel do, and so does closing the window).
    void Close();

  private:
    void Pump();
    void ShowDirty();

    std::unique_ptr<QDialog> m_window;
    QWidget* m_pageArea = nullptr;
    QTabWidget* m_tabs = nullptr;
    QPushButton* m_apply = nullptr;
    std::unique_ptr<QtRenderer> m_renderer;
    kv::com::PropertyFrame m_frame;
    QTimer m_pump;
};

}  // namespace kvprops
