/*
 * Loads one device instance's settings file into two KeyViews and writes them back on demand. Load
 * builds the store and runs LoadFile, which parses the file, reports and copies aside anything
 * damaged, and hands the values to the views. Set tags each real change with a sequence number
 * from m_changes. Flush snapshots that counter, takes the file lock and rereads the file, then
 * applies only the writes up to the snapshot and atomically replaces the file. m_valuesLock guards
 * the views and counters; m_flushLock keeps flushes apart.
 */
#include "platform/registry/DeviceStore.h"

#include <algorithm>
#include <cstdio>

#include "platform/registry/Registry.h"
#include "platform/registry/StoreLock.h"

namespace kv::registry {

namespace {

// One line on stderr, whatever the debug output is set to: the user must learn that settings were
// not kept.
void TellUser(const std::string& message) {
    const std::string line = "kv3817: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool SameKey(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; };
        return upper(x) == upper(y);
    });
}

// "line 4: unparsable line; line 9: bad dword value "zz" (and 3 more)".
std::string DescribeProblems(const RegParseResult& parsed) {
    std::string text;
    for (const RegProblem& problem : parsed.problems) {
        // Problems are joined with "; ", and the first one gets no separator.
        text += text.empty() ? "" : "; ";
        text += problem.line != 0 ? "line " + std::to_string(problem.line) + ": " + problem.problem
                                  : problem.problem;
    }
    // problems keeps only some of the problems; problemCount counts all of them. With 5 counted
    // and 2 listed, the text ends " (and 3 more)".
    if (parsed.problemCount > parsed.problems.size()) {
        text += " (and " + std::to_string(parsed.problemCount - parsed.problems.size()) + " more)";
    }
    return text;
}

}  // namespace

DeviceStore::DeviceStore(std::string instanceId, std::filesystem::path file)
    : m_instanceId(std::move(instanceId)), m_file(std::move(file)) {}

// LoadFile reports its failures on stderr instead of returning them, so Load always returns a
// usable store, empty if nothing could be read.
std::shared_ptr<DeviceStore> DeviceStore::Load(std::string instanceId, std::filesystem::path file) {
    auto store = std::make_shared<DeviceStore>(std::move(instanceId), std::move(file));
    store->LoadFile();
    return store;
}

std::string DeviceStore::KeyPath(std::string_view instanceId, KeyKind key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
    // The key line has no escapes; bytes that would break the line are written %XX.
    for (const char c : instanceId) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            path += '%';
            path += kHex[byte >> 4];
            path += kHex[byte & 0x0F];
        } else {
            path += c;
        }
    }
    path += key == KeyKind::Driver ? "\\Driver" : "\\Device Parameters";
    return path;
}

void DeviceStore::LoadFile() {
    if (m_file.empty()) {
        TellUser("no directory for settings (neither XDG_CONFIG_HOME nor HOME is set); the settings of " +
                 m_instanceId + " are kept in memory only");
        return;
    }
    const std::filesystem::path target = FollowLinks(m_file);
    // This runs before the read, so leftovers of an interrupted save are cleared first.
    RemoveStrayTemporaries(target);
    FileRead read = ReadStoreFile(target);
    RegParseResult parsed;
    if (read.outcome == FileRead::Outcome::Read) {
        parsed = Parse(read.bytes);
    }
    // The lock is taken only when the file is damaged; a clean file is read without it.
    StoreLock lock;
    if (read.outcome == FileRead::Outcome::Failed || !parsed.Clean()) {
        // A damaged file is copied or set aside under the lock, so that it is this file and not one
        // another process is saving over it. Without a lock file (a read-only directory) the file
        // cannot be replaced either.
        std::string ignored;
        if (lock.Acquire(target, ignored)) {
            // The file is read again under the lock, because another process may have replaced it
            // between the first read and the lock. If the lock cannot be taken, the first read
            // stands.
            read = ReadStoreFile(target);
            parsed = read.outcome == FileRead::Outcome::Read ? Parse(read.bytes) : RegParseResult{};
        }
    }
    FileValues values;
    if (read.outcome == FileRead::Outcome::Read) {
        bool copied = false;
        values = TakeValues(target, read, parsed, copied);
        // The rewrite happens only while the lock is held, so it replaces the same bytes that were
        // copied.
        if (copied && lock.Held()) {
            // The copy holds the bad lines; the file is rewritten without them, so that they are
            // told and copied once, not by every process that loads the store. A failure leaves
            // the file for the next save.
            std::string ignored;
            ReplaceFileAtomically(target, Serialize(values), ignored);
        }
    } else if (read.outcome == FileRead::Outcome::Failed) {
        std::string error;
        if (const auto aside = SetFileAside(target, error)) {
            TellUser("settings file " + m_file.string() + ": " + read.problem + "; kept it as " +
                     aside->string() + ", starting with defaults");
        } else {
            TellUser("settings file " + m_file.string() + ": " + read.problem +
                     "; starting with defaults and leaving the file untouched (cannot rename it aside: " +
                     error + ")");
        }
    }
    m_driverKey.Load(std::move(values.driverKey));
    m_deviceKey.Load(std::move(values.deviceKey));
}

