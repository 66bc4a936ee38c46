// The value store as the driver calls it: opening keys, querying and setting values, handles,
// parameter checks and injected faults.
#include <array>

#include "tests/platform/registry_test_support.h"

namespace kv::registry::test {
namespace {

using ApiTest = RegistryTest;

// A value never set reads as nullopt, and after one set the same name reads back 886.
TEST_F(ApiTest, AbsentValueIsNotFoundAndSetValueReadsBack) {
    HANDLE key = Open();
    EXPECT_EQ(QueryDword(key, u"AnalogTunerCountryProperty"), std::nullopt);
    EXPECT_EQ(SetDword(key, u"AnalogTunerCountryProperty", 886), STATUS_SUCCESS);
    EXPECT_EQ(QueryDword(key, u"AnalogTunerCountryProperty"), 886u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

// The driver sizes its buffer by hand and reads from DataOffset, so the layout and the size
// handshake must be exactly the platform's.
TEST_F(ApiTest, FullInformationBufferHandshake) {
    HANDLE key = Open();
    const std::u16string_view name = u"ABC";  // 6 bytes: the data needs 2 bytes of alignment
    ASSERT_EQ(SetDword(key, name, 0x04030201), STATUS_SUCCESS);
    // KEY_VALUE_FULL_INFORMATION: TitleIndex 0, Type 4 (REG_DWORD), DataOffset 28, DataLength 4,
    // NameLength 6, the UTF-16 name at 20 to 25, two padding bytes, then 0x04030201 little-endian
    // at 28 to 31.
    const std::array<UCHAR, 32> image = {0, 0, 0, 0, 4,   0, 0,   0, 28,  0, 0, 0, 4, 0, 0, 0,
                                         6, 0, 0, 0, 'A', 0, 'B', 0, 'C', 0, 0, 0, 1, 2, 3, 4};
    struct Case {
        ULONG length;
        NTSTATUS status;
    };
    // Below 20 bytes (the fixed fields) the call gives STATUS_BUFFER_TOO_SMALL, from 20 to 31
    // STATUS_BUFFER_OVERFLOW with a partial copy, and 32 or more STATUS_SUCCESS; resultLength is
    // 32 in every case.
    const Case cases[] = {{0, STATUS_BUFFER_TOO_SMALL}, {19, STATUS_BUFFER_TOO_SMALL},
                          {20, STATUS_BUFFER_OVERFLOW}, {23, STATUS_BUFFER_OVERFLOW},
                          {31, STATUS_BUFFER_OVERFLOW}, {32, STATUS_SUCCESS},
                          {64, STATUS_SUCCESS}};
    const UNICODE_STRING unicodeName = Name(name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::array<UCHAR, 64> buffer;
        // 0xCD marks every byte the call must leave alone.
        buffer.fill(0xCD);
        ULONG resultLength = 0;
        // A zero length goes with a null buffer, which is accepted here; a null buffer with a
        // non-zero length is rejected further down.
        EXPECT_EQ(ZwQueryValueKey(key, &unicodeName, KeyValueFullInformation,
                                  c.length == 0 ? nullptr : buffer.data(), c.length, &resultLength),
                  c.status);
        EXPECT_EQ(resultLength, image.size());
        // For length 23 the first 23 bytes must match the image and bytes 23 to 63 keep 0xCD;
        // STATUS_BUFFER_TOO_SMALL writes nothing.
        const std::size_t filled =
            c.status == STATUS_BUFFER_TOO_SMALL ? 0 : std::min<std::size_t>(c.length, 32);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            // ASSERT ends the test at the first wrong byte.
            ASSERT_EQ(buffer[i], i < filled ? image[i] : 0xCD) << "byte " << i;
        }
    }
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ApiTest, PartialAndBasicInformationLayouts) {
    HANDLE key = Open();
    const UCHAR data[] = {9, 8, 7};
    const UNICODE_STRING name = Name(u"Xy");
    ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, data, sizeof data), STATUS_SUCCESS);
    struct Case {
        KEY_VALUE_INFORMATION_CLASS infoClass;
        std::vector<UCHAR> image;
    };
    // Partial: TitleIndex 0, Type 3 (REG_BINARY), DataLength 3, then 9, 8, 7 with no padding, 15
    // bytes; Basic: TitleIndex 0, Type 3, NameLength 4, then "Xy" in UTF-16, 16 bytes.
    const Case cases[] = {
        {KeyValuePartialInformation, {0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 9, 8, 7}},
        {KeyValueBasicInformation, {0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 'X', 0, 'y', 0}},
    };
    for (const Case& c : cases) {
        // The buffer is exactly the image size, so success also proves the needed size.
        std::vector<UCHAR> buffer(c.image.size());
        ULONG resultLength = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, c.infoClass, buffer.data(), static_cast<ULONG>(buffer.size()),
                                  &resultLength),
                  STATUS_SUCCESS);
        EXPECT_EQ(resultLength, c.image.size());
        EXPECT_EQ(buffer, c.image);
    }
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ApiTest, NamesMatchInAnyCaseAndKeepTheirFirstCase) {
    HANDLE key = Open();
    ASSERT_EQ(SetDword(key, u"CustomOsdTextEnableProperty", 1), STATUS_SUCCESS);
    // The same name in other case replaces the value (2) rather than adding a second one.
    ASSERT_EQ(SetDword(key, u"CUSTOMOSDTEXTENABLEPROPERTY", 2), STATUS_SUCCESS);
    EXPECT_EQ(QueryDword(key, u"customosdtextenableproperty"), 2u);
    // Stream suffixes past 'Z' are punctuation, which has no case: these are two values.
    ASSERT_EQ(SetDword(key, u"Gop[", 26), STATUS_SUCCESS);
    // '[' and '{' differ by 0x20, as 'A' and 'a' do, so folding by that bit alone would merge
    // these two values.
    ASSERT_EQ(SetDword(key, u"Gop{", 99), STATUS_SUCCESS);
    EXPECT_EQ(QueryDword(key, u"Gop["), 26u);
    // The flush writes the store file that is read as text below.
    EXPECT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    const std::string text = ReadFile(StoreFile());
    // The file keeps the first spelling of the name with the newest value, 2, and no uppercase
    // spelling appears.
    EXPECT_NE(text.find("\"CustomOsdTextEnableProperty\"=dword:00000002\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("CUSTOMOSD"), std::string::npos);
}

TEST_F(ApiTest, DriverAndDeviceKeysAreSeparate) {
    // The two key types are opened on the same device and hold different values under one name.
    HANDLE driverKey = Open(PLUGPLAY_REGKEY_DRIVER);
    HANDLE deviceKey = Open(PLUGPLAY_REGKEY_DEVICE);
    ASSERT_EQ(SetDword(driverKey, u"Value", 1), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(deviceKey, u"Value", 2), STATUS_SUCCESS);
    // Only the driver key is flushed here, yet both values must be back after Restart.
    EXPECT_EQ(ZwFlushKey(driverKey), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(driverKey), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(deviceKey), STATUS_SUCCESS);
    Restart();
    driverKey = Open(PLUGPLAY_REGKEY_DRIVER);
    deviceKey = Open(PLUGPLAY_REGKEY_DEVICE);
    EXPECT_EQ(QueryDword(driverKey, u"Value"), 1u);
    EXPECT_EQ(QueryDword(deviceKey, u"Value"), 2u);
    EXPECT_EQ(ZwClose(driverKey), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(deviceKey), STATUS_SUCCESS);
}

TEST_F(ApiTest, DevicesKeepSeparateValues) {
    DEVICE_OBJECT other{};
    // A device with another InstanceId gets its own keys: its Index of 2 does not touch the
    // fixture's 1.
    other.InstanceId = "USB\\VID_7E31&PID_6522\\0002";
    HANDLE otherKey = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(&other, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &otherKey),
              STATUS_SUCCESS);
    WriteDword(u"Index", 1);
    ASSERT_EQ(SetDword(otherKey, u"Index", 2), STATUS_SUCCESS);
    EXPECT_EQ(ReadDword(u"Index"), 1u);
    EXPECT_EQ(QueryDword(otherKey, u"Index"), 2u);
    EXPECT_EQ(ZwClose(otherKey), STATUS_SUCCESS);
}

TEST_F(ApiTest, OpenRejectsBadParameters) {
    DEVICE_OBJECT noId{};
    // The non-null start value shows that a failed open writes nullptr to the output.
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(IoOpenDeviceRegistryKey(nullptr, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    // A device object with an empty InstanceId is refused.
    EXPECT_EQ(IoOpenDeviceRegistryKey(&noId, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_INVALID_PARAMETER);
    // 3 is neither PLUGPLAY_REGKEY_DRIVER nor PLUGPLAY_REGKEY_DEVICE.
    EXPECT_EQ(IoOpenDeviceRegistryKey(&m_device, 3, KEY_ALL_ACCESS, &key), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IoOpenDeviceRegistryKey(&m_device, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, nullptr),
              STATUS_INVALID_PARAMETER);
    // An id that cannot name a file within the file system's limits.
    DEVICE_OBJECT longId{};
    longId.InstanceId = std::string(300, 'A');
    EXPECT_EQ(IoOpenDeviceRegistryKey(&longId, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_INVALID_PARAMETER);
    // This refusal also clears the output handle.
    EXPECT_EQ(key, nullptr);
}

TEST_F(ApiTest, QueryAndSetRejectBadParameters) {
    HANDLE key = Open();
    const UNICODE_STRING good = Name(u"Good");
    ASSERT_EQ(SetDword(key, u"Good", 1), STATUS_SUCCESS);
    UNICODE_STRING oddLength = good;
    // An odd byte length is not a whole number of UTF-16 units.
    oddLength.Length = 3;
    // Length 4 claims two units, but there is no buffer.
    UNICODE_STRING noBuffer{4, 4, nullptr};
    UCHAR buffer[64];
    ULONG resultLength = 0;
    const ULONG value = 1;
    // 16384 units is past the allowed name length.
    const std::u16string tooLong(16384, u'x');
    const UNICODE_STRING tooLongName = Name(tooLong);
    const UNICODE_STRING lineBreakName = Name(u"a\nb");
    // A high surrogate with no low surrogate after it is not well-formed UTF-16.
    const UNICODE_STRING loneSurrogate = Name(u"a\xD800");

    EXPECT_EQ(ZwQueryValueKey(key, nullptr, KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwQueryValueKey(key, &good, KeyValueFullInformation, buffer, sizeof buffer, nullptr),
              STATUS_INVALID_PARAMETER);
    // A null buffer with a non-zero length is refused, unlike the zero-length probe above.
    EXPECT_EQ(ZwQueryValueKey(key, &good, KeyValueFullInformation, nullptr, sizeof buffer, &resultLength),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwQueryValueKey(key, &oddLength, KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwQueryValueKey(key, &noBuffer, KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
              STATUS_INVALID_PARAMETER);
    // 7 is outside the information classes the store answers.
    EXPECT_EQ(ZwQueryValueKey(key, &good, static_cast<KEY_VALUE_INFORMATION_CLASS>(7), buffer, sizeof buffer,
                              &resultLength),
              STATUS_INVALID_PARAMETER);

    EXPECT_EQ(ZwSetValueKey(key, nullptr, 0, REG_DWORD, &value, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetValueKey(key, &good, 0, REG_DWORD, nullptr, 4), STATUS_INVALID_PARAMETER);
    // One byte past 1 MiB of data is refused.
    EXPECT_EQ(ZwSetValueKey(key, &good, 0, REG_BINARY, &value, (1u << 20) + 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetValueKey(key, &tooLongName, 0, REG_DWORD, &value, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetValueKey(key, &lineBreakName, 0, REG_DWORD, &value, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwSetValueKey(key, &loneSurrogate, 0, REG_DWORD, &value, 4), STATUS_INVALID_PARAMETER);
    // None of the refused sets changed the stored value.
    EXPECT_EQ(QueryDword(key, u"Good"), 1u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

// A handle object that is not a key; Close deletes it, so the test does not free it again.
class NotAKey final : public kv::HandleObject {
  public:
    NTSTATUS Close() override {
        delete this;
        return STATUS_SUCCESS;
    }
};

TEST_F(ApiTest, ClosedBogusAndForeignHandlesAreRefused) {
    // A live handle whose object is of another type.
    HANDLE thread = (new NotAKey)->AsHandle();
    HANDLE key = Open();
    // The key is closed here, so its handle is stale in the cases below.
    ASSERT_EQ(ZwClose(key), STATUS_SUCCESS);
    int notAnObject = 0;
    const UNICODE_STRING name = Name(u"Value");
    UCHAR buffer[64];
    ULONG resultLength = 0;
    const ULONG value = 1;
    struct Case {
        HANDLE handle;
        NTSTATUS status;
    };
    // A stale handle, a pointer to a plain int and null give STATUS_INVALID_HANDLE; a live object
    // of the wrong type gives STATUS_OBJECT_TYPE_MISMATCH, for query, set and flush alike.
    for (const Case& c : {Case{key, STATUS_INVALID_HANDLE}, Case{&notAnObject, STATUS_INVALID_HANDLE},
                          Case{nullptr, STATUS_INVALID_HANDLE}, Case{thread, STATUS_OBJECT_TYPE_MISMATCH}}) {
        EXPECT_EQ(
            ZwQueryValueKey(c.handle, &name, KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
            c.status);
        EXPECT_EQ(ZwSetValueKey(c.handle, &name, 0, REG_DWORD, &value, 4), c.status);
        EXPECT_EQ(ZwFlushKey(c.handle), c.status);
    }
    // A second close of the key is refused.
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
    // Runs NotAKey::Close, which deletes the object.
    EXPECT_EQ(ZwClose(thread), STATUS_SUCCESS);
}

TEST_F(ApiTest, AccessIsCheckedPerHandle) {
    // Both handles open the same key, each with only its own access.
    HANDLE readOnly = Open(PLUGPLAY_REGKEY_DRIVER, KEY_READ);
    HANDLE writeOnly = Open(PLUGPLAY_REGKEY_DRIVER, KEY_SET_VALUE);
    EXPECT_EQ(SetDword(readOnly, u"Value", 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writeOnly, u"Value", 2), STATUS_SUCCESS);
    const UNICODE_STRING name = Name(u"Value");
    UCHAR buffer[64];
    ULONG resultLength = 0;
    // A handle with only KEY_SET_VALUE may not query.
    EXPECT_EQ(
        ZwQueryValueKey(writeOnly, &name, KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
        STATUS_ACCESS_DENIED);
    // The read-only handle sees the value set through the other handle.
    EXPECT_EQ(QueryDword(readOnly, u"Value"), 2u);
    EXPECT_EQ(ZwClose(readOnly), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(writeOnly), STATUS_SUCCESS);
}

TEST_F(ApiTest, InjectedOpenQueryAndSetFailures) {
    WriteDword(u"Kept", 5);
    WriteDword(u"Other", 6);

    // Every open fails with the given status until FailOpens(STATUS_SUCCESS) turns it off; the
    // output handle is cleared.
    faults::FailOpens(STATUS_INSUFFICIENT_RESOURCES);
    HANDLE key = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(IoOpenDeviceRegistryKey(&m_device, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(key, nullptr);
    faults::FailOpens(STATUS_SUCCESS);

    // The fault is named in uppercase yet hits "Kept", so names are matched in any case; other
    // values still read.
    faults::FailQueries(u"KEPT", STATUS_DATA_ERROR);
    key = Open();
    const UNICODE_STRING kept = Name(u"Kept");
    UCHAR buffer[64];
    ULONG resultLength = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &kept, KeyValueFullInformation, buffer, sizeof buffer, &resultLength),
              STATUS_DATA_ERROR);
    EXPECT_EQ(QueryDword(key, u"Other"), 6u);

    faults::FailSets(STATUS_ACCESS_DENIED);
    // The refused set must leave Other at 6 once the faults are cleared.
    EXPECT_EQ(SetDword(key, u"Other", 7), STATUS_ACCESS_DENIED);
    faults::ClearAll();
    EXPECT_EQ(QueryDword(key, u"Other"), 6u);
    EXPECT_EQ(QueryDword(key, u"Kept"), 5u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(ApiTest, RtlInitUnicodeStringCountsBytes) {
    UNICODE_STRING string{};
    // Four UTF-16 units: Length 8 bytes, MaximumLength 10 including the terminator.
    RtlInitUnicodeString(&string, u"Gop\\");
    EXPECT_EQ(string.Length, 8);
    EXPECT_EQ(string.MaximumLength, 10);
    // A null source gives an empty string with no buffer.
    RtlInitUnicodeString(&string, nullptr);
    EXPECT_EQ(string.Length, 0);
    EXPECT_EQ(string.MaximumLength, 0);
    EXPECT_EQ(string.Buffer, nullptr);
}

}  // namespace
}  // namespace kv::registry::test
