/*
 * Works out which optional chips a board carries from its vendor and product IDs. The pair is
 * packed into one 32-bit key, checked against the decoder table, and compared with a few fixed
 * models for the other chips.
 */
#include "emulator/board/BoardLayout.h"

#include <algorithm>
#include <iterator>

namespace kv::emu {

namespace {

// Puts the vendor in the high 16 bits, so each pair gives its own key: vendor 0x7E31 with product
// 0x6520 gives 0x7E316520.
constexpr std::uint32_t Model(std::uint16_t vendorId, std::uint16_t productId) {
    return (std::uint32_t{vendorId} << 16) | productId;
}

// Boards that carry the decoder. LayoutOf searches this list linearly, so the order of entries
// does not matter.
constexpr std::uint32_t kDecoderBoards[] = {
    Model(0x7E31, 0x6520), Model(0x7E31, 0x6521), Model(0x7E31, 0x6522), Model(0x7E31, 0x6524),
    Model(0x7E31, 0x6525), Model(0x7E31, 0x6526), Model(0x7E31, 0x652F), Model(0x7E36, 0x0411),
    Model(0x7E35, 0x0195), Model(0x7E35, 0x01D4), Model(0x7E34, 0x0532), Model(0x7E38, 0x5209),
    Model(0x7E37, 0x0408), Model(0x7E31, 0xA100), Model(0x7E31, 0xB100), Model(0x7E31, 0xB104),
};

}  // namespace

BoardLayout LayoutOf(std::uint16_t vendorId, std::uint16_t productId) {
    const std::uint32_t model = Model(vendorId, productId);
    BoardLayout layout;
    layout.decoder =
        std::find(std::begin(kDecoderBoards), std::end(kDecoderBoards), model) != std::end(kDecoderBoards);
    // The flags are independent: 0x6523 has the PL4460 but no decoder, while 0x6524 has both.
    layout.pl4460 = model == Model(0x7E31, 0x6523) || model == Model(0x7E31, 0x6524);
    layout.gpioExpanders = model == Model(0x7E31, 0x6520) || model == Model(0x7E31, 0x6526);
    layout.bridgeGpio = model == Model(0x7E31, 0x6525);
    return layout;
}

}  // namespace kv::emu