RegParseResult DeviceStore::Parse(std::string_view bytes) const {
    RegParseOptions options;
    options.knownKeys = {KeyPath(m_instanceId, KeyKind::Driver), KeyPath(m_instanceId, KeyKind::Device)};
    options.defaultKey = options.knownKeys.front();
    return ParseRegFile(bytes, options);
}

DeviceStore::FileValues DeviceStore::TakeValues(const std::filesystem::path& target, const FileRead& read,
                                                RegParseResult& parsed, bool& copied) {
    copied = false;
    const std::string driverKey = KeyPath(m_instanceId, KeyKind::Driver);
    FileValues values;
    for (RegSection& section : parsed.sections) {
        (SameKey(section.key, driverKey) ? values.driverKey : values.deviceKey) = std::move(section.values);
    }
    // m_toldDamagedFile remembers which file identity was already reported. Reloading or saving
    // over the same damaged file stays quiet, while a file with a new identity is reported and
    // copied again.
    if (!parsed.Clean() && m_toldDamagedFile != read.identity) {
        m_toldDamagedFile = read.identity;
        std::string error;
        const auto copy = KeepCopy(target, read.bytes, error);
        copied = copy.has_value();
        TellUser("settings file " + m_file.string() + ": " + DescribeProblems(parsed) +
                 "; every other value is read, " +
                 (copy ? "and the file as it was is kept as " + copy->string()
                       : "but no copy of the file could be kept (" + error + ")"));
    }
    return values;
}

// Not const: Read records the name in the view's seen table even when the value is absent.
bool DeviceStore::Get(KeyKind key, std::u16string_view name, StoredValue& value) {
    std::lock_guard lock(m_valuesLock);
    return View(key).Read(name, value);
}

void DeviceStore::Set(KeyKind key, std::u16string_view name, ULONG type, std::span<const UCHAR> data) {
    std::lock_guard lock(m_valuesLock);
    // The write is tagged with the next sequence number, and the counter moves only when Write
    // reports a real change. With m_changes at 3, a new value is tagged 4 and m_changes becomes 4;
    // writing back an unchanged value leaves it at 3.
    if (View(key).Write(name, type, data, m_changes + 1)) {
        ++m_changes;
    }
}

bool DeviceStore::HasUnsavedChanges() const {
    std::lock_guard lock(m_valuesLock);
    return m_changes != m_savedChanges;
}

std::string DeviceStore::LastError() const {
    std::lock_guard lock(m_valuesLock);
    return m_lastError;
}

std::string DeviceStore::Serialize(const FileValues& values) const {
    std::string text = BeginRegFile();
    AppendRegSection(text, KeyPath(m_instanceId, KeyKind::Driver), values.driverKey);
    // The driver section is always written, even when empty. The device section is written only
    // when it holds values.
    if (!values.deviceKey.Empty()) {
        AppendRegSection(text, KeyPath(m_instanceId, KeyKind::Device), values.deviceKey);
    }
    return text;
}

