// SPDX-License-Identifier: MIT
// Builds a message, sends it through a buffer and reads it back, looks a
// value up in a configuration file and validates an address: the library's
// jobs as a C++ service does them. Exits 0 when every step gave what it should.
#include <tavo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Exercises the library end to end and hands what it allocates to unique_ptr, whose deleters call
// the matching release function, so returns after that point need no cleanup of their own.
// RoundTrip, Lookup and the address check run in that order, and the first one to fail keeps the
// later ones from running. A failure goes through Fail, which names the step on stderr, and ends
// in exit status 1.
struct ListFree {
    void operator()(TlvNode *list) const { FreeList(&list); }
};
using TlvList = std::unique_ptr<TlvNode, ListFree>;

struct BufferFree {
    void operator()(unsigned char *buffer) const { std::free(buffer); }
};

struct FileClose {
    // unique_ptr skips its deleter for a null pointer, so a failed tmpfile does not reach fclose.
    void operator()(FILE *file) const { std::fclose(file); }
};

bool Fail(const char *step) {
    std::fprintf(stderr, "consumer: %s\n", step);
    return false;
}

bool RoundTrip() {
    TlvList list(InitTlvBaseList());
    if (!list || SetInt2Tlv(7, "id", list.get()) != TAVO_OK ||
        SetDouble2Tlv(2.5, "ratio", list.get()) != TAVO_OK) {
        return Fail("building the list failed");
    }
    unsigned char *raw = nullptr;
    uint32_t size = 0;
    if (TlvSerialization(&raw, 5, &size, list.get()) != TAVO_OK) {
        return Fail("serialising failed");
    }
    std::unique_ptr<unsigned char, BufferFree> buffer(raw);
    if (GetTagFromBuf(buffer.get(), size) != 5) {
        return Fail("wrong tag");
    }
    TlvNode *parsed = nullptr;
    if (TlvDeserialization(buffer.get(), size, &parsed) != TAVO_OK) {
        return Fail("parsing failed");
    }
    TlvList received(parsed);
    int id = 0;
    double ratio = 0;
    // 2.5 has an exact binary form, so the double can be compared without a tolerance.
    if (GetIntFromTlv(&id, "id", received.get()) != TAVO_OK || id != 7 ||
        GetDoubleFromTlv(&ratio, "ratio", received.get()) != TAVO_OK || ratio != 2.5) {
        return Fail("values did not survive the round trip");
    }
    return true;
}

bool Lookup() {
    std::unique_ptr<FILE, FileClose> file(std::tmpfile());
    const char text[] = "[server]\nport = 8080\n";
    if (!file || std::fputs(text, file.get()) < 0) {
        return Fail("writing the configuration failed");
    }
    char port[16] = {};
    int number = 0;
    // Each lookup first seeks to the start of the stream, which C also requires between writing
    // and reading it, so no rewind is needed here. Spaces around the equals sign are dropped,
    // which makes the value exactly "8080".
    if (ConfigGetString("server", "port", file.get(), port, sizeof port) != TAVO_OK ||
        std::strcmp(port, "8080") != 0 ||
        ConfigGetInteger("server", "port", file.get(), &number) != TAVO_OK || number != 8080) {
        return Fail("configuration lookup failed");
    }
    return true;
}

}  // namespace

int main() {
    bool ok = RoundTrip() && Lookup();
    if (ok && CheckAvailableIpAddr("192.0.2.1") != 1) {
        ok = Fail("a usable address was refused");
    }
    if (ok) {
        LogMsg(TAVO_LOG_INFO, "consumer (C++) ran against %s", "the installed library");
    }
    return ok ? 0 : 1;
}
