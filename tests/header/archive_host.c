/* SPDX-License-Identifier: MIT */
/* A host linked with libtavo.a that has functions and a variable of its own
 * under names the library uses inside itself. Each side must keep its own:
 * the library's calls never reach the host's functions, and the host's calls
 * and its variable are its own. Were those names global in the archive, the
 * link would fail on the variable, or the host's memcpy_s would silently
 * replace the library's (which is weak, being inline). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavo.h>

static int g_hostCalls;

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count) {
    (void)dest, (void)destMax, (void)src, (void)count;
    ++g_hostCalls;
    return 99;
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...) {
    (void)dest, (void)destMax, (void)format;
    ++g_hostCalls;
    return -99;
}

const char *g_logFile = "the host's own";

int main(void) {
    TlvNode *list = InitTlvBaseList();
    TlvNode *parsed = NULL;
    unsigned char *wire = NULL;
    uint32_t size = 0;
    int value = 0;
    int ok = list != NULL && SetInt2Tlv(7, "id", list) == TAVO_OK &&
             SetData2Tlv("eth0", 5, "ifname", list) == TAVO_OK &&
             TlvSerialization(&wire, 5, &size, list) == TAVO_OK &&
             TlvDeserialization(wire, size, &parsed) == TAVO_OK &&
             GetIntFromTlv(&value, "id", parsed) == TAVO_OK && value == 7;
    FreeList(&list);
    FreeList(&parsed);
    free(wire);
    LogMsg(TAVO_LOG_INFO, "logged by the library with %d%s", 4, " arguments");
    if (!ok || g_hostCalls != 0) {
        fprintf(stderr, "the library's calls went astray: round trip %s, %d host calls\n",
                ok ? "ok" : "failed", g_hostCalls);
        return 1;
    }
    char buffer[8];
    if (memcpy_s(buffer, sizeof buffer, "x", 1) != 99 || sprintf_s(buffer, 8, "%d", 1) != -99 ||
        g_hostCalls != 2 || strcmp(g_logFile, "the host's own") != 0) {
        fprintf(stderr, "the host's own names were taken by the library\n");
        return 1;
    }
    return 0;
}
