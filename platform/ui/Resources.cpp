// The modules' resource tables and string lookups.
#include "platform/ui/Resources.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Guards the map only; the tables it points to belong to the modules and are read after the lock
// is released.
std::mutex g_resourcesLock;
std::map<HINSTANCE, const ResourceTable*> g_resources;
// Per-thread language used by LoadStringW and reported by GetThreadUILanguage; each thread starts
// at 0 until SetThreadUILanguage is called.
thread_local LANGID t_language = 0;

const ResourceTable* TableOf(HINSTANCE instance) {
    std::lock_guard guard(g_resourcesLock);
    const auto it = g_resources.find(instance);
    return it == g_resources.end() ? nullptr : it->second;
}

const WCHAR* FindString(const StringTable& table, UINT id) {
    for (const StringEntry& entry : table.strings) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return nullptr;
}

// The language's string, else the first table's that has it.
const WCHAR* Lookup(HINSTANCE instance, LANGID language, UINT id) {
    const ResourceTable* resources = TableOf(instance);
    if (!resources) {
        return nullptr;
    }
    for (const StringTable& table : resources->stringTables) {
        if (table.language == language) {
            if (const WCHAR* text = FindString(table, id)) {
                return text;
            }
        }
    }
    for (const StringTable& table : resources->stringTables) {
        if (const WCHAR* text = FindString(table, id)) {
            return text;
        }
    }
    return nullptr;
}

}  // namespace

void RegisterModuleResources(HINSTANCE instance, const ResourceTable* resources) {
    std::lock_guard guard(g_resourcesLock);
    if (resources) {
        g_resources[instance] = resources;
    } else {
        g_resources.erase(instance);
    }
}

// Order of checks: a missing string still clears a usable buffer; with `length` 0 the full length
// is returned even for a null buffer; a negative length or null buffer then gives 0.
int LoadStringLanguageW(HINSTANCE instance, LANGID language, UINT id, WCHAR* buffer, int length) {
    const WCHAR* text = Lookup(instance, language, id);
    if (!text) {
        if (buffer && length > 0) {
            buffer[0] = u'\0';
        }
        return 0;
    }
    const std::u16string_view view(text);
    if (length == 0) {
        return static_cast<int>(view.size());
    }
    if (!buffer || length < 0) {
        return 0;
    }
    // Here length is at least 1, so length - 1 cannot wrap: "Hello" with length 4 copies "Hel" and
    // returns 3; length 1 writes only the terminator.
    const size_t count = std::min<size_t>(view.size(), static_cast<size_t>(length) - 1);
    std::copy_n(view.data(), count, buffer);
    buffer[count] = u'\0';
    return static_cast<int>(count);
}

int LoadStringW(HINSTANCE instance, UINT id, WCHAR* buffer, int length) {
    return LoadStringLanguageW(instance, t_language, id, buffer, length);
}

LANGID GetThreadUILanguage() {
    return t_language;
}

// Returns the language just set, not the previous one.
LANGID SetThreadUILanguage(LANGID language) {
    t_language = language;
    return language;
}

namespace kv::ui {

// An absent id and a stored empty string both give an empty result.
std::u16string LoadResourceString(HINSTANCE instance, LANGID language, UINT id) {
    const WCHAR* text = Lookup(instance, language, id);
    return text ? std::u16string(text) : std::u16string();
}

const DialogTemplate* FindDialog(HINSTANCE instance, int dialogId) {
    const ResourceTable* resources = TableOf(instance);
    if (!resources) {
        return nullptr;
    }
    for (const DialogTemplate& dialog : resources->dialogs) {
        if (dialog.id == dialogId) {
            return &dialog;
        }
    }
    return nullptr;
}

}  // namespace kv::ui
