// The window layer headless: a dialog made from its template, driven by the messages a user's
// actions send, with timers on the platform clock and the prompts it shows recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Resources.h"

namespace {

// kDialog names the dialog template; the other entries are control ids matched in kControls.
enum : int {
    kDialog = 100,
    kCheck = 1,
    kRadioA = 2,
    kRadioB = 3,
    kRadioC = 4,  // a group of its own
    kCombo = 5,
    kSlider = 6,
    kEdit = 7,
    kNumber = 8,
    kTabOne = 9,
    kTabTwo = 10,
    kDisabled = 11,
    kLabel = 12,
};

// The label, given no style, is expected to be visible. WS_GROUP on A and C starts two radio
// groups, so A and B share one group and C stands alone.
const ControlTemplate kControls[] = {
    {kCheck, ControlKind::CheckBox, {10, 10, 100, 24}, u"Check"},
    {kRadioA, ControlKind::RadioButton, {10, 30, 100, 44}, u"A", WS_VISIBLE | WS_GROUP},
    {kRadioB, ControlKind::RadioButton, {10, 50, 100, 64}, u"B"},
    {kRadioC, ControlKind::RadioButton, {10, 70, 100, 84}, u"C", WS_VISIBLE | WS_GROUP},
    {kCombo, ControlKind::ComboBox, {120, 10, 220, 30}, u""},
    {kSlider, ControlKind::Slider, {120, 40, 220, 60}, u""},
    {kEdit, ControlKind::Edit, {120, 70, 220, 90}, u"text"},
    {kNumber, ControlKind::Edit, {120, 100, 220, 120}, u"", WS_VISIBLE | ES_NUMBER},
    {kTabOne, ControlKind::TabButton, {10, 100, 60, 120}, u"One"},
    {kTabTwo, ControlKind::TabButton, {60, 100, 110, 120}, u"Two"},
    {kDisabled, ControlKind::Button, {10, 130, 60, 150}, u"Off", WS_VISIBLE | WS_DISABLED},
    {kLabel, ControlKind::Static, {70, 130, 200, 150}, u"Label"},
};
const DialogTemplate kDialogs[] = {{kDialog, {0, 0, 300, 200}, u"Test", kControls, WS_VISIBLE}};
const StringEntry kEnglish[] = {{1, u"Title"}, {2, u"Only English"}};
const StringEntry kChinese[] = {{1, u"\u6807\u9898"}};
// Table 3081 holds both strings and comes first; 2052 has only string 1, so the fallback test
// finds string 2 in the first table.
const StringTable kStrings[] = {{3081, kEnglish}, {2052, kChinese}};
const ResourceTable kResources{kDialogs, kStrings};

// Only its address is used, as a module handle unique to this file.
int g_instanceTag;
HINSTANCE Instance() {
    return reinterpret_cast<HINSTANCE>(&g_instanceTag);
}

// What the dialog procedure saw.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Every message the dialog procedure received, in order; SetUp clears it.
std::vector<Seen> g_seen;
bool g_destroyOnClick = false;

INT_PTR RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back({message, wParam, lParam});
    // Timer 7 is stopped on its first tick, so it fires once.
    if (message == WM_TIMER && wParam == 7) {
        KillTimer(hwnd, 7);  // a one-shot, as pages stop their first timer
    }
    // When set, any WM_COMMAND destroys the dialog from inside its own procedure.
    if (message == WM_COMMAND && g_destroyOnClick) {
        DestroyWindow(hwnd);
    }
    return TRUE;
}

class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resources must be registered before CreateDialogParamW, which builds the dialog from the
        // template; TakePrompts drops prompts left by earlier tests.
        RegisterModuleResources(Instance(), &kResources);
        g_seen.clear();
        g_destroyOnClick = false;
        kv::ui::TakePrompts();
        // 42 is the init parameter, which arrives as the lParam of WM_INITDIALOG.
        m_hwnd = CreateDialogParamW(Instance(), kDialog, nullptr, RecordingProc, 42);
        ASSERT_NE(m_hwnd, nullptr);
    }
    void TearDown() override {
        // Tests that destroy the dialog themselves set m_hwnd to null before TearDown runs.
        DestroyWindow(m_hwnd);
        kv::ui::SetFileDialogAnswer(nullptr);
        kv::ui::SetMessageBoxAnswer(nullptr);
        RegisterModuleResources(Instance(), nullptr);
        kv::clock::SetSpeed(1.0);
    }
    HWND Item(int id) { return GetDlgItem(m_hwnd, id); }
    // The WM_COMMAND notifications seen, as (id, code).
    std::vector<std::pair<int, int>> Commands() const {
        std::vector<std::pair<int, int>> commands;
        for (const Seen& seen : g_seen) {
            if (seen.message == WM_COMMAND) {
                // LOWORD is the control id, HIWORD the notification code.
                commands.emplace_back(LOWORD(seen.wParam), HIWORD(seen.wParam));
            }
        }
        return commands;
    }

    HWND m_hwnd = nullptr;
};

