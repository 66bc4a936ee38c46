/*
 * Bridges a property frame's dialog to the ContainerPage model and its child page models.
 * OnConnect obtains ICustomProperty and wraps it in CustomPropertyItems. WM_INITDIALOG then builds
 * the model over those items. Every user action, timer and lifecycle call runs through Step. Step
 * copies window state into the models, runs one model call, then creates any missing child
 * dialogs, pushes model state back to the windows, plays queued beeps and notices and reconciles
 * window timers. Child dialogs reach the same dispatcher through ChildProc, which finds the owning
 * page by comparing window handles.
 */
#include "proppage/CustomPropertyPage.h"

#include <new>

#include "platform/com/ClassFactory.h"
#include "platform/files/UserPaths.h"
#include "platform/ui/Dialogs.h"
#include "proppage/PageLayout.h"
#include "proppage/RegisterTool.h"

namespace {

using PageKind = kv::proppage::ControlKind;
using kv::proppage::PageBase;

// Window timer ids: the page's index in the container's list times this, plus the page's own id.
constexpr UINT_PTR kTimersPerPage = 16;

// The wheel message; its delta is the signed high word of wParam.
constexpr UINT kWmMouseWheel = 0x020A;

std::u16string WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    // One extra element leaves room for the terminator GetWindowTextW writes. The resize below
    // trims the string to the characters actually copied.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
    // A negative return is treated as empty text rather than used as a size.
    text.resize(static_cast<size_t>(copied < 0 ? 0 : copied));
    return text;
}

}  // namespace

CUnknown* CCustomPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    // Allocation failure returns null with E_OUTOFMEMORY instead of throwing into the COM caller.
    auto* page = new (std::nothrow) CCustomPropertyPage(outer);
    *hr = page == nullptr ? E_OUTOFMEMORY : S_OK;
    return page;
}

CCustomPropertyPage::CCustomPropertyPage(IUnknown* outer)
    : CBasePropertyPage(u"CCustomPropertyPage", outer, kv::proppage::ContainerPage::kDialogId, 1) {}

CCustomPropertyPage::~CCustomPropertyPage() {
    // Releases the interfaces even when the frame never called OnDisconnect.
    OnDisconnect();
}

HRESULT CCustomPropertyPage::OnConnect(IUnknown* object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    ICustomProperty* property = nullptr;
    // The query runs before the old connection is dropped, so a failed query leaves any existing
    // connection in place.
    const HRESULT hr = object->QueryInterface(IID_ICustomProperty, reinterpret_cast<void**>(&property));
    if (FAILED(hr)) {
        return hr;
    }
    // Drops any previous model, items and references before the new ones are stored.
    OnDisconnect();
    // The reference returned by QueryInterface is owned here and released in OnDisconnect.
    // CustomPropertyItems takes a second, separate reference.
    m_pCustomProperty = property;
    m_items = std::make_unique<kv::proppage::CustomPropertyItems>(property);
    return S_OK;
}

HRESULT CCustomPropertyPage::OnDisconnect() {
    // The model holds a reference to *m_items (see WM_INITDIALOG), so it must be destroyed before
    // the items.
    m_model.reset();
    m_items.reset();
    if (m_pCustomProperty) {
        m_pCustomProperty->Release();
        m_pCustomProperty = nullptr;
    }
    if (m_pHardwareReceiverKsPropertySet) {
        m_pHardwareReceiverKsPropertySet->Release();
        m_pHardwareReceiverKsPropertySet = nullptr;
    }
    return S_OK;
}

HRESULT CCustomPropertyPage::OnActivate() {
    if (!m_model) {
        // The model only exists between WM_INITDIALOG and WM_DESTROY, so activation before the
        // dialog exists fails.
        return E_UNEXPECTED;
    }
    Step([&] { m_model->Activate(); });
    return S_OK;
}

HRESULT CCustomPropertyPage::OnDeactivate() {
    if (m_model) {
        Step([&] { m_model->Deactivate(); });
    }
    return S_OK;
}

