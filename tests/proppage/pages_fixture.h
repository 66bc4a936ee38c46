// The pages opened on a started emulated device as the frame opens them, with every set that
// reached the driver kept in order (item and the 4-byte value) for the tests to read.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "proppage/ContainerPage.h"
#include "proppage/FilterItems.h"
#include "proppage/IniSettings.h"
#include "tests/properties/property_fixture.h"

namespace pages_test {

class SetRecorder : public kv::proppage::ItemPort {
  public:
    explicit SetRecorder(kv::ks::client::KsHandle filter) : m_filter(filter) {}
    NTSTATUS AccessProperty(ULONG id, void* value, bool set) override {
        if (set) {
            ULONG word = 0;
            std::memcpy(&word, value, 4);
            sets.emplace_back(id, word);
        }
        return m_filter.AccessProperty(id, value, set);
    }
    NTSTATUS AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) override {
        if (set) {
            ULONG word = 0;
            std::memcpy(&word, buffer, length < 4 ? length : 4);
            sets.emplace_back(id, word);
            buffers.emplace_back(static_cast<const UCHAR*>(buffer),
                                 static_cast<const UCHAR*>(buffer) + length);
        }
        return m_filter.AccessPropertyBuffer(id, buffer, length, set);
    }
    // The values written to `id`, in order.
    std::vector<ULONG> SetsOf(ULONG id) const {
        std::vector<ULONG> out;
        for (const auto& [item, value] : sets) {
            if (item == id) {
                out.push_back(value);
            }
        }
        return out;
    }
    std::vector<std::pair<ULONG, ULONG>> sets;
    std::vector<std::vector<UCHAR>> buffers;

  private:
    kv::proppage::FilterItems m_filter;
};

class PagesTest : public properties_test::PropertyTest {
  protected:
    void SetUp() override {
        PropertyTest::SetUp();
        kv::proppage::RecordedState() = {};
        m_dir = std::filesystem::temp_directory_path() /
                ("kv_pages_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        m_page.reset();
        m_items.reset();
        std::filesystem::remove_all(m_dir);
        PropertyTest::TearDown();
    }
    // Opens the container and lets its timers run to `ms` (children at 100 ms, their one-second
    // work at 1100 ms); the sets made while opening are forgotten.
    void OpenPages(ULONG ms = 1100) {
        m_items = std::make_unique<SetRecorder>(m_filter);
        m_page = std::make_unique<kv::proppage::ContainerPage>(*m_items);
        m_page->SetFileChooser([this](const kv::proppage::FileRequest& request) {
            m_requests.push_back(request);
            return m_answer;
        });
        m_page->InitDialog();
        m_page->Activate();
        m_page->RunTimersUntil(ms);
        ASSERT_NE(m_page->Device(), nullptr);
        ASSERT_NE(m_page->Receiver(), nullptr);
        m_items->sets.clear();
        m_items->buffers.clear();
    }
    // A click: a check box toggles first, a radio button checks itself, then the page hears of it.
    static void Click(kv::proppage::PageBase& page, int id) {
        auto& control = page.Model().At(id);
        if (control.kind == kv::proppage::ControlKind::CheckBox) {
            control.value = control.value ? 0 : 1;
        } else if (control.kind == kv::proppage::ControlKind::RadioButton) {
            control.value = 1;
        }
        page.OnCommand(id);
    }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    const std::vector<std::string>& DebugLines() const { return m_page->Signals().debugLines; }

    std::unique_ptr<SetRecorder> m_items;
    std::unique_ptr<kv::proppage::ContainerPage> m_page;
    std::optional<std::string> m_answer;
    std::vector<kv::proppage::FileRequest> m_requests;
    std::filesystem::path m_dir;
};

}  // namespace pages_test
