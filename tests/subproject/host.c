// SPDX-License-Identifier: MIT
/* The parent's own program: a TLV round trip through the library that was
 * built with it. */
#include <stdio.h>
#include <stdlib.h>
#include <tavo.h>

int main(void) {
    TlvNode *list = InitTlvBaseList();
    unsigned char *buffer = NULL;
    uint32_t size = 0;
    int value = 0;
    TlvNode *parsed = NULL;
    int ok = list != NULL && SetInt2Tlv(7, "id", list) == TAVO_OK &&
             TlvSerialization(&buffer, 5, &size, list) == TAVO_OK;
    FreeList(&list);
    ok = ok && TlvDeserialization(buffer, size, &parsed) == TAVO_OK &&
         GetIntFromTlv(&value, "id", parsed) == TAVO_OK && value == 7;
    FreeList(&parsed);
    free(buffer);
    printf("%s %s\n", TAVO_VERSION_STRING, ok ? "ok" : "failed");
    return ok ? 0 : 1;
}
