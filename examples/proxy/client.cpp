// SPDX-License-Identifier: MIT
// The proxy's client: asks COUNT times for the address of NAME and checks
// every reply, or asks the proxy to stop.
//
//   tavo_client SOCKET NAME [COUNT]     prints the address; exit 0 when every
//                                       reply gave it, 1 otherwise
//   tavo_client SOCKET --stop
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tavo.hpp>

#include "protocol.h"

namespace {

// Returns a connected descriptor that the caller must close, or -1 with no descriptor left open.
int Connect(const char *path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its NUL: one exactly as long as sun_path is refused, so the
    // copy of length + 1 bytes stays inside the array.
    if (std::strlen(path) >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path, std::strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request and its reply; the reply's status, or why there was none.
tavo::Result Ask(int fd, std::uint32_t tag, int seq, const char *name, std::string *address) {
    tavo::List request;
    if (tavo::Result r = request.Set("seq", seq); !r) {
        return r;
    }
    // A null name marks a stop request, which carries only "seq".
    if (name != nullptr) {
        if (tavo::Result r = request.SetString("name", name); !r) {
            return r;
        }
    }
    if (tavo::Result r = tavo::WriteMessage(fd, tag, request); !r) {
        return r;
    }
    tavo::Expected<tavo::Message> reply = tavo::ReadMessage(fd, proxy::kMaxMessage);
    if (!reply) {
        return reply.result();
    }
    // A reply without a readable "seq" counts as -1, which cannot match because main numbers its
    // requests from 1.
    if (reply->tag != proxy::kReply || reply->list.Get<int>("seq").value_or(-1) != seq) {
        return tavo::Result(TAVO_ERR_BAD_RECORD);
    }
    tavo::Expected<int> status = reply->list.Get<int>("status");
    if (!status) {
        return status.result();
    }
    // The address is read only after a successful lookup; a stop reply succeeds without one, hence
    // the test of name.
    if (*status == TAVO_OK && name != nullptr) {
        tavo::Expected<std::string> text = reply->list.GetString("address");
        if (!text) {
            return text.result();
        }
        *address = *text;
    }
    // The proxy's own code becomes the result, so main handles a refused lookup like a local
    // failure.
    return tavo::Result(*status);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: tavo_client SOCKET NAME [COUNT] | SOCKET --stop\n");
        return 2;
    }
    const bool stop = std::strcmp(argv[2], "--stop") == 0;
    const int count = argc == 4 ? std::atoi(argv[3]) : 1;
    int fd = Connect(argv[1]);
    if (fd < 0) {
        std::fprintf(stderr, "tavo_client: cannot connect to %s\n", argv[1]);
        return 1;
    }
    std::string address;
    tavo::Result status;
    // All requests share one connection. With COUNT 3, seq runs 1, 2, 3 unless a failure ends the
    // loop early, keeping its status for the message below; a stop is sent once whatever COUNT
    // says.
    for (int seq = 1; seq <= (stop ? 1 : count) && status; ++seq) {
        status =
            Ask(fd, stop ? proxy::kStop : proxy::kLookup, seq, stop ? nullptr : argv[2], &address);
    }
    close(fd);
    if (!status) {
        std::fprintf(stderr, "tavo_client: %s: %s (%d)\n", argv[2], status.text(), status.code());
        return 1;
    }
    if (!stop) {
        // Each successful lookup overwrites address, so this is the last reply's text.
        std::printf("%s\n", address.c_str());
    }
    return 0;
}
