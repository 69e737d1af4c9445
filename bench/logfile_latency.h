// SPDX-License-Identifier: MIT
// How long one log call took, from the call to its return, gathered over
// every thread of every worker process of a run.
#pragma once

#include <stdint.h>

namespace tavo::bench {

// Eight buckets per doubling: a percentile read from it is within 9 % of
// the true one. Small enough to travel through a pipe in one atomic write.
class LatencyHistogram {
  public:
    static constexpr int kSubBuckets = 8;
    static constexpr int kBuckets = 40 * kSubBuckets;  // up to 2^40 ns, about 18 minutes

    void Add(uint64_t ns) noexcept;
    void Merge(const LatencyHistogram &other) noexcept;
    uint64_t count() const noexcept { return count_; }
    uint64_t maxNs() const noexcept { return max_; }
    // The q-quantile (0 < q < 1), in ns: the middle of its bucket.
    double QuantileNs(double q) const noexcept;

  private:
    static int BucketOf(uint64_t ns) noexcept;
    static double LowerNs(int bucket) noexcept;

    uint32_t buckets_[kBuckets] = {};
    uint64_t count_ = 0;
    uint64_t max_ = 0;
};

}  // namespace tavo::bench
