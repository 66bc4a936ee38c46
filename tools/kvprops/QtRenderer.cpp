/*
 * Mirrors platform windows as Qt widgets. A dialog window becomes a plain QWidget under its parent
 * window's widget, or under the host when the parent is unknown. Each non-dialog child becomes a
 * Qt control of its kind. m_widgets maps windows to widgets without owning them; Qt's parent chain
 * owns them. m_kinds holds the kind of each control. WindowCreated, WindowChanged and
 * WindowDestroyed keep both maps in step, and Sync copies a window's state into its widget with
 * signals blocked. User input goes through Act, which commits pending edit text, forwards the
 * input to the platform, re-syncs, and runs the after-action hook. Message boxes and file dialogs
 * use Qt dialogs, or fixed answers when not interactive.
 */
#include "tools/kvprops/QtRenderer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <utility>
#include <vector>

#include "platform/ui/WindowModel.h"

namespace kvprops {

namespace {

QString ToQt(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// Static text shows "&&" as "&" and takes a single "&" as the mnemonic mark, which it does not draw.
QString StaticText(const std::u16string& text) {
    QString out;
    const QString in = ToQt(text);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'&') {
            if (i + 1 < in.size() && in[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += in[i];
    }
    return out;
}

QRect ToQt(const RECT& rect) {
    // RECT right and bottom are exclusive. For example, {10, 20, 110, 45} becomes QRect(10, 20,
    // 100, 25).
    return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// "Description|pattern;pattern|..." as Qt's "Description (pattern pattern);;...".
QString QtFilter(const std::u16string& filter) {
    // Entries go in description/pattern pairs. For example, "Images|*.png;*.bmp|All|*.*" becomes
    // "Images (*.png *.bmp);;All (*.*)". A trailing description with no pattern part is ignored.
    const QStringList parts = ToQt(filter).split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        out << parts[i].trimmed() + " (" + patterns.join(u' ') + ")";
    }
    return out.join(";;");
}

}  // namespace

QtRenderer::QtRenderer(QWidget* host, bool interactive) : m_host(host), m_interactive(interactive) {}

QtRenderer::~QtRenderer() {
    // Widgets of windows still alive go with their host; nothing here outlives it.
    m_widgets.clear();
}

QWidget* QtRenderer::WidgetOf(HWND hwnd) const {
    const auto it = m_widgets.find(hwnd);
    return it == m_widgets.end() ? nullptr : it->second;
}

void QtRenderer::WindowCreated(HWND hwnd) {
    kv::ui::WindowState state;
    // A window that cannot be described, or that already has a widget, is left alone, so a
    // repeated notice builds nothing twice.
    if (!kv::ui::DescribeWindow(hwnd, state) || m_widgets.contains(hwnd)) {
        return;
    }
    QWidget* parent = WidgetOf(GetParent(hwnd));
    auto* dialog = new QWidget(parent ? parent : m_host);
    dialog->setObjectName(QStringLiteral("dialog%1").arg(state.id));
    m_widgets[hwnd] = dialog;
    for (HWND child : state.children) {
        kv::ui::WindowState control;
        // Only non-dialog children become controls here. Each one is synced as it is made, before
        // the dialog itself.
        if (kv::ui::DescribeWindow(child, control) && !control.isDialog) {
            m_widgets[child] = MakeControl(child, control.kind, dialog);
            m_kinds[child] = control.kind;
            Sync(child);
        }
    }
    // Group frames go behind the controls they surround.
    for (HWND child : state.children) {
        // This runs as a second pass, after every sibling exists, so that lower() places the frame
        // beneath all of them, including those created after it.
        if (m_kinds.contains(child) && m_kinds[child] == ControlKind::GroupBox) {
            m_widgets[child]->lower();
        }
    }
    Sync(hwnd);
}

QWidget* QtRenderer::MakeControl(HWND hwnd, ControlKind kind, QWidget* parent) {
    QWidget* widget = nullptr;
    switch (kind) {
        case ControlKind::Static:
            widget = new QLabel(parent);
            break;
        case ControlKind::Button: {
            auto* button = new QPushButton(parent);
            QObject::connect(button, &QPushButton::clicked, button,
                             [this, hwnd] { Act(hwnd, [hwnd] { kv::ui::UserClick(hwnd); }); });
            widget = button;
            break;
        }
        case ControlKind::TabButton: {
            auto* button = new QPushButton(parent);
            // Clicking toggles the checkable button locally. The Sync after the click resets it to
            // the window's checked state.
            button->setCheckable(true);
            QObject::connect(button, &QPushButton::clicked, button,
                             [this, hwnd] { Act(hwnd, [hwnd] { kv::ui::UserClick(hwnd); }); });
            widget = button;
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(parent);
            QObject::connect(box, &QCheckBox::clicked, box,
                             [this, hwnd] { Act(hwnd, [hwnd] { kv::ui::UserClick(hwnd); }); });
            widget = box;
            break;
        }
        case ControlKind::RadioButton: {
            auto* radio = new QRadioButton(parent);
            // The page's group decides which option is checked, not Qt's sibling rule.
            radio->setAutoExclusive(false);
            QObject::connect(radio, &QRadioButton::clicked, radio,
                             [this, hwnd] { Act(hwnd, [hwnd] { kv::ui::UserClick(hwnd); }); });
            widget = radio;
            break;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            // activated is emitted only for the user's choice, not for setCurrentIndex in Sync.
            QObject::connect(combo, &QComboBox::activated, combo, [this, hwnd](int index) {
                Act(hwnd, [hwnd, index] { kv::ui::UserSelect(hwnd, index); });
            });
            widget = combo;
            break;
        }
        case ControlKind::Slider: {
            auto* slider = new QSlider(Qt::Horizontal, parent);
            // valueChanged also fires for programmatic changes. Sync blocks signals while it sets
            // the value, so only user moves reach the page, one Act per step.
            QObject::connect(slider, &QSlider::valueChanged, slider, [this, hwnd](int position) {
                Act(hwnd, [hwnd, position] { kv::ui::UserSlide(hwnd, position); });
            });
            widget = slider;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(parent);
            QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, hwnd] {
                // The widget is looked up again at signal time. If the window is gone by then,
                // nothing is sent.
                auto* line = static_cast<QLineEdit*>(WidgetOf(hwnd));
                if (!line) {
                    return;
                }
                const std::u16string text = line->text().toStdU16String();
                Act(hwnd, [hwnd, text] { kv::ui::UserType(hwnd, text); });
            });
            widget = edit;
            break;
        }
        case ControlKind::GroupBox:
            widget = new QGroupBox(parent);
            break;
    }
    return widget;
}

void QtRenderer::WindowChanged(HWND hwnd) {
    if (m_widgets.contains(hwnd)) {
        Sync(hwnd);
    }
}

void QtRenderer::WindowDestroyed(HWND hwnd) {
    const auto it = m_widgets.find(hwnd);
    if (it == m_widgets.end()) {
        return;
    }
    QWidget* widget = it->second;
    // The entries go before deleteLater, so WidgetOf returns null at once while the widget lingers
    // until Qt's loop frees it.
    m_widgets.erase(it);
    m_kinds.erase(hwnd);
    // A window may go while one of its widgets' signals is being handled: hide it now, free it once
    // Qt is back in its event loop.
    widget->hide();
    widget->deleteLater();
}

void QtRenderer::Sync(HWND hwnd) {
    kv::ui::WindowState state;
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || !kv::ui::DescribeWindow(hwnd, state)) {
        return;
    }
    // Blocking the widget's signals keeps setValue, setChecked and setText from feeding back into
    // Act as if the user had acted.
    const QSignalBlocker blocker(widget);
    QRect rect = ToQt(state.rect);
    if (state.isDialog && !GetParent(hwnd)) {
        rect.moveTo(0, 0);  // a top-level page fills its host from the corner
    }
    widget->setGeometry(rect);
    widget->setEnabled(state.enabled);
    widget->setToolTip(StaticText(state.tooltip));
    if (!state.isDialog) {
        switch (state.kind) {
            case ControlKind::Static: {
                auto* label = static_cast<QLabel*>(widget);
                label->setText(StaticText(state.caption));
                label->setAlignment((state.style & SS_CENTER) != 0 ? Qt::AlignCenter
                                                                   : Qt::AlignLeft | Qt::AlignVCenter);
                break;
            }
            case ControlKind::Button:
            case ControlKind::TabButton:
            case ControlKind::CheckBox:
            case ControlKind::RadioButton: {
                auto* button = static_cast<QAbstractButton*>(widget);
                button->setText(ToQt(state.caption));
                // A plain push button carries no checked state.
                if (state.kind != ControlKind::Button) {
                    button->setChecked(state.checked == BST_CHECKED);
                }
                break;
            }
            case ControlKind::ComboBox: {
                auto* combo = static_cast<QComboBox*>(widget);
                QStringList items;
                for (const auto& item : state.items) {
                    items << ToQt(item);
                }
                QStringList shown;
                for (int i = 0; i < combo->count(); ++i) {
                    shown << combo->itemText(i);
                }
                // The list is rebuilt only when its items differ from what is shown.
                if (shown != items) {
                    combo->clear();
                    combo->addItems(items);
                }
                combo->setCurrentIndex(state.selection);
                break;
            }
            case ControlKind::Slider: {
                auto* slider = static_cast<QSlider*>(widget);
                // The range is set before the value, so the position is not clamped to the old
                // range. For example, with an old range of 0 to 10 and a new one of 0 to 100,
                // setting 50 first would stick at 10.
                slider->setRange(state.rangeMin, state.rangeMax);
                slider->setValue(state.position);
                break;
            }
            case ControlKind::Edit: {
                auto* edit = static_cast<QLineEdit*>(widget);
                // setText clears the selection and the undo history and moves the cursor, so it
                // runs only when the window's text differs.
                if (edit->text() != ToQt(state.caption)) {
                    edit->setText(ToQt(state.caption));
                }
                edit->setReadOnly((state.style & ES_READONLY) != 0);
                break;
            }
            case ControlKind::GroupBox:
                static_cast<QGroupBox*>(widget)->setTitle(ToQt(state.caption));
                break;
        }
    }
    widget->setVisible(state.visible);
}

