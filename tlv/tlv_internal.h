// SPDX-License-Identifier: MIT
// Shared by the list operations and the wire codec.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>

#include "secure/owned.h"
#include "secure/securec.h"
#include "tavo.h"

namespace tavo {

// The limits are tavo.h's; the largest tag is used as TAVO_TLV_MAX_TAG, so
// that no name here clashes with tavo.hpp's tavo::kMaxTag.
inline constexpr uint32_t kMaxValueLen = TAVO_TLV_MAX_VALUE_LEN;  // also the largest message
inline constexpr size_t kMaxNameChars = TAVO_TLV_MAX_NAME_LEN;
inline constexpr uint32_t kHeaderLen = 8;  // tag and body length
inline constexpr uint32_t kFieldLen = 4;   // every length field on the wire

// 0 when name is present and 1 to 128 characters long; otherwise logs why and
// returns 111. On success *length (if given) receives the text length.
int CheckDataName(const char *name, size_t *length = nullptr) noexcept;

// The body of the typed getters: copies the stored value of name, which must
// not be longer than size, into the caller's variable.
int GetDataFromTlv(void *value, uint32_t size, const char *name,
                   const TlvNode *tlvBaseList) noexcept;

// The first record in chain order whose name, read as NUL-terminated text
// within its nameLen bytes, equals the first length bytes of name. The head
// is never compared.
const TlvNode *FindRecord(const TlvNode *tlvBaseList, const char *name, size_t length) noexcept;

// The bodies of InitTlvBaseList, SetData2Tlv, FreeList and
// GetSerializationSize, which tavo.h describes, for the library's own
// callers.
TlvNode *NewList() noexcept;
int SetData(const void *value, uint32_t valueLen, const char *name, TlvNode *tlvBaseList) noexcept;
void FreeTlvList(TlvNode **tlvBaseList) noexcept;
int SerializationSize(const TlvNode *tlvBaseList, uint32_t *bufLen) noexcept;

// Frees a node together with its name and value, whichever are present; the
// chain behind it is left alone.
struct NodeDeleter {
    void operator()(TlvNode *node) const noexcept;
};
using NodePtr = std::unique_ptr<TlvNode, NodeDeleter>;

// Owns a whole list, head and records.
struct ListDeleter {
    void operator()(TlvNode *head) const noexcept { FreeTlvList(&head); }
};
using ListPtr = std::unique_ptr<TlvNode, ListDeleter>;

// A node with every field zero or null, or an empty pointer when malloc fails.
// Inline, like LinkFront: the parser calls both once per record.
inline NodePtr NewNode() noexcept {
    NodePtr node(static_cast<TlvNode *>(malloc(sizeof(TlvNode))));
    if (node) {
        *node = TlvNode{0, nullptr, 0, nullptr, nullptr};
    }
    return node;
}

// Puts node right behind the head, so the chain holds the newest record first.
inline void LinkFront(TlvNode *head, NodePtr node) noexcept {
    node->next = head->next;
    head->next = node.release();
}

// Reads fields in order from a byte range; every read checks the bytes left
// first, so no offset arithmetic can step past the end.
class ByteReader {
  public:
    ByteReader(const unsigned char *data, size_t size) noexcept : data_(data), left_(size) {}

    size_t remaining() const noexcept { return left_; }
    bool empty() const noexcept { return left_ == 0; }
    // The next n bytes without consuming them, or nullptr when fewer are left.
    const unsigned char *Peek(size_t n) const noexcept { return n <= left_ ? data_ : nullptr; }
    // Copies n bytes into dest (destSize bytes) and consumes them; false when
    // fewer are left or the copy is refused, and then nothing is consumed.
    bool Read(void *dest, size_t destSize, size_t n) noexcept {
        if (n > left_ || memcpy_s(dest, destSize, data_, n) != 0) {
            return false;
        }
        Skip(n);
        return true;
    }
    // Wire integers are unaligned and in host byte order.
    bool ReadU32(uint32_t *out) noexcept { return Read(out, sizeof *out, sizeof *out); }
    bool Skip(size_t n) noexcept {
        if (n > left_) {
            return false;
        }
        data_ += n;
        left_ -= n;
        return true;
    }

  private:
    const unsigned char *data_;
    size_t left_;
};

}  // namespace tavo
