// The dialog templates the module registers: every control of every page model has a place
// inside its dialog, ids are unique per dialog, and captions survive the UTF-16 conversion.
#include <gtest/gtest.h>

#include <set>

#include "proppage/ContainerPage.h"
#include "proppage/PageLayout.h"

namespace {

TEST(PageLayout, EveryControlFitsItsDialogOnce) {
    const ResourceTable& resources = kv::proppage::PageResources();
    ASSERT_EQ(resources.dialogs.size(), 5u);  // container, device, receiver, driver, encoder
    for (const auto& dialog : resources.dialogs) {
        std::set<int> ids;
        EXPECT_FALSE(dialog.controls.empty()) << dialog.id;
        for (const auto& control : dialog.controls) {
            EXPECT_TRUE(ids.insert(control.id).second) << "dialog " << dialog.id << " control " << control.id;
            EXPECT_GE(control.rect.left, 0) << control.id;
            EXPECT_GE(control.rect.top, 0) << control.id;
            EXPECT_LT(control.rect.left, control.rect.right) << control.id;
            EXPECT_LE(control.rect.right, dialog.rect.right) << control.id;
            EXPECT_LE(control.rect.bottom, dialog.rect.bottom) << control.id;
        }
    }
}

TEST(PageLayout, TextConversionKeepsChineseCaptions) {
    const std::string captions[] = {"裝置屬性", "驱动程序属性", "SKYPE 支援 ( 請重新插拔 )",
                                    "a\xF0\x9F\x98\x80z"};
    for (const auto& caption : captions) {
        EXPECT_EQ(kv::proppage::Utf8(kv::proppage::Utf16(caption)), caption);
    }
    EXPECT_EQ(kv::proppage::Utf16("裝置"), u"裝置");
    // A cut sequence does not read past the end of the text.
    EXPECT_EQ(kv::proppage::Utf16("\xE8\xA3"), u"\uFFFD\uFFFD");
}

}  // namespace
