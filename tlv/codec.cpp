// SPDX-License-Identifier: MIT
#include <stdlib.h>
#include <string.h>

#include "log/log_internal.h"
#include "secure/securec.h"
#include "tavo.h"
#include "tlv/repeated_name.h"
#include "tlv/tlv_internal.h"

using tavo::RunLog;

namespace {

using tavo::ByteReader;
using tavo::kFieldLen;
using tavo::kHeaderLen;
using tavo::NodePtr;

// Appends fields to the message buffer; every copy is bounded by the bytes
// left, so a record that does not match the size taken beforehand (a null
// name or value, a list changed in between) fails its copy instead of
// writing past the end.
class ByteWriter {
  public:
    ByteWriter(unsigned char *data, size_t size) noexcept : data_(data), left_(size) {}

    bool Write(const void *src, size_t n) noexcept {
        if (memcpy_s(data_, left_, src, n) != 0) {
            return false;
        }
        data_ += n;
        left_ -= n;
        return true;
    }

  private:
    unsigned char *data_;
    size_t left_;
};

// The failure message of the field that did not fit, or nullptr.
const char *WriteRecord(ByteWriter &out, const TlvNode &node) noexcept {
    const struct {
        const void *src;
        size_t len;
        const char *failure;
    } fields[] = {
        {&node.nameLen, kFieldLen, "Failed to copy the nameLen."},
        {node.name, node.nameLen, "Failed to copy the name."},
        {&node.valueLen, kFieldLen, "Failed to copy the valueLen."},
        {node.value, node.valueLen, "Failed to copy the value."},
    };
    // Unrolled, the two length fields become plain four-byte stores instead of
    // calls to memmove.
#pragma GCC unroll 4
    for (const auto &field : fields) {
        if (!out.Write(field.src, field.len)) {
            return field.failure;
        }
    }
    return nullptr;
}

int SerialFailed(const char *field, const char *stage) noexcept {
    RunLog(TAVO_LOG_ERROR, "%s", field);
    RunLog(TAVO_LOG_ERROR, "%s", stage);
    RunLog(TAVO_LOG_ERROR, "serial tlv data failed.");
    return TAVO_ERR_MEMCPY;
}

// The texts logged for one length-prefixed field of a received record.
struct FieldTexts {
    const char *shortLength;
    const char *badLength;
    const char *noMemory;
    const char *copyFailed;
};

constexpr FieldTexts kNameTexts = {"There is an error in message about nameLen.",
                                   "There is a invalid nameLen.", "Malloc name failed.",
                                   "Failed to copy the name."};
constexpr FieldTexts kValueTexts = {"There is a error in message about valueLen.",
                                    "There is a invalid valueLen.", "Malloc value failed.",
                                    "Failed to copy the value."};

// Reads a length and that many bytes into a fresh block owned by the node.
// With isText the bytes must be a text whose only NUL is the last byte:
// hosts walk TlvNode.name as NUL-terminated text and size their copies by
// nameLen == strlen(name) + 1, so a name without a NUL would let them read
// past the allocation and one with a NUL inside would make the two disagree.
// Either is refused like a bad length.
template <typename T>
bool ReadField(ByteReader &in, uint32_t &length, T *&data, const FieldTexts &texts,
               bool isText) noexcept {
    if (!in.ReadU32(&length)) {
        RunLog(TAVO_LOG_ERROR, "%s", texts.shortLength);
        return false;
    }
    const unsigned char *bytes = in.Peek(length);
    if (length == 0 || bytes == nullptr ||
        (isText && memchr(bytes, '\0', length) != bytes + length - 1)) {
        RunLog(TAVO_LOG_ERROR, "%s", texts.badLength);
        return false;
    }
    data = static_cast<T *>(malloc(length));
    if (data == nullptr) {
        RunLog(TAVO_LOG_ERROR, "%s", texts.noMemory);
        return false;
    }
    if (!in.Read(data, length, length)) {
        RunLog(TAVO_LOG_ERROR, "%s", texts.copyFailed);
        return false;
    }
    return true;
}

// One record at the front of the reader, linked at the front of the list.
bool ReadRecord(ByteReader &in, TlvNode *head) noexcept {
    NodePtr node = tavo::NewNode();
    if (!node) {
        RunLog(TAVO_LOG_ERROR, "Malloc tlvNode failed.");
        RunLog(TAVO_LOG_ERROR, "Failed to get the tlv.");
        return false;
    }
    if (!ReadField(in, node->nameLen, node->name, kNameTexts, true)) {
        RunLog(TAVO_LOG_ERROR, "Failed to get the tlv name or nameLen.");
        RunLog(TAVO_LOG_ERROR, "Failed to get the tlv.");
        return false;
    }
    if (!ReadField(in, node->valueLen, node->value, kValueTexts, false)) {
        RunLog(TAVO_LOG_ERROR, "Failed to get the tlv info.");
        RunLog(TAVO_LOG_ERROR, "Failed to get the tlv.");
        return false;
    }
    tavo::LinkFront(head, std::move(node));
    return true;
}

}  // namespace