TEST_F(Dialog, IsMadeFromItsTemplateAndInitialisedWithTheParameter) {
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.front().message, WM_INITDIALOG);
    EXPECT_EQ(g_seen.front().lParam, 42);
    kv::ui::WindowState state;
    ASSERT_TRUE(kv::ui::DescribeWindow(m_hwnd, state));
    EXPECT_EQ(state.children.size(), std::size(kControls));
    EXPECT_TRUE(IsWindowVisible(Item(kLabel)));
    EXPECT_FALSE(IsWindowEnabled(Item(kDisabled)));
    EXPECT_EQ(GetDlgCtrlID(Item(kCombo)), kCombo);
    EXPECT_EQ(GetDlgItem(m_hwnd, 999), nullptr);
    // An unknown template id gives no dialog.
    EXPECT_EQ(CreateDialogParamW(Instance(), 999, nullptr, RecordingProc, 0), nullptr);
}

TEST_F(Dialog, TextIsSetReadAndCutToTheCallersBuffer) {
    ASSERT_TRUE(SetDlgItemTextW(m_hwnd, kLabel, u": 1920 x 1080"));
    WCHAR buffer[6];
    // A six-unit buffer takes five characters and the terminator; the call returns the five
    // copied, while the text keeps all 13.
    EXPECT_EQ(GetDlgItemTextW(m_hwnd, kLabel, buffer, 6), 5u);
    EXPECT_EQ(std::u16string(buffer), u": 192");
    EXPECT_EQ(GetWindowTextLengthW(Item(kLabel)), 13);
    // An unknown control gives 0 and leaves an empty string in the buffer.
    EXPECT_EQ(GetDlgItemTextW(m_hwnd, 999, buffer, 6), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    BOOL translated = TRUE;
    SetDlgItemTextW(m_hwnd, kEdit, u"12x");
    // "12x" is not a whole number, so the result is 0 and translated is set to FALSE.
    EXPECT_EQ(GetDlgItemInt(m_hwnd, kEdit, &translated, FALSE), 0u);
    EXPECT_FALSE(translated);
    SetDlgItemInt(m_hwnd, kEdit, 65535, FALSE);
    EXPECT_EQ(GetDlgItemInt(m_hwnd, kEdit, &translated, FALSE), 65535u);
    EXPECT_TRUE(translated);
}

TEST_F(Dialog, ClicksCheckAsTheButtonKindDoesThenNotifyTheDialog) {
    kv::ui::UserClick(Item(kCheck));
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kCheck), BST_CHECKED);
    kv::ui::UserClick(Item(kCheck));
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kCheck), BST_UNCHECKED);

    // Clicking B unchecks A in its own group but leaves C, in another group, checked.
    kv::ui::UserClick(Item(kRadioC));
    kv::ui::UserClick(Item(kRadioA));
    kv::ui::UserClick(Item(kRadioB));
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kRadioA), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kRadioB), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kRadioC), BST_CHECKED);  // another group

    // The tab buttons act as one group: checking One unchecks Two.
    kv::ui::UserClick(Item(kTabTwo));
    kv::ui::UserClick(Item(kTabOne));
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kTabOne), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_hwnd, kTabTwo), BST_UNCHECKED);

    // A disabled or hidden control cannot be clicked.
    kv::ui::UserClick(Item(kDisabled));
    ShowWindow(Item(kCheck), SW_HIDE);
    kv::ui::UserClick(Item(kCheck));
    // Seven notifications: the clicks on the disabled and the hidden control sent none.
    const std::vector<std::pair<int, int>> expected = {
        {kCheck, BN_CLICKED},  {kCheck, BN_CLICKED},  {kRadioC, BN_CLICKED}, {kRadioA, BN_CLICKED},
        {kRadioB, BN_CLICKED}, {kTabTwo, BN_CLICKED}, {kTabOne, BN_CLICKED}};
    EXPECT_EQ(Commands(), expected);
}