HRESULT CCustomPropertyPage::OnApplyChanges() {
    // Every change went to the driver when the user made it; Apply only ends the start-up tick.
    if (m_model) {
        Step([&] { m_model->ApplyChanges(); });
    }
    return S_OK;
}

// Index 0 is the container dialog itself. Indexes 1 to 4 follow the order of the model's page
// list. Handles stay null until CreateChildWindows runs, and null windows are skipped by callers.
HWND CCustomPropertyPage::WindowOf(size_t pageIndex) const {
    switch (pageIndex) {
        case 0:
            return m_hwnd;
        case 1:
            return m_hwndDevice;
        case 2:
            return m_hwndReceiver;
        case 3:
            return m_hwndDriver;
        case 4:
            return m_hwndEncoder;
        default:
            return nullptr;
    }
}

template <typename StepFn>
void CCustomPropertyPage::Step(StepFn&& step) {
    // Controls the user changed since the last step are copied into their models first, so the
    // step sees the current checks, texts, selections and slider positions.
    auto pages = m_model->Pages();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (HWND hwnd = WindowOf(i)) {
            PullUserState(*pages[i], hwnd);
        }
    }
    step();
    // The step, or a message it causes, may have destroyed the model (WM_DESTROY resets it), so
    // nothing after this may touch it.
    if (!m_model) {
        return;
    }
    // The child dialogs appear on the first step after the model reports a driver. The page list
    // is re-read because a step can change it.
    CreateChildWindows();
    pages = m_model->Pages();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (HWND hwnd = WindowOf(i)) {
            PushState(*pages[i], hwnd);
        }
    }
    const auto& beeps = m_model->Signals().beeps;
    // The model's signal lists only grow during its lifetime. The counters mark how many entries
    // were already handled, so each beep and notice is played exactly once.
    for (; m_beepsPlayed < beeps.size(); ++m_beepsPlayed) {
        MessageBeep(0);
    }
    const auto& notices = m_model->Signals().notices;
    while (m_noticesShown < notices.size()) {
        // The notice is copied and the counter advanced before MessageBoxW. Its modal loop can
        // dispatch messages that re-enter Step or destroy the model.
        const auto notice = notices[m_noticesShown++];
        const std::u16string text = kv::proppage::Utf16(notice.text);
        const std::u16string caption = kv::proppage::Utf16(notice.caption);
        MessageBoxW(m_hwnd, text.c_str(), caption.c_str(), notice.type);
        // When the modal loop destroyed the model, `notices` refers to freed storage, so the loop
        // must stop here.
        if (!m_model) {
            return;
        }
    }
    SyncTimers();
}

void CCustomPropertyPage::PullUserState(PageBase& page, HWND hwnd) {
    for (auto& control : page.Model().Controls()) {
        HWND item = GetDlgItem(hwnd, control.id);
        if (item == nullptr) {
            continue;
        }
        // Only kinds the user can change are read back. Statics, buttons and group boxes keep
        // their model state.
        switch (control.kind) {
            case PageKind::CheckBox:
            case PageKind::RadioButton:
            case PageKind::TabButton:
                control.value = IsDlgButtonChecked(hwnd, control.id) == BST_CHECKED ? 1 : 0;
                break;
            case PageKind::Edit:
                control.caption = kv::proppage::Utf8(WindowText(item));
                break;
            case PageKind::ComboBox:
                // CB_GETCURSEL gives -1 when nothing is selected, so model values of combo boxes
                // can be negative.
                control.value = static_cast<int>(SendMessageW(item, CB_GETCURSEL, 0, 0));
                break;
            case PageKind::Slider:
                control.value = static_cast<int>(SendMessageW(item, TBM_GETPOS, 0, 0));
                break;
            default:
                break;
        }
    }
}