namespace tavo {

int SerializationSize(const TlvNode *tlvBaseList, uint32_t *bufLen) noexcept {
    if (tlvBaseList == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The tlv list is null.");
        return TAVO_ERR_INVALID;
    }
    if (bufLen == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The bufLen is null.");
        return TAVO_ERR_INVALID;
    }
    // Records a host linked itself can add up past any 32-bit count, and a
    // wrapped total would pass for a small message. The sum is taken in 64
    // bits and the walk stops as soon as it passes what the count can hold,
    // so it cannot wrap either; such a list is refused and the count left as
    // it was.
    uint64_t total = kHeaderLen;
    for (const TlvNode *node = tlvBaseList->next; node != nullptr && total <= UINT32_MAX;
         node = node->next) {
        total += uint64_t{node->valueLen} + kFieldLen;
        total += uint64_t{node->nameLen} + kFieldLen;
    }
    if (total > UINT32_MAX) {
        RunLog(TAVO_LOG_ERROR, "The size of the tlv list is out of range.");
        return TAVO_ERR_INVALID;
    }
    *bufLen = static_cast<uint32_t>(total);
    return TAVO_OK;
}

}  // namespace tavo

extern "C" int GetSerializationSize(const TlvNode *tlvBaseList, uint32_t *bufLen) noexcept {
    return tavo::SerializationSize(tlvBaseList, bufLen);
}

extern "C" int TlvSerialization(unsigned char **outBuffer, uint32_t tag, uint32_t *size,
                                const TlvNode *tlvBaseList) noexcept {
    if (outBuffer == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The outBuffer should not be null.");
        return TAVO_ERR_INVALID;
    }
    if (*outBuffer != nullptr) {
        RunLog(TAVO_LOG_ERROR, "The *outBuffer should be null.");
        return TAVO_ERR_INVALID;
    }
    if (tag > TAVO_TLV_MAX_TAG) {
        RunLog(TAVO_LOG_ERROR, "The tag of tlv is invalid.");
        return TAVO_ERR_INVALID;
    }
    if (size == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The size should not be null.");
        return TAVO_ERR_INVALID;
    }
    if (tlvBaseList == nullptr || tlvBaseList->next == nullptr) {
        RunLog(TAVO_LOG_ERROR, "List is NULL.");
        return TAVO_ERR_INVALID;
    }
    if (tavo::SerializationSize(tlvBaseList, size) != TAVO_OK || *size == 0 ||
        *size > tavo::kMaxValueLen) {
        RunLog(TAVO_LOG_ERROR, "Get buffer size failed.");
        return TAVO_ERR_INVALID;
    }
    const uint32_t total = *size;
    tavo::MallocPtr<unsigned char> buffer(static_cast<unsigned char *>(malloc(total)));
    if (!buffer) {
        RunLog(TAVO_LOG_ERROR, "Malloc outBuffer failed.");
        return TAVO_ERR_NOMEM;
    }
    // Zero-filled first, so that no byte of a message can be stale heap
    // content, whatever the copies below do.
    (void)memset_s(buffer.get(), total, 0, total);

    ByteWriter out(buffer.get(), total);
    const uint32_t bodyLen = total - kHeaderLen;
    if (!out.Write(&tag, sizeof tag)) {
        return SerialFailed("Failed to copy the tag.", "Set tag and length to buffer failed.");
    }
    if (!out.Write(&bodyLen, sizeof bodyLen)) {
        return SerialFailed("Failed to copy the buffer value len.",
                            "Set tag and length to buffer failed.");
    }
    for (const TlvNode *node = tlvBaseList->next; node != nullptr; node = node->next) {
        const char *failure = WriteRecord(out, *node);
        if (failure != nullptr) {
            return SerialFailed(failure, "Set tlvNode to buffer failed.");
        }
    }
    *outBuffer = buffer.release();
    return TAVO_OK;
}