// When the file is absent or in any other unread state, values stay empty and the save goes ahead.
// A Failed file must be renamed aside first, or the save is refused.
bool DeviceStore::ReadForSave(const std::filesystem::path& target, FileValues& values, std::string& error) {
    const FileRead read = ReadStoreFile(target);
    if (read.outcome == FileRead::Outcome::Read) {
        RegParseResult parsed = Parse(read.bytes);
        bool copied = false;  // the save that follows rewrites the file either way
        values = TakeValues(target, read, parsed, copied);
        return true;
    }
    if (read.outcome == FileRead::Outcome::Failed) {
        // Nothing of it can be merged; it is kept whole under another name before it is replaced.
        std::string asideError;
        const auto aside = SetFileAside(target, asideError);
        if (!aside) {
            error = "the unusable file (" + read.problem + ") cannot be renamed aside: " + asideError;
            return false;
        }
        TellUser("settings file " + m_file.string() + ": " + read.problem + "; kept it as " +
                 aside->string());
    }
    return true;
}

NTSTATUS DeviceStore::Flush() {
    std::lock_guard flushLock(m_flushLock);
    std::uint64_t snapshot = 0;
    {
        std::lock_guard lock(m_valuesLock);
        if (m_changes == m_savedChanges) {
            return STATUS_SUCCESS;
        }
        // Only writes tagged up to the snapshot go into this save. For example, with the snapshot
        // at 5, a Set during the write gets 6 and stays pending.
        snapshot = m_changes;
    }
    if (m_file.empty()) {
        return STATUS_REGISTRY_IO_FAILED;  // the user was told at the load
    }
    const std::filesystem::path target = FollowLinks(m_file);
    std::string error;
    if (!EnsureDirectory(target.parent_path(), error)) {
        return FailFlush(error);
    }
    // One writer at a time from here to the rename: the file read below is the one replaced.
    StoreLock fileLock;
    FileValues values;
    if (!fileLock.Acquire(target, error) || !ReadForSave(target, values, error)) {
        return FailFlush(error);
    }
    std::string text;
    {
        std::lock_guard lock(m_valuesLock);
        // Applied onto the file as just read, so values other writers saved since the load are
        // kept.
        m_driverKey.ApplyPending(values.driverKey, snapshot);
        m_deviceKey.ApplyPending(values.deviceKey, snapshot);
        text = Serialize(values);
    }
    if (!ReplaceFileAtomically(target, text, error)) {
        return FailFlush(error);
    }
    // After a success, the next failure is reported on stderr again.
    m_toldWriteFailure = false;
    std::lock_guard lock(m_valuesLock);
    // Saved puts writes newer than the snapshot back onto the file values. HasUnsavedChanges then
    // stays true until they are flushed.
    m_driverKey.Saved(std::move(values.driverKey), snapshot);
    m_deviceKey.Saved(std::move(values.deviceKey), snapshot);
    m_savedChanges = std::max(m_savedChanges, snapshot);
    m_lastError.clear();
    return STATUS_SUCCESS;
}

// Called only from Flush, under m_flushLock, which also guards m_toldWriteFailure. LastError shows
// every failure, but stderr hears only the first failure since the last success.
NTSTATUS DeviceStore::FailFlush(const std::string& problem) {
    const std::string error = "cannot save settings to " + m_file.string() + ": " + problem +
                              " (STATUS_REGISTRY_IO_FAILED 0xC000014D)";
    {
        std::lock_guard lock(m_valuesLock);
        m_lastError = error;
    }
    if (!m_toldWriteFailure) {
        m_toldWriteFailure = true;
        TellUser(error + "; the changes are kept in memory");
    }
    return STATUS_REGISTRY_IO_FAILED;
}

}  // namespace kv::registry
