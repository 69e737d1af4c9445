// SPDX-License-Identifier: MIT
/* A C program built from pkg-config's flags alone:
 *   cc pkgconfig_consumer.c $(pkg-config --cflags --libs tavo)
 * It serialises the message with one int 7 named "id" under tag 5, checks
 * the 23 bytes that any receiver sees, and parses them back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavo.h>

static const unsigned char kExpected[23] = {0x05, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,
                                            0x03, 0x00, 0x00, 0x00, 0x69, 0x64, 0x00, 0x04,
                                            0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};

int main(void) {
    TlvNode *list = InitTlvBaseList();
    TlvNode *parsed = NULL;
    unsigned char *buffer = NULL;
    uint32_t size = 0;
    int value = 0;
    int ok = list != NULL && SetInt2Tlv(7, "id", list) == TAVO_OK &&
             TlvSerialization(&buffer, 5, &size, list) == TAVO_OK && size == sizeof kExpected &&
             memcmp(buffer, kExpected, sizeof kExpected) == 0 &&
             TlvDeserialization(buffer, size, &parsed) == TAVO_OK &&
             GetIntFromTlv(&value, "id", parsed) == TAVO_OK && value == 7;
    FreeList(&list);
    FreeList(&parsed);
    free(buffer);
    if (!ok) {
        fprintf(stderr, "pkgconfig consumer: the TLV round trip failed\n");
        return 1;
    }
    LogMsg(TAVO_LOG_INFO, "consumer (C) ran against %s", "the installed library");
    return 0;
}
