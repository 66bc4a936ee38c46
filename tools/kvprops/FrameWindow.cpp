/*
 * Wraps a PropertyFrame in a Qt dialog: a disabled device list, one tab holding the page area, and
 * OK, Cancel and Apply. The QtRenderer draws the page's windows into that area and is installed as
 * the global renderer for this object's lifetime. Pump dispatches pending platform messages, then
 * re-arms a single-shot timer for the next platform timer, waiting at most 100 ms. It runs after
 * every user action, on Open and whenever the timer fires. Apply follows the frame's dirty status,
 * and Close stops the pump before closing the frame.
 */
#include "tools/kvprops/FrameWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/kernel/Clock.h"
#include "platform/ui/MessageLoop.h"

namespace kvprops {

namespace {

// The longest the pump sleeps, so that a message posted from outside a page's own handling is not
// left waiting for the next timer.
constexpr int kMaxPumpMs = 100;

}  // namespace

FrameWindow::FrameWindow(const QStringList& devices, const QString& current, bool interactive)
    : m_window(std::make_unique<QDialog>()) {
    m_window->setWindowTitle(QStringLiteral("kvprops - %1").arg(current));
    auto* layout = new QVBoxLayout(m_window.get());

    auto* deviceRow = new QHBoxLayout;
    auto* deviceLabel = new QLabel(QStringLiteral("Device:"));
    auto* deviceList = new QComboBox;
    deviceList->addItems(devices);
    // indexOf gives -1 when `current` is not listed, and std::max then selects the first entry.
    deviceList->setCurrentIndex(std::max<qsizetype>(0, devices.indexOf(current)));
    // One page per run: another device is opened by starting kvprops with it.
    deviceList->setEnabled(false);
    deviceRow->addWidget(deviceLabel);
    deviceRow->addWidget(deviceList, 1);
    layout->addLayout(deviceRow);

    m_tabs = new QTabWidget;
    m_pageArea = new QWidget;
    m_tabs->addTab(m_pageArea, QString());
    layout->addWidget(m_tabs, 1);

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    m_apply->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, m_window.get(), [this] {
        // The dialog is accepted only when the frame's Ok succeeds. On failure the window stays
        // open on the page.
        if (SUCCEEDED(m_frame.Ok())) {
            m_window->accept();
        }
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, m_window.get(), [this] { m_window->reject(); });
    QObject::connect(m_apply, &QPushButton::clicked, m_window.get(), [this] { m_frame.Apply(); });
    // finished is emitted for accept, reject and closing the window, so every way out closes the
    // page.
    QObject::connect(m_window.get(), &QDialog::finished, m_window.get(), [this](int) { Close(); });

    m_renderer = std::make_unique<QtRenderer>(m_pageArea, interactive);
    m_renderer->SetAfterAction([this] { Pump(); });
    // The destructor resets this to null, so the global renderer never points at a destroyed
    // QtRenderer.
    kv::ui::SetRenderer(m_renderer.get());
    m_frame.SetStatusChanged([this] { ShowDirty(); });
    // Single-shot means each Pump arms exactly one next run, and a new start replaces the pending
    // one.
    m_pump.setSingleShot(true);
    QObject::connect(&m_pump, &QTimer::timeout, m_window.get(), [this] { Pump(); });
}

FrameWindow::~FrameWindow() {
    Close();
    kv::ui::SetRenderer(nullptr);
}

HRESULT FrameWindow::Open(REFCLSID clsid, IUnknown* object) {
    const HRESULT hr = m_frame.Open(clsid, object);
    if (FAILED(hr)) {
        return hr;
    }
    const SIZE size = m_frame.PageSize();
    // The page area takes the page's fixed size, which sets the tab's and dialog's minimum size.
    m_pageArea->setFixedSize(size.cx, size.cy);
    m_tabs->setTabText(0, QString::fromStdU16String(m_frame.Title()));
    ShowDirty();
    Pump();
    return S_OK;
}

void FrameWindow::Pump() {
    kv::ui::DispatchPending();
    // Once the page is closed the timer is not re-armed, which ends the pump.
    if (!m_frame.IsOpen()) {
        return;
    }
    int delay = kMaxPumpMs;
    if (const auto next = kv::ui::NextTimerDue()) {
        // An overdue timer clamps to 0, so the pump fires on the next turn of Qt's loop. A wait
        // converting to 30 ms real time gives 30, and one of 500 ms is capped at 100.
        const LONGLONG wait = std::max<LONGLONG>(0, *next - kv::clock::Now100ns());
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(kv::clock::ToReal(wait));
        delay = static_cast<int>(std::min<long long>(real.count(), kMaxPumpMs));
    }
    m_pump.start(delay);
}

void FrameWindow::ShowDirty() {
    m_apply->setEnabled(m_frame.Dirty());
}

bool FrameWindow::Screenshot(ULONG ms, const QString& path) {
    m_window->show();
    kv::ui::RunMessagesFor(ms);
    // processEvents lets Qt apply the geometry and text changes made during the message run before
    // grab draws the window.
    QApplication::processEvents();
    return m_window->grab().save(path, "PNG");
}

void FrameWindow::Close() {
    // The pump is stopped first so that no queued Pump runs against a closed frame.
    m_pump.stop();
    m_frame.Close();
}

}  // namespace kvprops
