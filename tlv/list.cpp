// SPDX-License-Identifier: MIT
#include <stdlib.h>
#include <string.h>

#include "log/log_internal.h"
#include "secure/securec.h"
#include "tavo.h"
#include "tlv/tlv_internal.h"

using tavo::RunLog;

namespace tavo {

void NodeDeleter::operator()(TlvNode *node) const noexcept {
    free(node->name);
    free(node->value);
    free(node);
}

int CheckDataName(const char *name, size_t *length) noexcept {
    if (name == nullptr) {
        RunLog(TAVO_LOG_ERROR, "Data name is NULL.");
        return TAVO_ERR_INVALID;
    }
    // A name is never longer than 128 characters, so the length need not be
    // read further than one character past that.
    size_t len = strnlen(name, kMaxNameChars + 1);
    if (len == 0 || len > kMaxNameChars) {
        RunLog(TAVO_LOG_ERROR, "The length of name is invalid.");
        return TAVO_ERR_INVALID;
    }
    if (length != nullptr) {
        *length = len;
    }
    return TAVO_OK;
}

namespace {

// Names sit at any byte offset of their blocks: a copy into a local is the
// unaligned load, and compilers make it one instruction.
template <typename T>
inline T Load(const char *p) noexcept {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t Word(const char *p) noexcept {
    return Load<uint64_t>(p);
}
inline uint32_t Half(const char *p) noexcept {
    return Load<uint32_t>(p);
}

// Compares the first length bytes of two names a word at a time, the last
// word overlapping the one before; every load stays inside those bytes. The
// duplicate test runs this once per record on every set, and a byte loop pays
// a mispredicted branch wherever two names of a message part.
inline bool SameText(const char *a, const char *b, size_t length) noexcept {
    if (length >= sizeof(uint64_t)) {
        for (size_t i = 0; i + sizeof(uint64_t) < length; i += sizeof(uint64_t)) {
            if (Word(a + i) != Word(b + i)) {
                return false;
            }
        }
        size_t last = length - sizeof(uint64_t);
        return Word(a + last) == Word(b + last);
    }
    if (length >= sizeof(uint32_t)) {
        size_t last = length - sizeof(uint32_t);
        return Half(a) == Half(b) && Half(a + last) == Half(b + last);
    }
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The first record from the newest whose name is the wanted text of length
// characters; sameBytes(p) tells whether the first length bytes at p are the
// wanted ones.
template <typename SameBytes>
const TlvNode *Walk(const TlvNode *tlvBaseList, size_t length, SameBytes sameBytes) noexcept {
    for (const TlvNode *node = tlvBaseList->next; node != nullptr; node = node->next) {
        // Equal texts need the record's NUL at offset length, inside its
        // nameLen bytes. Testing nameLen first settles many records of
        // another length without reading their names, and keeps every read
        // within nameLen, which matters for received names that carry a NUL
        // before their last byte.
        if (node->name == nullptr || node->nameLen <= length) {
            continue;
        }
        if (sameBytes(node->name) && node->name[length] == '\0') {
            return node;
        }
    }
    return nullptr;
}

}  // namespace

// The lookup walks every record, so the comparison is picked once per lookup,
// with the wanted bytes already in registers, rather than once per record.
// Names of 4 to 16 characters, the usual ones, take two overlapping loads.
const TlvNode *FindRecord(const TlvNode *tlvBaseList, const char *name, size_t length) noexcept {
    if (length >= sizeof(uint64_t) && length <= 2 * sizeof(uint64_t)) {
        const size_t last = length - sizeof(uint64_t);
        const uint64_t head = Word(name);
        const uint64_t tail = Word(name + last);
        return Walk(tlvBaseList, length,
                    [=](const char *p) { return Word(p) == head && Word(p + last) == tail; });
    }
    if (length >= sizeof(uint32_t) && length < sizeof(uint64_t)) {
        const size_t last = length - sizeof(uint32_t);
        const uint32_t head = Half(name);
        const uint32_t tail = Half(name + last);
        return Walk(tlvBaseList, length,
                    [=](const char *p) { return Half(p) == head && Half(p + last) == tail; });
    }
    return Walk(tlvBaseList, length, [=](const char *p) { return SameText(p, name, length); });
}

int GetDataFromTlv(void *value, uint32_t size, const char *name,
                   const TlvNode *tlvBaseList) noexcept {
    if (value == nullptr) {
        RunLog(TAVO_LOG_ERROR, "Data value is NULL.");
        return TAVO_ERR_INVALID;
    }
    size_t length = 0;
    int rc = CheckDataName(name, &length);
    if (rc != TAVO_OK) {
        return rc;
    }
    if (tlvBaseList == nullptr || tlvBaseList->next == nullptr) {
        RunLog(TAVO_LOG_ERROR, "List is NULL.");
        return TAVO_ERR_INVALID;
    }
    const TlvNode *record = FindRecord(tlvBaseList, name, length);
    if (record == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The data (%s) is not exist in this list", name);
        return TAVO_ERR_NOT_FOUND;
    }
    // A value wider than the variable is refused whole, never cut to fit.
    if (memcpy_s(value, size, record->value, record->valueLen) != 0) {
        RunLog(TAVO_LOG_ERROR, "Failed to copy the %s value.", name);
        return TAVO_ERR_MEMCPY;
    }
    return TAVO_OK;
}

}  // namespace tavo

namespace {

// The same number, with nothing known about its range. Knowing that a name
// has at most 129 bytes, GCC expands the copy of one inline as a rep movsq,
// whose start-up costs more than a call to memmove for the few bytes a name
// has.
inline uint32_t Unbounded(uint32_t n) noexcept {
    asm("" : "+r"(n));
    return n;
}

template <typename T>
int SetScalar(T value, const char *name, TlvNode *tlvBaseList) noexcept {
    return tavo::SetData(&value, sizeof value, name, tlvBaseList);
}

template <typename T>
int GetScalar(T *value, const char *name, const TlvNode *tlvBaseList) noexcept {
    return tavo::GetDataFromTlv(value, sizeof(T), name, tlvBaseList);
}

}  // namespace

namespace tavo {

TlvNode *NewList() noexcept {
    tavo::NodePtr head = tavo::NewNode();
    if (!head) {
        RunLog(TAVO_LOG_ERROR, "Malloc list head failed.");
    }
    return head.release();
}

int SetData(const void *value, uint32_t valueLen, const char *name, TlvNode *tlvBaseList) noexcept {
    if (value == nullptr || valueLen == 0 || valueLen > tavo::kMaxValueLen) {
        RunLog(TAVO_LOG_ERROR, "Value is null or valueLen is invalid.");
        return TAVO_ERR_INVALID;
    }
    size_t length = 0;
    int rc = tavo::CheckDataName(name, &length);
    if (rc != TAVO_OK) {
        return rc;
    }
    if (tlvBaseList == nullptr) {
        RunLog(TAVO_LOG_ERROR, "List is NULL.");
        return TAVO_ERR_INVALID;
    }
    if (tavo::FindRecord(tlvBaseList, name, length) != nullptr) {
        RunLog(TAVO_LOG_ERROR, "Data repeated.");
        return TAVO_ERR_REPEATED;
    }
    // The node frees whatever it already holds if a later step fails, so the
    // list only ever sees a complete record.
    tavo::NodePtr node = tavo::NewNode();
    if (!node) {
        RunLog(TAVO_LOG_ERROR, "Malloc tlvNode failed.");
        return TAVO_ERR_NOMEM;
    }
    node->valueLen = valueLen;
    node->value = static_cast<unsigned char *>(malloc(valueLen));
    if (node->value == nullptr) {
        RunLog(TAVO_LOG_ERROR, "Malloc value failed.");
        return TAVO_ERR_NOMEM;
    }
    if (memcpy_s(node->value, valueLen, value, valueLen) != 0) {
        RunLog(TAVO_LOG_ERROR, "Failed to copy the %s value.", name);
        return TAVO_ERR_MEMCPY;
    }
    node->nameLen = Unbounded(static_cast<uint32_t>(length + 1));
    node->name = static_cast<char *>(malloc(node->nameLen));
    if (node->name == nullptr) {
        RunLog(TAVO_LOG_ERROR, "Malloc name failed.");
        return TAVO_ERR_NOMEM;
    }
    if (memcpy_s(node->name, node->nameLen, name, node->nameLen) != 0) {
        RunLog(TAVO_LOG_ERROR, "Failed to copy the %s name.", name);
        return TAVO_ERR_MEMCPY;
    }
    tavo::LinkFront(tlvBaseList, std::move(node));
    return TAVO_OK;
}

}  // namespace tavo

extern "C" TlvNode *InitTlvBaseList(void) noexcept {
    return tavo::NewList();
}

extern "C" int SetData2Tlv(const void *value, uint32_t valueLen, const char *name,
                           TlvNode *tlvBaseList) noexcept {
    return tavo::SetData(value, valueLen, name, tlvBaseList);
}

extern "C" int SetInt2Tlv(int value, const char *name, TlvNode *tlvBaseList) noexcept {
    return SetScalar(value, name, tlvBaseList);
}
extern "C" int SetChar2Tlv(char value, const char *name, TlvNode *tlvBaseList) noexcept {
    return SetScalar(value, name, tlvBaseList);
}
extern "C" int SetShort2Tlv(short value, const char *name, TlvNode *tlvBaseList) noexcept {
    return SetScalar(value, name, tlvBaseList);
}
extern "C" int SetLong2Tlv(int64_t value, const char *name, TlvNode *tlvBaseList) noexcept {
    return SetScalar(value, name, tlvBaseList);
}
extern "C" int SetFloat2Tlv(float value, const char *name, TlvNode *tlvBaseList) noexcept {
    return SetScalar(value, name, tlvBaseList);
}
extern "C" int SetDouble2Tlv(double value, const char *name, TlvNode *tlvBaseList) noexcept {
    return SetScalar(value, name, tlvBaseList);
}

extern "C" int GetIntFromTlv(int *value, const char *name, const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}
extern "C" int GetUint32FromTlv(uint32_t *value, const char *name,
                                const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}
extern "C" int GetCharFromTlv(char *value, const char *name, const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}
extern "C" int GetShortFromTlv(short *value, const char *name,
                               const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}
extern "C" int GetLongFromTlv(int64_t *value, const char *name,
                              const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}
extern "C" int GetFloatFromTlv(float *value, const char *name,
                               const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}
extern "C" int GetDoubleFromTlv(double *value, const char *name,
                                const TlvNode *tlvBaseList) noexcept {
    return GetScalar(value, name, tlvBaseList);
}

extern "C" int GetDataAndLenFromTlv(unsigned char **value, uint32_t *valueLen, const char *name,
                                    const TlvNode *tlvBaseList) noexcept {
    if (value == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The value should not be NULL.");
        return TAVO_ERR_INVALID;
    }
    if (*value != nullptr) {
        RunLog(TAVO_LOG_ERROR, "The *value should be NULL.");
        return TAVO_ERR_INVALID;
    }
    if (tlvBaseList == nullptr || tlvBaseList->next == nullptr) {
        RunLog(TAVO_LOG_ERROR, "List is NULL.");
        return TAVO_ERR_INVALID;
    }
    size_t length = 0;
    int rc = tavo::CheckDataName(name, &length);
    if (rc != TAVO_OK) {
        return rc;
    }
    if (valueLen == nullptr) {
        RunLog(TAVO_LOG_ERROR, "Value is NULL.");
        return TAVO_ERR_INVALID;
    }
    const TlvNode *record = tavo::FindRecord(tlvBaseList, name, length);
    if (record == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The data (%s) is not exist in this list", name);
        return TAVO_ERR_NOT_FOUND;
    }
    if (record->value == nullptr || record->valueLen == 0) {
        RunLog(TAVO_LOG_ERROR, "Data value is NULL.");
        return TAVO_ERR_NOT_FOUND;
    }
    *valueLen = record->valueLen;
    tavo::MallocPtr<unsigned char> copy(static_cast<unsigned char *>(malloc(record->valueLen)));
    if (!copy) {
        RunLog(TAVO_LOG_ERROR, "Malloc value head failed.");
        return TAVO_ERR_NOMEM;
    }
    if (memcpy_s(copy.get(), record->valueLen, record->value, record->valueLen) != 0) {
        RunLog(TAVO_LOG_ERROR, "Failed to copy the value.");
        return TAVO_ERR_MEMCPY;
    }
    *value = copy.release();
    return TAVO_OK;
}

namespace tavo {

void FreeTlvList(TlvNode **tlvBaseList) noexcept {
    if (tlvBaseList == nullptr) {
        RunLog(TAVO_LOG_ERROR, "The tlvBaseList is NULL.");
        return;
    }
    if (*tlvBaseList == nullptr) {
        RunLog(TAVO_LOG_INFO, "List is NULL.");
        return;
    }
    // Head first, then the records in chain order; the caller's pointer always
    // names what is still left, so it ends up null.
    while (*tlvBaseList != nullptr) {
        tavo::NodePtr node(*tlvBaseList);
        *tlvBaseList = node->next;
    }
}

}  // namespace tavo

extern "C" void FreeList(TlvNode **tlvBaseList) noexcept {
    tavo::FreeTlvList(tlvBaseList);
}
