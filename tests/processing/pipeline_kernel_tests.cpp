// The pipeline's own row bodies: every level against the plain arithmetic, over random bytes,
// every weight and lengths that leave vector tails.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "driver/processing/PipelineKernels.h"
#include "machine_level.h"

namespace kv::processing::test {
namespace {

TEST(PipelineKernels, LerpGivesTheLinearResizeRowAtEveryLevel) {
    std::mt19937 random(5);
    std::vector<UCHAR> a(1447), b(1447), want(1447), got(1447);
    for (auto* v : {&a, &b}) {
        for (auto& x : *v) {
            x = static_cast<UCHAR>(random());
        }
    }
    std::vector<LerpBytesFn> bodies{LerpBytesSse2};
    if (MachineLevel() >= 4) {
        bodies.push_back(LerpBytesAvx2);
    }
    for (LONG weight = 0; weight < 16384; weight += 7) {
        const size_t bytes = 1 + static_cast<size_t>(weight) % a.size();
        for (size_t i = 0; i < bytes; ++i) {
            want[i] = static_cast<UCHAR>((a[i] * (16384 - weight) + b[i] * weight + 8192) >> 14);
        }
        for (LerpBytesFn lerp : bodies) {
            lerp(a.data(), b.data(), weight, got.data(), bytes);
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(bytes), got.begin()))
                << "weight " << weight << " bytes " << bytes;
        }
    }
}

TEST(PipelineKernels, MergeRebuildsYuy2AtEveryLevel) {
    std::mt19937 random(6);
    const size_t pairs = 363;
    std::vector<UCHAR> y(2 * pairs), u(pairs), v(pairs), got(4 * pairs + 4, 0xEE);
    for (auto* p : {&y, &u, &v}) {
        for (auto& x : *p) {
            x = static_cast<UCHAR>(random());
        }
    }
    std::vector<MergeRowFn> bodies{MergeRowSse2};
    if (MachineLevel() >= 4) {
        bodies.push_back(MergeRowAvx2);
    }
    for (MergeRowFn merge : bodies) {
        merge(y.data(), u.data(), v.data(), got.data(), pairs);
        for (size_t i = 0; i < pairs; ++i) {
            ASSERT_EQ(got[4 * i], y[2 * i]);
            ASSERT_EQ(got[4 * i + 1], u[i]);
            ASSERT_EQ(got[4 * i + 2], y[2 * i + 1]);
            ASSERT_EQ(got[4 * i + 3], v[i]);
        }
        EXPECT_EQ(got[4 * pairs], 0xEE) << "wrote past the row";
    }
}

}  // namespace
}  // namespace kv::processing::test