TEST_F(Dialog, ComboSelectionNotifiesOnlyForTheUser) {
    for (const char16_t* text : {u"ENG", u"CHS", u"CHT"}) {
        SendDlgItemMessageW(m_hwnd, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // Index 5 is past the three items, so the call fails and no item is selected.
    EXPECT_EQ(SendDlgItemMessageW(m_hwnd, kCombo, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessageW(m_hwnd, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);
    // A selection made by the program sends no notification; only UserSelect does.
    SendDlgItemMessageW(m_hwnd, kCombo, CB_SETCURSEL, 0, 0);
    EXPECT_TRUE(Commands().empty());
    kv::ui::UserSelect(Item(kCombo), 2);
    EXPECT_EQ(SendDlgItemMessageW(m_hwnd, kCombo, CB_GETCURSEL, 0, 0), 2);
    WCHAR text[8];
    // CB_GETLBTEXT returns the length of the copied text, 3 for "CHT".
    EXPECT_EQ(SendDlgItemMessageW(m_hwnd, kCombo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_EQ(std::u16string(text), u"CHT");
    kv::ui::UserSelect(Item(kCombo), 3);  // no such item: nothing happens
    const std::vector<std::pair<int, int>> expected = {{kCombo, CBN_SELCHANGE}};
    EXPECT_EQ(Commands(), expected);
}

TEST_F(Dialog, SliderClampsAndReportsTheUsersMove) {
    SendDlgItemMessageW(m_hwnd, kSlider, TBM_SETRANGEMIN, TRUE, 0);
    SendDlgItemMessageW(m_hwnd, kSlider, TBM_SETRANGEMAX, TRUE, 255);
    // 300 is above the 255 maximum and is clamped to it.
    SendDlgItemMessageW(m_hwnd, kSlider, TBM_SETPOS, TRUE, 300);
    EXPECT_EQ(SendDlgItemMessageW(m_hwnd, kSlider, TBM_GETPOS, 0, 0), 255);
    kv::ui::UserSlide(Item(kSlider), 128);
    std::vector<WORD> codes;
    for (const Seen& seen : g_seen) {
        if (seen.message == WM_HSCROLL) {
            EXPECT_EQ(reinterpret_cast<HWND>(seen.lParam), Item(kSlider));
            codes.push_back(LOWORD(seen.wParam));
        }
    }
    // A user's slide sends WM_HSCROLL twice, thumb track then end track, with the slider's handle
    // in lParam.
    EXPECT_EQ(codes, (std::vector<WORD>{TB_THUMBTRACK, TB_ENDTRACK}));
    EXPECT_EQ(SendDlgItemMessageW(m_hwnd, kSlider, TBM_GETPOS, 0, 0), 128);
}

TEST_F(Dialog, NumberEditRefusesOtherCharactersWithABeep) {
    // The "a" makes the whole input refused: nothing is kept, one beep is recorded, and no
    // notification is sent.
    kv::ui::UserType(Item(kNumber), u"12a");
    EXPECT_EQ(GetWindowTextLengthW(Item(kNumber)), 0);
    auto prompts = kv::ui::TakePrompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, kv::ui::UserPrompt::Kind::Beep);
    kv::ui::UserType(Item(kNumber), u"48000");
    EXPECT_EQ(GetDlgItemInt(m_hwnd, kNumber, nullptr, FALSE), 48000u);
    // Only the accepted text notified: one change, then loss of focus.
    const std::vector<std::pair<int, int>> expected = {{kNumber, EN_CHANGE}, {kNumber, EN_KILLFOCUS}};
    EXPECT_EQ(Commands(), expected);
}

TEST_F(Dialog, TimersTickOnTheLoopUntilKilledAndDieWithTheWindow) {
    // The clock runs a thousand times faster, so the 1000 ms timer fires after about a millisecond
    // of real time.
    kv::clock::SetSpeed(1000.0);
    ASSERT_EQ(SetTimer(m_hwnd, 7, 100, nullptr), 7u);
    ASSERT_EQ(SetTimer(m_hwnd, 1, 1000, nullptr), 1u);
    auto ticks = [](WPARAM id) {
        return std::count_if(g_seen.begin(), g_seen.end(),
                             [id](const Seen& s) { return s.message == WM_TIMER && s.wParam == id; });
    };
    // Runs the loop until timer 1 has ticked twice; timer 7, due sooner, ticks once and is killed
    // by the procedure.
    kv::ui::RunMessageLoop([&] { return ticks(1) == 2; });
    EXPECT_EQ(ticks(7), 1);  // killed by its first tick
    EXPECT_EQ(ticks(1), 2);
    EXPECT_TRUE(KillTimer(m_hwnd, 1));
    // A second kill of the same timer fails because it is already gone.
    EXPECT_FALSE(KillTimer(m_hwnd, 1));
    EXPECT_FALSE(kv::ui::NextTimerDue().has_value());

    SetTimer(m_hwnd, 2, 1000, nullptr);
    HWND hwnd = m_hwnd;
    m_hwnd = nullptr;
    // m_hwnd is cleared first so TearDown does not destroy the window again; destroying it also
    // removes the pending timer 2.
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(kv::ui::NextTimerDue().has_value());
    EXPECT_EQ(g_seen.back().message, WM_DESTROY);
}

TEST_F(Dialog, WindowDestroyedByItsOwnMessageIsGoneAfterward) {
    g_destroyOnClick = true;
    HWND hwnd = m_hwnd;
    kv::ui::UserClick(Item(kCheck));
    EXPECT_FALSE(IsWindow(hwnd));
    // Sending to a destroyed window returns 0.
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, 0, 0), 0);
    m_hwnd = nullptr;
}

TEST_F(Dialog, PromptsAreRecordedAndAnsweredHeadless) {
    // With no answer set, a message box returns IDYES.
    EXPECT_EQ(MessageBoxW(m_hwnd, u"Save?", u"INI", MB_YESNO), IDYES);
    kv::ui::SetMessageBoxAnswer([](const kv::ui::UserPrompt&) { return IDNO; });
    EXPECT_EQ(MessageBoxW(m_hwnd, u"Save?", u"INI", MB_YESNO), IDNO);

    WCHAR file[32] = u"";
    OPENFILENAMEW dialog{sizeof(OPENFILENAMEW),
                         m_hwnd,
                         u"Configuration  File (*.ini;)\0*.ini;\0\0",
                         file,
                         32,
                         u"D:\\",
                         u"Save INI File",
                         OFN_OVERWRITEPROMPT,
                         u"INI"};
    // With no file answer set, the dialog counts as cancelled.
    EXPECT_FALSE(GetSaveFileNameW(&dialog));  // nobody answers: cancelled
    kv::ui::SetFileDialogAnswer([](const kv::ui::UserPrompt&) { return std::u16string(u"/tmp/settings"); });
    ASSERT_TRUE(GetSaveFileNameW(&dialog));
    // The bare answer gains the ".INI" extension.
    EXPECT_EQ(std::u16string(file), u"/tmp/settings.INI");
    kv::ui::SetFileDialogAnswer([](const kv::ui::UserPrompt&) { return std::u16string(40, u'x'); });
    // 40 characters cannot fit the 32-unit buffer, so the call fails and the buffer keeps its
    // earlier text.
    EXPECT_FALSE(GetSaveFileNameW(&dialog));  // does not fit the buffer
    EXPECT_EQ(std::u16string(file), u"/tmp/settings.INI");

    const auto prompts = kv::ui::TakePrompts();
    // Two message boxes and three file dialogs were recorded; the filter's zero separators show as
    // "|", and the save answers are 1 for success, 0 for failure.
    ASSERT_EQ(prompts.size(), 5u);
    EXPECT_EQ(prompts[0].text, u"Save?");
    EXPECT_EQ(prompts[1].answer, IDNO);
    EXPECT_EQ(prompts[2].kind, kv::ui::UserPrompt::Kind::SaveFile);
    EXPECT_EQ(prompts[2].caption, u"Save INI File");
    EXPECT_EQ(prompts[2].filter, u"Configuration  File (*.ini;)|*.ini;");
    EXPECT_EQ(prompts[2].initialDir, u"D:\\");
    EXPECT_EQ(prompts[3].answer, 1);
    EXPECT_EQ(prompts[4].answer, 0);
}

TEST(Resources, StringsComeFromTheLanguageTableElseTheFirstThatHasThem) {
    RegisterModuleResources(Instance(), &kResources);
    // 2052 has its own string 1; its missing string 2 comes from the first table that has it.
    EXPECT_EQ(kv::ui::LoadResourceString(Instance(), 2052, 1), u"\u6807\u9898");
    EXPECT_EQ(kv::ui::LoadResourceString(Instance(), 2052, 2), u"Only English");
    // A language with no table falls back to the first table; a missing id gives an empty string.
    EXPECT_EQ(kv::ui::LoadResourceString(Instance(), 1028, 1), u"Title");
    EXPECT_EQ(kv::ui::LoadResourceString(Instance(), 3081, 3), u"");
    WCHAR buffer[3];
    // A three-unit buffer takes two characters and the terminator, and the call returns 2.
    EXPECT_EQ(LoadStringLanguageW(Instance(), 3081, 1, buffer, 3), 2);
    EXPECT_EQ(std::u16string(buffer), u"Ti");
    // With no buffer the call returns the full length, 5.
    EXPECT_EQ(LoadStringLanguageW(Instance(), 3081, 1, nullptr, 0), 5);
    RegisterModuleResources(Instance(), nullptr);
    // Once the resources are unregistered, every string is empty.
    EXPECT_EQ(kv::ui::LoadResourceString(Instance(), 3081, 1), u"");
}

}  // namespace
