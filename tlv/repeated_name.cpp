// SPDX-License-Identifier: MIT
#include "tlv/repeated_name.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#include <atomic>
#include <memory>

#include "secure/owned.h"

namespace tavo {
namespace {

struct Slot {
    uint64_t hash;
    const TlvNode *node;  // nullptr: free
};

// A message of up to 32 records, the usual size, needs no block of its own.
constexpr size_t kInlineSlots = 64;

uint64_t Fold(uint64_t a, uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;

// The kernel's random bytes of this process, folded so that neither half can
// be read back out of the seed, with the place ASLR gave the library; no
// system call, so a filter on the host's calls never meets this one.
uint64_t ReadSeed() noexcept {
    uint64_t random[2] = {0, 0};
    if (const void *bytes = reinterpret_cast<const void *>(getauxval(AT_RANDOM))) {
        memcpy(random, bytes, sizeof random);
    }
    return Fold(random[0] ^ kMultiplier, random[1] | 1) ^ reinterpret_cast<uintptr_t>(&ReadSeed);
}

// Every thread computes the same value, so a race only repeats the work.
std::atomic<uint64_t> g_seed{0};

uint64_t Seed() noexcept {
    uint64_t seed = g_seed.load(std::memory_order_relaxed);
    if (seed == 0) {
        seed = ReadSeed() | 1;
        g_seed.store(seed, std::memory_order_relaxed);
    }
    return seed;
}

template <typename T>
T Load(const char *p) noexcept {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Every byte of the name goes in; the last word overlaps the one before it
// rather than being copied byte by byte, and the length, mixed in first,
// tells the overlaps apart.
uint64_t HashName(const char *name, size_t length, uint64_t seed) noexcept {
    uint64_t h = seed ^ length;
    uint64_t last;
    if (length >= sizeof(uint64_t)) {
        const char *tail = name + length - sizeof(uint64_t);
        for (; name < tail; name += sizeof(uint64_t)) {
            h = Fold(h ^ Load<uint64_t>(name), kMultiplier);
        }
        last = Load<uint64_t>(tail);
    } else if (length >= sizeof(uint32_t)) {
        last = Load<uint32_t>(name) | uint64_t{Load<uint32_t>(name + length - sizeof(uint32_t))}
                                          << 32;
    } else {
        const auto byte = [name](size_t i) {
            return uint64_t{static_cast<unsigned char>(name[i])};
        };
        last = byte(0) | byte(length / 2) << 8 | byte(length - 1) << 16;
    }
    return Fold(h ^ last, kMultiplier);
}

bool SameName(const TlvNode &a, const TlvNode &b) noexcept {
    return a.nameLen == b.nameLen && memcmp(a.name, b.name, a.nameLen) == 0;
}

// Linear probing at a load of at most one half.
bool InsertFindsRepeat(Slot *slots, size_t mask, const TlvNode *node, uint64_t seed) noexcept {
    const uint64_t hash = HashName(node->name, node->nameLen, seed);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = slots[i];
        if (slot.node == nullptr) {
            slot = Slot{hash, node};
            return false;
        }
        if (slot.hash == hash && SameName(*slot.node, *node)) {
            return true;
        }
    }
}

}  // namespace

RepeatCheck FindRepeatedName(const TlvNode *head, size_t count) noexcept {
    if (count < 2) {
        return RepeatCheck::kNone;
    }
    size_t size = kInlineSlots;
    while (size < 2 * count) {
        size *= 2;
    }
    Slot inlineSlots[kInlineSlots];
    MallocPtr<Slot> block;
    Slot *slots = inlineSlots;
    if (size > kInlineSlots) {
        block.reset(static_cast<Slot *>(calloc(size, sizeof(Slot))));
        if (!block) {
            return RepeatCheck::kNoMemory;
        }
        slots = block.get();
    } else {
        memset(inlineSlots, 0, sizeof inlineSlots);
    }
    const uint64_t seed = Seed();
    for (const TlvNode *node = head->next; node != nullptr; node = node->next) {
        if (InsertFindsRepeat(slots, size - 1, node, seed)) {
            return RepeatCheck::kRepeated;
        }
    }
    return RepeatCheck::kNone;
}

}  // namespace tavo
