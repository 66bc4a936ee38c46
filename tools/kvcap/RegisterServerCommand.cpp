// kvcap register / unregister: a COM server module's own registration run against the store's
// HKEY_CLASSES_ROOT, and the classes registered to it afterwards.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/ClassesRoot.h"
#include "platform/com/ComModule.h"
#include "platform/registry/RegistryHost.h"
#include "platform/registry/ValueName.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"

namespace kvcap {

namespace {

// NTSTATUS values this command reports: the first when the module lacks the registration export,
// the second when LoadLibraryA cannot load the module.
constexpr NTSTATUS STATUS_PROCEDURE_NOT_FOUND = static_cast<NTSTATUS>(0xC000007A);
constexpr NTSTATUS STATUS_INVALID_IMAGE_FORMAT = static_cast<NTSTATUS>(0xC000007B);

// One class found under CLSID. All three fields hold UTF-8 text, and name and threadingModel stay
// empty when their value cannot be read.
struct RegisteredClass {
    std::string clsid;
    std::string name;
    std::string threadingModel;
};

// Text that ToUtf8 cannot convert becomes "?", so one unreadable value does not stop the listing.
std::string Utf8(const std::u16string& text) {
    return kv::registry::ToUtf8(text).value_or("?");
}

// The classes under HKEY_CLASSES_ROOT\CLSID whose server is `modulePath`.
std::vector<RegisteredClass> ClassesOf(const std::string& modulePath) {
    std::vector<RegisteredClass> classes;
    HKEY clsidKey = nullptr;
    // With no CLSID key the list is empty rather than an error.
    if (RegOpenKeyW(HKEY_CLASSES_ROOT, u"CLSID", &clsidKey) != ERROR_SUCCESS) {
        return classes;
    }
    WCHAR name[256];
    // Walks the subkeys by index until RegEnumKeyW returns anything but ERROR_SUCCESS. The end of
    // the keys and any error both stop it, and each name is read into 256 characters.
    for (DWORD index = 0; RegEnumKeyW(clsidKey, index, name, 256) == ERROR_SUCCESS; ++index) {
        const std::u16string key = u"CLSID\\" + std::u16string(name);
        std::u16string server;
        // The match is an exact, case-sensitive comparison of the InprocServer32 default value
        // with `modulePath`. A class whose server path is spelled differently, for the same file,
        // is not listed.
        if (!kv::com::ReadClassesString(key + u"\\InprocServer32", u"", server) ||
            Utf8(server) != modulePath) {
            continue;
        }
        RegisteredClass found{Utf8(name), {}, {}};
        std::u16string text;
        if (kv::com::ReadClassesString(key, u"", text)) {
            found.name = Utf8(text);
        }
        if (kv::com::ReadClassesString(key + u"\\InprocServer32", u"ThreadingModel", text)) {
            found.threadingModel = Utf8(text);
        }
        classes.push_back(std::move(found));
    }
    RegCloseKey(clsidKey);
    return classes;
}

// QELPROP.AX in the directory of the running executable, found through /proc/self/exe. When that
// link cannot be read, the current directory is used instead.
std::filesystem::path DefaultModule() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / "QELPROP.AX";
}

}  // namespace

// Both subcommands bind --module to the same args.module. The caller gets register as the return
// value and unregister through `unregister`.
CLI::App* AddRegisterServerCommands(CLI::App& app, RegisterServerArgs& args, CLI::App** unregister) {
    auto* reg =
        app.add_subcommand("register", "Register the property page component (its COM classes) in the store");
    reg->add_option("--module", args.module, "The component's module (default: QELPROP.AX beside kvcap)");
    auto* unreg =
        app.add_subcommand("unregister", "Remove the property page component's classes from the store");
    unreg->add_option("--module", args.module, "The component's module (default: QELPROP.AX beside kvcap)");
    *unregister = unreg;
    return reg;
}

Outcome RunRegisterServer(const GlobalOptions& options, const RegisterServerArgs& args, bool registering) {
    const std::filesystem::path requested =
        args.module.empty() ? DefaultModule() : std::filesystem::path(args.module);
    std::error_code error;
    // canonical fails for a path that does not exist. Its resolved form is also what ClassesOf
    // compares against the registry.
    const auto module = std::filesystem::canonical(requested, error);
    if (error) {
        return Outcome::File(STATUS_OBJECT_NAME_NOT_FOUND,
                             "the module " + requested.string() + " cannot be found: " + error.message());
    }
    HINSTANCE instance = LoadLibraryA(module.c_str());
    if (!instance) {
        return Outcome::File(STATUS_INVALID_IMAGE_FORMAT,
                             "the module " + module.string() + " cannot be loaded as a COM server");
    }
    const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
    auto* function = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(instance, entry));
    // Taken before the call because unregistering removes the very classes it must report.
    const std::vector<RegisteredClass> before = ClassesOf(module.string());
    const HRESULT hr = function ? function() : E_NOTIMPL;
    // The library is freed before the result is checked. The listing that follows reads only the
    // registry.
    FreeLibrary(instance);
    if (!function) {
        return Outcome::Failed(STATUS_PROCEDURE_NOT_FOUND,
                               "the module " + module.string() + " exports no " + entry);
    }
    if (FAILED(hr)) {
        return Outcome::Failed(STATUS_UNSUCCESSFUL, std::string(entry) + " of " + module.string() +
                                                        " failed with " +
                                                        Hex(static_cast<std::uint32_t>(hr), 8));
    }
    const std::vector<RegisteredClass> after = ClassesOf(module.string());
    // Registering lists the classes present after the call, and unregistering lists those present
    // before it. For example, cleanly unregistering a module with 3 classes lists 3 and reports
    // remaining 0.
    const auto& listed = registering ? after : before;
    Json classes = Json::array();
    std::string text = std::string(registering ? "registered " : "unregistered ") + module.string() + " in " +
                       kv::registry::StoreDirectory().string() + "/classes.reg";
    for (const RegisteredClass& entryClass : listed) {
        Json item;
        item["clsid"] = entryClass.clsid;
        item["name"] = entryClass.name;
        item["threading_model"] = entryClass.threadingModel;
        classes.push_back(item);
        text += "\n  " + entryClass.clsid + "  " + entryClass.name;
        // The threading model is shown only when registering.
        if (registering) {
            text += "  (ThreadingModel " + entryClass.threadingModel + ")";
        }
    }
    Json out;
    out["module"] = module.string();
    out[registering ? "registered" : "unregistered"] = classes;
    // The number of classes still naming this module after the call. After an unregister, a
    // nonzero count means some were left behind.
    out["remaining"] = after.size();
    PrintResult(options, out, text, STATUS_SUCCESS);
    return Outcome::Success();
}

}  // namespace kvcap
