// Maintenance and overlay items: the EEPROM cursor, board memory, the vendor-request pass-through
// and its response, OSD text and picture slots, decoder register access.
#include "driver/core/BridgeRegisters.h"
#include "tests/properties/property_fixture.h"

namespace properties_test {
namespace {

// Joins four bytes starting at `at` into a word, with the lowest address in the low byte: bytes 01
// 02 03 04 give 0x04030201. `at + 3` must stay below 256.
ULONG LittleEndian(const std::array<std::uint8_t, 256>& bytes, size_t at) {
    return ULONG{bytes[at]} | (ULONG{bytes[at + 1]} << 8) | (ULONG{bytes[at + 2]} << 16) |
           (ULONG{bytes[at + 3]} << 24);
}

TEST_F(PropertyTest, EepromCursorRewindsThenWalksFourBytesAtATime) {
    Start(0x7E31, 0x6522);
    // The EEPROM is snapshotted before any cursor request, so the expected words come from the
    // same contents the driver reads.
    const auto eeprom = m_device->board->EepromContents();
    // Rewinding puts the cursor at offset 0. Without it, the first get would start wherever
    // earlier requests had left the cursor.
    SetWord(KSPROPERTY_CUSTOM_SET_DEBUG_EEPROM, CUSTOM_EEPROM_REWIND);
    // Each get returns the four bytes at the cursor and then advances it by four, so this read
    // yields bytes 0..3 and the next one bytes 4..7.
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DEBUG_EEPROM), LittleEndian(eeprom, 0));
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DEBUG_EEPROM), LittleEndian(eeprom, 4));
}

TEST_F(PropertyTest, BoardMemoryWritesOnlyWithTheWriteKey) {
    Start(0x7E31, 0x6522);
    const auto before = m_device->board->EepromContents();
    std::vector<UCHAR> memory(16, 0x5A);
    // Without the write key the set still answers success, but the EEPROM comparison that follows
    // shows nothing was written.
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY, memory).status, STATUS_SUCCESS);
    EXPECT_EQ(m_device->board->EepromContents(), before);

    // The key comes from the device context, so the test follows whatever value the driver holds
    // there.
    SetWord(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_WRITE_ENABLE,
            Context()->CustomDebugBoardMemoryWriteKeyProperty);
    EXPECT_EQ(Set(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY, memory).status, STATUS_SUCCESS);
    const Reply read = Get(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY, 16);
    EXPECT_EQ(read.bytes, memory);
    // Writing 0 to the enable item turns board-memory writes off again.
    SetWord(KSPROPERTY_CUSTOM_SET_DEBUG_BOARD_MEMORY_WRITE_ENABLE, 0);
}

TEST_F(PropertyTest, DebugRegisterToolReadsAndWritesTheDecoder) {
    Start(0x7E31, 0x6522);
    // The sub-address and the data are latched by separate items first. A set of the access item
    // with 0 carries out the decoder write, and a get of it reads the register at the latched
    // sub-address.
    SetWord(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_SUB, DECODER_INPUT_SELECT);
    SetWord(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_DATA, 0x54);
    SetWord(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_ACCESS, 0);
    EXPECT_EQ(m_device->board->DecoderRegister(DECODER_INPUT_SELECT), 0x54);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_DEBUG_I2C_ACCESS), 0x54u);
}

