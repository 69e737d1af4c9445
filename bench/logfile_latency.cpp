// SPDX-License-Identifier: MIT
#include "logfile_latency.h"

#include <math.h>

namespace tavo::bench {

int LatencyHistogram::BucketOf(uint64_t ns) noexcept {
    // Values 0 to 7 get a bucket each, which also keeps zero away from __builtin_clzll, where it
    // is undefined.
    if (ns < kSubBuckets) {
        return static_cast<int>(ns);
    }
    const int octave = 63 - __builtin_clzll(ns);  // ns >= 2^octave, octave >= 3
    // The three bits below the top one pick the sub-bucket.
    const int sub = static_cast<int>((ns >> (octave - 3)) & (kSubBuckets - 1));
    // Continues from the exact buckets without a gap: 8 ns gives bucket 8, and 100 ns has octave 6
    // and sub 4, so bucket 36.
    const int bucket = (octave - 2) * kSubBuckets + sub;
    return bucket < kBuckets ? bucket : kBuckets - 1;
}

double LatencyHistogram::LowerNs(int bucket) noexcept {
    if (bucket < kSubBuckets) {
        return bucket;
    }
    // Inverts BucketOf: bucket 36 gives octave 6 and sub 4, so 1.5 * 64 = 96 ns.
    const int octave = bucket / kSubBuckets + 2;
    const int sub = bucket % kSubBuckets;
    return ldexp(1.0 + sub / static_cast<double>(kSubBuckets), octave);
}

void LatencyHistogram::Add(uint64_t ns) noexcept {
    ++buckets_[BucketOf(ns)];
    ++count_;
    if (ns > max_) {
        max_ = ns;
    }
}

void LatencyHistogram::Merge(const LatencyHistogram &other) noexcept {
    for (int i = 0; i < kBuckets; ++i) {
        buckets_[i] += other.buckets_[i];
    }
    count_ += other.count_;
    if (other.max_ > max_) {
        max_ = other.max_;
    }
}

double LatencyHistogram::QuantileNs(double q) const noexcept {
    if (count_ == 0) {
        return 0;
    }
    // Zero-based rank: q 0.5 of 4 samples gives 2, the third smallest.
    const auto rank = static_cast<uint64_t>(q * static_cast<double>(count_));
    uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += buckets_[i];
        if (seen > rank) {
            const double mid = (LowerNs(i) + LowerNs(i + 1)) / 2;
            // The middle can exceed every sample: a lone 97 ns falls in 96 to 104, whose middle is
            // 100, so max_ caps it.
            return mid < static_cast<double>(max_) ? mid : static_cast<double>(max_);
        }
    }
    return static_cast<double>(max_);
}

}  // namespace tavo::bench
