// SPDX-License-Identifier: MIT
// Parses untrusted bytes as a TLV message. A parsed list must serialise back
// to a message of the input's length, parse again, and after the second pass
// (which reverses the records once more) give back the input's body exactly;
// every name must be a text whose length is nameLen - 1.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tavo.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Serialises list under tag, checks the length against expected, and returns
// the buffer (the caller frees it).
unsigned char *Reserialise(const TlvNode *list, uint32_t tag, uint32_t expected) {
    uint32_t size = 0;
    Check(GetSerializationSize(list, &size) == TAVO_OK && size == expected);
    unsigned char *out = nullptr;
    int rc = TlvSerialization(&out, tag, &size, list);
    Check(rc == TAVO_OK && out != nullptr && size == expected);
    return out;
}

void ReadEveryValue(const TlvNode *list) {
    for (const TlvNode *node = list->next; node != nullptr; node = node->next) {
        // The parser only keeps names whose one NUL is their last byte.
        Check(node->nameLen > 0 &&
              memchr(node->name, '\0', node->nameLen) == node->name + node->nameLen - 1);
        size_t len = node->nameLen - 1;
        if (len == 0 || len > 128) {
            continue;  // no getter can name it
        }
        unsigned char *value = nullptr;
        uint32_t valueLen = 0;
        Check(GetDataAndLenFromTlv(&value, &valueLen, node->name, list) == TAVO_OK);
        Check(value != nullptr && valueLen > 0);
        free(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    // Every malformed input logs; a level below CRITICAL keeps the run quiet.
    g_logWrapper.logLevel = -1;
    const uint32_t len = static_cast<uint32_t>(size);
    TlvNode *list = nullptr;
    if (TlvDeserialization(data, len, &list) != TAVO_OK) {
        Check(list == nullptr);
        return 0;
    }
    Check(list != nullptr);
    ReadEveryValue(list);
    if (list->next == nullptr) {
        uint32_t empty = 0;
        Check(GetSerializationSize(list, &empty) == TAVO_OK && empty == 8);
        FreeList(&list);
        Check(list == nullptr);
        return 0;
    }
    unsigned char *once = Reserialise(list, 0, len);
    FreeList(&list);

    TlvNode *again = nullptr;
    Check(TlvDeserialization(once, len, &again) == TAVO_OK);
    unsigned char *twice = Reserialise(again, 0, len);
    FreeList(&again);
    Check(memcmp(twice + 4, data + 4, len - 4) == 0);
    free(once);
    free(twice);
    return 0;
}