extern "C" uint32_t GetTagFromBuf(const unsigned char *buffer, uint32_t count) noexcept {
    uint32_t tag = 0;
    if (buffer == nullptr || !ByteReader(buffer, count).ReadU32(&tag)) {
        RunLog(TAVO_LOG_ERROR, "Get buffer is NULL or length is too short.");
        return TAVO_ERR_INVALID;
    }
    return tag;
}

extern "C" int TlvDeserialization(const unsigned char *inBuffer, uint32_t inBufLen,
                                  TlvNode **tlvBaseList) noexcept {
    if (inBuffer == nullptr) {
        RunLog(TAVO_LOG_ERROR, "InBuffer is NULL.");
        return TAVO_ERR_INVALID;
    }
    if (inBufLen < kHeaderLen || inBufLen > tavo::kMaxValueLen) {
        RunLog(TAVO_LOG_ERROR, "InBufLen is invalid.");
        return TAVO_ERR_BAD_LENGTH;
    }
    ByteReader in(inBuffer, inBufLen);
    uint32_t bodyLen = 0;
    if (!in.Skip(kFieldLen) || !in.ReadU32(&bodyLen)) {
        RunLog(TAVO_LOG_ERROR, "Get buffer len failed.");
        return TAVO_ERR_MEMCPY;
    }
    if (bodyLen != in.remaining()) {
        RunLog(TAVO_LOG_ERROR, "The inBufferLen is invalid: inBufLen = %u, valueLen = %u", inBufLen,
               bodyLen);
        return TAVO_ERR_BAD_LENGTH;
    }
    if (tlvBaseList == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The tlvBaseList is NULL.");
        return TAVO_ERR_INVALID;
    }
    if (*tlvBaseList != nullptr) {
        RunLog(TAVO_LOG_ERROR, "The *tlvBaseList is not NULL.");
        return TAVO_ERR_INVALID;
    }
    // The list stays ours until the last record is in: a malformed record
    // discards the whole message, so the caller never sees part of one.
    tavo::ListPtr list(tavo::NewList());
    if (!list) {
        RunLog(TAVO_LOG_ERROR, "List is NULL.");
        return TAVO_ERR_LIST_HEAD;
    }
    size_t count = 0;
    for (; !in.empty(); ++count) {
        if (!ReadRecord(in, list.get())) {
            return TAVO_ERR_BAD_RECORD;
        }
    }
    // Lookups find the record nearest the head, the later one on the wire,
    // and serialising writes the chain reversed: a relay that parses and
    // sends on a name given twice would flip which value the next hop reads.
    // The setters never store a name twice, so no sender of ours makes such
    // a buffer.
    switch (tavo::FindRepeatedName(list.get(), count)) {
        case tavo::RepeatCheck::kNone:
            break;
        case tavo::RepeatCheck::kRepeated:
            RunLog(TAVO_LOG_ERROR, "Data repeated.");
            return TAVO_ERR_REPEATED;
        case tavo::RepeatCheck::kNoMemory:
            RunLog(TAVO_LOG_ERROR, "Malloc name table failed.");
            return TAVO_ERR_NOMEM;
    }
    *tlvBaseList = list.release();
    return TAVO_OK;
}