void QtRenderer::CommitEdits() {
    // Collected first: the page may create or destroy windows while it takes an edit.
    std::vector<std::pair<HWND, std::u16string>> typed;
    // Only edits whose widget text differs from the window's caption have text still to deliver.
    for (const auto& [hwnd, kind] : m_kinds) {
        auto* edit = kind == ControlKind::Edit ? static_cast<QLineEdit*>(WidgetOf(hwnd)) : nullptr;
        kv::ui::WindowState state;
        if (edit && kv::ui::DescribeWindow(hwnd, state) && edit->text() != ToQt(state.caption)) {
            typed.emplace_back(hwnd, edit->text().toStdU16String());
        }
    }
    for (const auto& [hwnd, text] : typed) {
        // An earlier UserType in this loop may have destroyed this window, so each step checks
        // that it still exists.
        if (IsWindow(hwnd)) {
            kv::ui::UserType(hwnd, text);
        }
        if (IsWindow(hwnd)) {
            Sync(hwnd);
        }
    }
}

void QtRenderer::Act(HWND hwnd, const std::function<void()>& action) {
    // What was typed into other edits reaches the page before a click, as focus leaving them does.
    if (const auto kind = m_kinds.find(hwnd); kind != m_kinds.end() && kind->second != ControlKind::Edit) {
        CommitEdits();
    }
    if (IsWindow(hwnd)) {
        action();
    }
    // The page may have refused the change (a check it clears again, a number it does not take):
    // the widget shows what the window holds.
    if (IsWindow(hwnd)) {
        Sync(hwnd);
    }
    // FrameWindow sets this hook to its Pump, so messages the action posted run right away.
    if (m_afterAction) {
        m_afterAction();
    }
}