// Builds a CUSTOM_VENDOR_REQUEST as raw bytes. Value and Index are fixed at 0x1234 and 0x0042 so
// that VendorRequestsWith can pick out these transfers, and the unused part of Data stays zero
// from the value-initialization.
std::vector<UCHAR> VendorRecord(UCHAR command, UCHAR flags, UCHAR request, USHORT length,
                                std::initializer_list<UCHAR> data = {}) {
    CUSTOM_VENDOR_REQUEST record{};
    record.Command = command;
    record.Flags = flags;
    record.Request = request;
    record.Value = 0x1234;
    record.Index = 0x0042;
    record.Length = length;
    std::copy(data.begin(), data.end(), record.Data);
    std::vector<UCHAR> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

// Counts traced control transfers that carry the request code together with VendorRecord's fixed
// Value and Index, so other traffic using the same request code is not counted.
size_t VendorRequestsWith(const std::vector<kv::emu::ControlRecord>& trace, UCHAR request) {
    return static_cast<size_t>(
        std::count_if(trace.begin(), trace.end(), [&](const kv::emu::ControlRecord& r) {
            return r.setup.request == request && r.setup.value == 0x1234 && r.setup.index == 0x0042;
        }));
}

TEST_F(PropertyTest, PassThroughSwallowsTheRemoveCommandAndSendsOthers) {
    Start(0x7E31, 0x6522);
    // The trace is cleared so that only transfers caused by this test's requests are counted.
    m_device->usb->Trace().Clear();
    ASSERT_EQ(
        Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, VendorRecord(0, 0, 0x77, 4, {0xAA, 0x03, 0x12, 0x39}))
            .status,
        STATUS_SUCCESS);
    // The record ending in 0x39 is accepted with success, yet no transfer with request 0x77
    // reaches the bus.
    EXPECT_EQ(VendorRequestsWith(m_device->usb->Trace().Records(), 0x77), 0u);
    ASSERT_EQ(
        Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, VendorRecord(0, 0, 0x77, 4, {0xAA, 0x03, 0x12, 0x38}))
            .status,
        STATUS_SUCCESS);
    const auto trace = m_device->usb->Trace().Records();
    // Changing only the last data byte to 0x38 makes the record go out, exactly once.
    ASSERT_EQ(VendorRequestsWith(trace, 0x77), 1u);
    const auto sent =
        std::find_if(trace.begin(), trace.end(), [](const auto& r) { return r.setup.request == 0x77; });
    // 0x40 is the standard USB request type for a host-to-device vendor request addressed to the
    // device, which is what Flags 0 produces.
    EXPECT_EQ(sent->setup.requestType, 0x40);
    EXPECT_EQ(sent->data, (std::vector<std::uint8_t>{0xAA, 0x03, 0x12, 0x38}));
}

TEST_F(PropertyTest, CaptureReferenceResponseReadsBackThroughTheDataItem) {
    Start(0x7E31, 0x6522);
    // Command 4 with Length 0 leaves a response in the driver, which the data item then returns.
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_KM618_INTERFACE, VendorRecord(4, 0, 0, 0)).status, STATUS_SUCCESS);
    const Reply reply = Get(KSPROPERTY_CUSTOM_SET_KM618_DATA, 8);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    // The first word is the response size (4), followed by the response bytes themselves.
    EXPECT_EQ(reply.Word(0), 4u);
    EXPECT_EQ(reply.bytes, (std::vector<UCHAR>{4, 0, 0, 0, 0xAA, 0x55, 0x00, 0xFF}));
    EXPECT_EQ(reply.returned, 8u);  // size + 7 = 11, held to the caller's buffer
    // Reading does not consume the response.
    EXPECT_EQ(Get(KSPROPERTY_CUSTOM_SET_KM618_DATA, 16).returned, 11u);
}

TEST_F(PropertyTest, DataItemWithoutResponseZeroesTheCallersArea) {
    Start(0x7E31, 0x6522);
    // The 0xEE prefill shows afterwards which bytes the driver wrote.
    std::vector<UCHAR> buffer(32, 0xEE);
    const ULONG size = 12;
    // The caller's size field asks for 12 bytes.
    std::memcpy(buffer.data(), &size, 4);
    const Reply reply = Request(m_filter, KSPROPERTY_CUSTOM_SET_KM618_DATA, KSPROPERTY_TYPE_GET, buffer);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    // 19 is 12 + 7, the same size-plus-seven rule seen above; the 32-byte buffer does not clip it.
    EXPECT_EQ(reply.returned, 19u);
    EXPECT_EQ(reply.Word(0), 12u);
    // Bytes 4..15, the 12 that were asked for, are zeroed, and byte 16 keeps 0xEE. Zeroing
    // therefore follows the size field and not the returned length.
    EXPECT_EQ(std::count(reply.bytes.begin() + 4, reply.bytes.begin() + 16, 0), 12);
    EXPECT_EQ(reply.bytes[16], 0xEE);
}

