// Pictures for the primitive tests: rows at any step (negative too), with guard bytes around the
// whole block so that a write outside the picture shows up when buffers are compared.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/kernel/NtTypes.h"

namespace kv::processing::test {

inline constexpr std::size_t kGuard = 64;

class TestImage {
  public:
    // rowBytes bytes per row, `height` rows, `step` between rows (|step| >= rowBytes).
    TestImage(std::size_t rowBytes, LONG height, LONG step)
        : step_(step),
          bytes_(static_cast<std::size_t>(std::labs(step)) * static_cast<std::size_t>(height - 1) + rowBytes +
                 2 * kGuard) {
        const std::size_t lastRow =
            static_cast<std::size_t>(std::labs(step)) * static_cast<std::size_t>(height - 1);
        first_ = kGuard + (step < 0 ? lastRow : 0);
    }

    UCHAR* first() { return bytes_.data() + first_; }
    const UCHAR* first() const { return bytes_.data() + first_; }
    UCHAR* row(LONG k) { return first() + static_cast<std::ptrdiff_t>(k) * step_; }
    LONG step() const { return step_; }
    const std::vector<UCHAR>& bytes() const { return bytes_; }

    void Fill(std::mt19937& random) {
        for (auto& b : bytes_) {
            b = static_cast<UCHAR>(random());
        }
    }
    void Fill(UCHAR value) {
        for (auto& b : bytes_) {
            b = value;
        }
    }

  private:
    LONG step_;
    std::vector<UCHAR> bytes_;
    std::size_t first_ = 0;
};

}  // namespace kv::processing::test