int QtRenderer::ShowMessageBox(HWND owner, const kv::ui::UserPrompt& prompt) {
    // The low four bits of the type select the buttons and the next four the icon. Without
    // interaction, a Yes/No prompt answers IDYES and every other prompt IDOK.
    const UINT buttons = prompt.type & 0xF;
    if (!m_interactive) {
        return buttons == MB_YESNO ? IDYES : IDOK;
    }
    QMessageBox box(WidgetOf(owner) ? WidgetOf(owner) : m_host);
    box.setWindowTitle(ToQt(prompt.caption));
    box.setText(ToQt(prompt.text));
    switch (prompt.type & 0xF0) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    if (buttons == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else if (buttons == MB_OKCANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Any result other than Yes, No or Cancel is reported as IDOK.
    switch (box.exec()) {
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            return IDOK;
    }
}

void QtRenderer::Beep(UINT /*type*/) {
    QApplication::beep();
}

std::optional<std::u16string> QtRenderer::ShowFileDialog(HWND owner, const kv::ui::UserPrompt& prompt) {
    // A non-interactive renderer answers as if the dialog were cancelled.
    if (!m_interactive) {
        return std::nullopt;
    }
    QWidget* parent = WidgetOf(owner) ? WidgetOf(owner) : m_host;
    // The page's initial folder may be one of another system ("D:\"); Qt falls back to the
    // current folder when it does not exist.
    QString start = ToQt(prompt.initialDir);
    if (!prompt.text.empty()) {
        // For example, initialDir "/tmp" and text "cam.bin" start at "/tmp/cam.bin", and with no
        // initialDir the start is "cam.bin" alone.
        start = start.isEmpty() ? ToQt(prompt.text) : start + "/" + ToQt(prompt.text);
    }
    const QString path =
        prompt.kind == kv::ui::UserPrompt::Kind::SaveFile
            ? QFileDialog::getSaveFileName(parent, ToQt(prompt.caption), start, QtFilter(prompt.filter))
            : QFileDialog::getOpenFileName(parent, ToQt(prompt.caption), start, QtFilter(prompt.filter));
    // Qt returns an empty path when the dialog is cancelled.
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path.toStdU16String();
}

}  // namespace kvprops
