// Settings files are outside input: any bytes given to the container's "<" must end in a clean
// refusal or an applied record, and an applied record must come back the same through ">" and "<".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/files/Profile.h"
#include "platform/files/UserPaths.h"
#include "proppage/ContainerPage.h"
#include "proppage/IniSettings.h"

namespace {

// The driver's side as plain storage: every item keeps what was last set.
class StoredItems : public kv::proppage::ItemPort {
  public:
    NTSTATUS AccessProperty(ULONG id, void* value, bool set) override {
        return AccessPropertyBuffer(id, value, 4, set);
    }
    NTSTATUS AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) override {
        auto& stored = m_items[id];
        if (set) {
            stored.assign(static_cast<const unsigned char*>(buffer),
                          static_cast<const unsigned char*>(buffer) + length);
        } else {
            stored.resize(length);
            std::memcpy(buffer, stored.data(), length);
        }
        return STATUS_SUCCESS;
    }

  private:
    std::map<ULONG, std::basic_string<unsigned char>> m_items;
};

std::string TempPath(const char* name) {
    return "/tmp/kv_ini_fuzz_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = TempPath("in.ini");
    const std::string output = TempPath("out.ini");
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::remove(output.c_str());
    kv::proppage::RecordedState() = {};

    StoredItems items;
    kv::proppage::ContainerPage pages(items);
    std::string chosen = input;
    pages.SetFileChooser(
        [&](const kv::proppage::FileRequest&) { return std::optional<std::string>(chosen); });
    pages.InitDialog();
    pages.Activate();
    pages.RunTimersUntil(150);
    const kv::proppage::IniRecord before = kv::proppage::RecordedState();
    pages.OnCommand(kv::proppage::ContainerPage::kIniLoad);
    if (!pages.LastIni().ok) {
        // A refused file leaves the recorded state as it was.
        if (kv::proppage::RecordedState().values != before.values) {
            std::abort();
        }
    } else {
        const kv::proppage::IniRecord imported = kv::proppage::RecordedState();
        chosen = output;
        pages.OnCommand(kv::proppage::ContainerPage::kIniSave);
        if (!pages.LastIni().ok) {
            std::abort();
        }
        kv::proppage::IniRecord again = imported;
        std::string error;
        if (!kv::proppage::ReadIniFile(output, again, error)) {
            std::abort();
        }
        for (size_t i = 0; i < kv::proppage::kIniKeyCount; ++i) {
            if (kv::proppage::IniKeyTable()[i].imported && i != kv::proppage::kIniOsdPicturePath &&
                again.values[i] != imported.values[i]) {
                std::abort();
            }
        }
    }
    // The list forms with buffers of every small size.
    const std::u16string file = kv::files::Widen(input);
    WCHAR buffer[8];
    for (DWORD length = 0; length <= 8; ++length) {
        GetPrivateProfileStringW(nullptr, nullptr, u"", buffer, length, file.c_str());
        GetPrivateProfileStringW(u"VideoDevice", nullptr, u"", buffer, length, file.c_str());
    }
    pages.Deactivate();
    std::remove(input.c_str());
    std::remove(output.c_str());
    return 0;
}