TEST_F(PropertyTest, OsdTextChangesOnlyWithTheLastPieceInTheSelectedSlot) {
    Start(0x7E31, 0x6522);
    SetWord(KSPROPERTY_CUSTOM_SET_OSD_TEXT_SLOT, 25);  // modulo 24: slot 1
    // This is a reference into live driver state, so the checks below see each piece's effect
    // directly.
    const OSD_TEXT_SLOT& slot = Context()->m_PropertyState.m_Overlay[0].Text[1];
    const std::vector<UCHAR> piece(16, 'A');
    // Three 16-byte pieces fill the first 48 text bytes, but the slot stays unmarked until the
    // fourth piece arrives.
    for (ULONG item : {KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_0, KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_1,
                       KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_2}) {
        ASSERT_EQ(Set(item, piece).status, STATUS_SUCCESS);
    }
    EXPECT_EQ(slot.Changed, 0u);
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_OSD_TEXT_STRING_3, piece).status, STATUS_SUCCESS);
    EXPECT_EQ(slot.Changed, 1u);
    // 64 text bytes and the terminator no piece reaches.
    EXPECT_EQ(std::strlen(slot.Text), 64u);
    SetWord(KSPROPERTY_CUSTOM_SET_OSD_TEXT_ATTRIBUTE_2, 0x1234);
    // ATTRIBUTE_2 lands at Attributes[1], one below the item's suffix.
    EXPECT_EQ(slot.Attributes[1], 0x1234u);
}

TEST_F(PropertyTest, OsdPictureSlotTakesParametersAndPath) {
    Start(0x7E31, 0x6522);
    // A set whose first word is 6 is stored in Pictures[2]. A get picks its slot by the first word
    // of its buffer (2 here) and returns the whole stored record, 6 included.
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_OSD_PICTURE, Words({6, 100, 200, 50})).status, STATUS_SUCCESS);
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_OSD_PICTURE_PATH_0, std::vector<UCHAR>(16, 'p')).status,
              STATUS_SUCCESS);
    const Reply slot =
        Request(m_filter, KSPROPERTY_CUSTOM_SET_OSD_PICTURE, KSPROPERTY_TYPE_GET, Words({2, 0, 0, 0}));
    EXPECT_EQ(slot.bytes, Words({6, 100, 200, 50}));
    EXPECT_EQ(std::string(Context()->m_PropertyState.m_Overlay[0].Pictures[2].Path), std::string(16, 'p'));
}

TEST_F(PropertyTest, RegionSlotHidesItsWrittenMark) {
    Start(0x7E31, 0x6522);
    ASSERT_EQ(Set(KSPROPERTY_CUSTOM_SET_CHANNEL_REGION, Words({3, 10, 20, 30})).status, STATUS_SUCCESS);
    // The record whose first word is 3 is stored in Regions[1], and bit 31 is set in the stored
    // word as a written mark.
    EXPECT_EQ(Context()->m_PropertyState.m_Overlay[0].Regions[1].Words[0], 0x80000003u);
    const Reply region =
        Request(m_filter, KSPROPERTY_CUSTOM_SET_CHANNEL_REGION, KSPROPERTY_TYPE_GET, Words({1, 0, 0, 0}));
    // Reading slot 1 back returns the 3 with the mark stripped.
    EXPECT_EQ(region.bytes, Words({3, 10, 20, 30}));
}

// GPIO on the expander boards: outputs take the data, inputs are released high and read back
// what the outside world drives.
TEST_F(PropertyTest, GpioItemsDriveOutputsAndReadInputs) {
    Start(0x7E31, 0x6520);
    // Direction 0x00FF makes the low byte outputs and the high byte inputs.
    SetWord(KSPROPERTY_CUSTOM_SET_GPIO_DIRECTION, 0x00FF);
    SetWord(KSPROPERTY_CUSTOM_SET_GPIO_DATA, 0x0F0F);
    // The output port latches the data's low byte, 0x0F. The input port latches 0xFF, released
    // high, even though the data's high byte was 0x0F.
    EXPECT_EQ(m_device->board->GpioLatch(kv::emu::GpioPort::Expander40), 0x0F);
    EXPECT_EQ(m_device->board->GpioLatch(kv::emu::GpioPort::Expander42), 0xFF);
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_GPIO_DIRECTION), 0x00FFu);
    m_device->board->SetGpioInputs(kv::emu::GpioPort::Expander42, 0x7F);
    // Reading the data item combines what the outside world drives on the inputs (0x7F, high byte)
    // with the latched outputs (0x0F, low byte).
    EXPECT_EQ(GetWord(KSPROPERTY_CUSTOM_SET_GPIO_DATA), 0x7F0Fu);
}

}  // namespace
}  // namespace properties_test