void CCustomPropertyPage::PushState(PageBase& page, HWND hwnd) {
    // Hiding a page window is how the model switches tabs. Each child page is shown or hidden from
    // its Visible flag on every push.
    ShowWindow(hwnd, page.Model().Visible() ? SW_SHOW : SW_HIDE);
    for (const auto& control : page.Model().Controls()) {
        HWND item = GetDlgItem(hwnd, control.id);
        if (item == nullptr) {
            continue;
        }
        const std::u16string caption = kv::proppage::Utf16(control.caption);
        // Text is only written when it differs, so controls whose caption did not change are left
        // untouched.
        if (WindowText(item) != caption) {
            SetWindowTextW(item, caption.c_str());
        }
        switch (control.kind) {
            case PageKind::CheckBox:
            case PageKind::RadioButton:
            case PageKind::TabButton:
                CheckDlgButton(hwnd, control.id, control.value ? BST_CHECKED : BST_UNCHECKED);
                break;
            case PageKind::ComboBox:
                // The list is rebuilt only when the entry count differs. A list with the same
                // count but different entries keeps its old strings.
                if (SendMessageW(item, CB_GETCOUNT, 0, 0) != static_cast<LRESULT>(control.items.size())) {
                    SendMessageW(item, CB_RESETCONTENT, 0, 0);
                    for (const auto& entry : control.items) {
                        const std::u16string text = kv::proppage::Utf16(entry);
                        SendMessageW(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
                    }
                }
                // A value of -1 (no selection) passes through as the wrapped WPARAM, which clears
                // the selection.
                SendMessageW(item, CB_SETCURSEL, static_cast<WPARAM>(control.value), 0);
                break;
            case PageKind::Slider:
                SendMessageW(item, TBM_SETRANGEMIN, 0, control.rangeMin);
                SendMessageW(item, TBM_SETRANGEMAX, 0, control.rangeMax);
                // Range first, then position, so the position is placed within the new range.
                // wParam 1 asks the trackbar to redraw.
                SendMessageW(item, TBM_SETPOS, 1, control.value);
                break;
            default:
                break;
        }
        EnableWindow(item, control.enabled ? TRUE : FALSE);
        ShowWindow(item, control.visible ? SW_SHOW : SW_HIDE);
        const std::u16string tooltip = kv::proppage::Utf16(control.tooltip);
        SetToolTipText(item, tooltip.c_str());
    }
}

void CCustomPropertyPage::CreateChildWindows() {
    // m_hwndDriver marks that the four children exist, so they are created at most once per
    // dialog. Nothing is created until the model has a driver.
    if (m_hwndDriver != nullptr || m_model->Driver() == nullptr) {
        return;
    }
    m_hwndDevice = CreateDialogParamW(ServerInstance(), kv::proppage::DevicePage::kDialogId, m_hwnd,
                                      ChildProc, reinterpret_cast<LPARAM>(this));
    m_hwndReceiver = CreateDialogParamW(ServerInstance(), kv::proppage::ReceiverPage::kDialogId, m_hwnd,
                                        ChildProc, reinterpret_cast<LPARAM>(this));
    m_hwndDriver = CreateDialogParamW(ServerInstance(), kv::proppage::DriverPage::kDialogId, m_hwnd,
                                      ChildProc, reinterpret_cast<LPARAM>(this));
    m_hwndEncoder = CreateDialogParamW(ServerInstance(), kv::proppage::EncoderPage::kDialogId, m_hwnd,
                                       ChildProc, reinterpret_cast<LPARAM>(this));
    // Below the tab row, the container's full width and its height less the status panel.
    RECT client{};
    RECT tab{};
    GetClientRect(m_hwnd, &client);
    GetWindowRect(GetDlgItem(m_hwnd, kv::proppage::ContainerPage::kTabEncoder), &tab);
    for (HWND child : {m_hwndDevice, m_hwndReceiver, m_hwndDriver, m_hwndEncoder}) {
        // Example: a client area 600 pixels high gives each child a height of 400, leaving 200 for
        // the status panel.
        SetWindowPos(child, nullptr, 3, tab.bottom + 5, client.right, client.bottom - 200, SWP_NOZORDER);
    }
    // The register tool's edits hold eight hexadecimal digits.
    using kv::proppage::RegisterTool;
    for (int id : {RegisterTool::kIndex, RegisterTool::kValue, RegisterTool::kSlave, RegisterTool::kSub,
                   RegisterTool::kData}) {
        // The register tool's edits live on the device dialog, which now exists, so the limit can
        // only be set here.
        SendDlgItemMessageW(m_hwndDevice, id, EM_LIMITTEXT, RegisterTool::kMaxDigits, 0);
    }
}

std::optional<std::string> CCustomPropertyPage::ChooseFile(const kv::proppage::FileRequest& request) {
    // "description\0pattern\0\0", the initial folder where the page's drive path lands.
    std::u16string filter = kv::proppage::Utf16(request.filterName);
    // The filter is a description, a NUL, a pattern and two NULs. The final pair is what ends the
    // list for the common dialog.
    filter.push_back(u'\0');
    filter += kv::proppage::Utf16(request.pattern);
    filter.push_back(u'\0');
    filter.push_back(u'\0');
    const std::u16string title = kv::proppage::Utf16(request.title);
    const std::u16string folder = kv::files::Widen(kv::files::NativePath(request.initialDir));
    const std::u16string extension = kv::proppage::Utf16(request.defaultExt);
    std::u16string file = kv::proppage::Utf16(request.initialFile);
    // The buffer carries the initial name in and receives the chosen path. It is padded to 1024
    // characters, and nMaxFile tells the dialog that size.
    file.resize(1024, u'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_hwnd;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    if (request.save) {
        // Saving only requires the folder to exist. Opening also requires the file itself.
        dialog.Flags = request.mustExist ? OFN_PATHMUSTEXIST : 0;
        if (!GetSaveFileNameW(&dialog)) {
            // Cancelling or a dialog failure gives nullopt, which the model sees as no file
            // chosen.
            return std::nullopt;
        }
    } else {
        dialog.Flags = request.mustExist ? (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST) : 0;
        if (!GetOpenFileNameW(&dialog)) {
            return std::nullopt;
        }
    }
    // The chosen path ends at its first NUL, so the padding is cut before conversion.
    file.resize(std::char_traits<char16_t>::length(file.c_str()));
    return kv::proppage::Utf8(file);
}

void CCustomPropertyPage::SyncTimers() {
    std::set<UINT_PTR> wanted;
    const auto pages = m_model->Pages();
    for (size_t i = 0; i < pages.size(); ++i) {
        for (const auto& [id, period] : pages[i]->Timers()) {
            // Example: page 1's timer 2 becomes window timer 18. Dispatch recovers page 18 / 16 =
            // 1 and id 18 % 16 = 2, so page timer ids must stay below kTimersPerPage.
            const UINT_PTR timer = i * kTimersPerPage + static_cast<UINT_PTR>(id);
            wanted.insert(timer);
            // Timers already running are left alone, so a new period for an existing id is not
            // applied.
            if (!m_windowTimers.contains(timer)) {
                SetTimer(m_hwnd, timer, period, nullptr);
            }
        }
    }
    // Timers that no page still asks for are stopped, and the set of running timers is replaced by
    // the wanted set.
    for (UINT_PTR timer : m_windowTimers) {
        if (!wanted.contains(timer)) {
            KillTimer(m_hwnd, timer);
        }
    }
    m_windowTimers = std::move(wanted);
}

INT_PTR CCustomPropertyPage::Dispatch(size_t pageIndex, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_model) {
        return 0;
    }
    const auto pages = m_model->Pages();
    // Every timer is set on the container window, so WM_TIMER arrives with page index 0. The page
    // is chosen from the timer id instead.
    if (message == WM_TIMER) {
        const size_t index = wParam / kTimersPerPage;
        if (index < pages.size()) {
            Step([&] { pages[index]->OnTimer(static_cast<int>(wParam % kTimersPerPage)); });
        }
        return 1;
    }
    if (pageIndex >= pages.size()) {
        return 0;
    }
    PageBase* page = pages[pageIndex];
    if (message == WM_COMMAND) {
        const WORD code = HIWORD(wParam);
        // Only clicks and list selection changes reach the models. LOWORD is the control id.
        if (code == BN_CLICKED || code == CBN_SELCHANGE) {
            Step([&] { page->OnCommand(LOWORD(wParam)); });
            return 1;
        }
        return 0;
    }
    // A nonzero lParam means the scroll came from a control such as a trackbar. The position is
    // read from the control itself.
    if (message == WM_HSCROLL && lParam != 0) {
        HWND slider = reinterpret_cast<HWND>(lParam);
        const int id = GetDlgCtrlID(slider);
        const int code = LOWORD(wParam);
        const int position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
        Step([&] { page->OnScroll(id, code, position); });
        return 1;
    }
    if (message == kWmMouseWheel) {
        HWND focus = GetFocus();
        // The wheel is reported with the focused control's id only when that control sits on this
        // page's window; otherwise 0.
        const int focused =
            focus != nullptr && GetParent(focus) == WindowOf(pageIndex) ? GetDlgCtrlID(focus) : 0;
        // The cast keeps the sign, so forward wheel turns give positive deltas and backward turns
        // negative ones.
        const int delta = static_cast<std::int16_t>(HIWORD(wParam));
        Step([&] { page->OnMouseWheel(focused, delta); });
        return 1;
    }
    if (message == WM_HOTKEY) {
        // The hot key belongs to the device page, wherever the frame delivers it.
        if (pages.size() > 1) {
            Step([&] { pages[1]->OnHotKey(static_cast<int>(wParam)); });
        }
        return 1;
    }
    return 0;
}

INT_PTR CCustomPropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // Without a connection there is no model. The dialog stays empty, and OnActivate then
            // returns E_UNEXPECTED.
            if (!m_items) {
                return 0;
            }
            m_hwnd = hwnd;
            // A fresh model per dialog starts with empty signal lists, which is why both counters
            // restart at zero.
            m_model = std::make_unique<kv::proppage::ContainerPage>(*m_items);
            m_model->SetFileChooser(
                [this](const kv::proppage::FileRequest& request) { return ChooseFile(request); });
            m_beepsPlayed = 0;
            m_noticesShown = 0;
            Step([&] { m_model->InitDialog(); });
            SetFocus(hwnd);
            return 1;
        case WM_DESTROY:
            // Timers belong to the container window and must stop before the model they call into
            // is destroyed.
            for (UINT_PTR timer : m_windowTimers) {
                KillTimer(hwnd, timer);
            }
            m_windowTimers.clear();
            for (HWND child : {m_hwndDevice, m_hwndReceiver, m_hwndDriver, m_hwndEncoder}) {
                if (child) {
                    DestroyWindow(child);
                }
            }
            // Clearing the handles lets CreateChildWindows run again for the next dialog.
            m_hwndDevice = m_hwndReceiver = m_hwndDriver = m_hwndEncoder = nullptr;
            m_model.reset();
            return 0;
        default:
            // Messages to the container dialog are handled as page 0.
            return Dispatch(0, message, wParam, lParam);
    }
}

INT_PTR CCustomPropertyPage::ChildProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // CreateDialogParamW passes `this` as lParam at WM_INITDIALOG. It is kept in the window's
        // user data for later messages.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
        return 1;
    }
    auto* self = reinterpret_cast<CCustomPropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages that arrive before WM_INITDIALOG, and WM_DESTROY, are left to default handling.
    if (self == nullptr || message == WM_DESTROY) {
        return 0;
    }
    size_t index = 0;
    // Messages sent while CreateDialogParamW is still running come before its handle is stored, so
    // they match no page and are not dispatched.
    for (size_t i = 1; i <= 4; ++i) {
        if (self->WindowOf(i) == hwnd) {
            index = i;
        }
    }
    return index == 0 ? 0 : self->Dispatch(index, message, wParam, lParam);
}
