// SPDX-License-Identifier: MIT
// A proxy in miniature: it logs as a type-1 host whose configuration file
// names its log directories, and answers lookups over a Unix socket with
// addresses from the same file.
//
//   tavo_proxy CONFIG
//
// CONFIG holds [TESSAR_LOG] for the logs, [PROXY] Socket = PATH, and
// [ROUTES] NAME = ADDRESS. Clients are served one after the other, each until
// it hangs up; a stop request ends the proxy. Exit status 0 after a stop, 1
// when it cannot start.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <tavo.hpp>

#include "protocol.h"

namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::optional<std::string> Setting(FILE *config, const char *section, const std::string &key) {
    char value[4096] = {};  // no value is longer than a line
    if (ConfigGetString(section, key.c_str(), config, value, sizeof value) != TAVO_OK) {
        return std::nullopt;
    }
    return std::string(value);
}

// The reply to a lookup, or the failure to build one.
tavo::Expected<tavo::List> Answer(const tavo::List &request, FILE *config) {
    tavo::List reply;
    if (tavo::Result r = reply.Set("seq", request.Get<int>("seq").value_or(-1)); !r) {
        return r;
    }
    tavo::Expected<std::string> name = request.GetString("name");
    tavo::Result status = name.result();
    if (name) {
        std::optional<std::string> address = Setting(config, "ROUTES", *name);
        if (!address) {
            status = tavo::Result(TAVO_ERR_NOT_FOUND);
        } else if (CheckAvailableIpAddr(address->c_str()) != 1) {
            status = tavo::Result(TAVO_ERR_INVALID);
        } else {
            status = reply.SetString("address", *address);
        }
    }
    OpLogMsg(TAVO_LOG_INFO, "lookup of %s: %s", name ? name->c_str() : "(no name)", status.text());
    if (tavo::Result r = reply.Set("status", status.code()); !r) {
        return r;
    }
    return reply;
}

tavo::Expected<tavo::List> StopReply(const tavo::List &request) {
    tavo::List reply;
    if (tavo::Result r = reply.Set("seq", request.Get<int>("seq").value_or(-1)); !r) {
        return r;
    }
    if (tavo::Result r = reply.Set("status", TAVO_OK); !r) {
        return r;
    }
    return reply;
}

// Serves one client until it hangs up; false once it asked for the stop.
bool Serve(int client, FILE *config) {
    for (;;) {
        tavo::Expected<tavo::Message> request = tavo::ReadMessage(client, proxy::kMaxMessage);
        if (!request) {
            if (request.code() != TAVO_ERR_END_OF_STREAM) {
                LogMsg(TAVO_LOG_WARN, "request not read: %s", request.result().text());
            }
            return true;
        }
        const bool stop = request->tag == proxy::kStop;
        tavo::Expected<tavo::List> reply =
            stop ? StopReply(request->list) : Answer(request->list, config);
        if (!reply) {
            LogMsg(TAVO_LOG_WARN, "reply not built: %s", reply.result().text());
            return true;
        }
        if (tavo::Result sent = tavo::WriteMessage(client, proxy::kReply, *reply); !sent) {
            LogMsg(TAVO_LOG_WARN, "reply not sent: %s", sent.text());
            return true;
        }
        if (stop) {
            SecLogMsg(TAVO_LOG_WARN, "stop requested by a client");
            return false;
        }
    }
}

int Listen(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavo_proxy CONFIG\n");
        return 2;
    }
    // A file-size limit loses log lines with the library's message instead of
    // killing the proxy.
    signal(SIGXFSZ, SIG_IGN);
    if (int rc = InitLog(TAVO_LOG_TYPE_TESSAR, TAVO_LOG_INFO, argv[1]); rc != TAVO_OK) {
        std::fprintf(stderr, "tavo_proxy: logging not set up: %s\n", TavoResultText(rc));
        return 1;
    }
    File config(std::fopen(argv[1], "r"));
    std::optional<std::string> path =
        config ? Setting(config.get(), "PROXY", "Socket") : std::nullopt;
    if (!path) {
        LogMsg(TAVO_LOG_ERROR, "no [PROXY] Socket in %s", argv[1]);
        return 1;
    }
    Descriptor server(Listen(*path));
    if (server.get() < 0) {
        LogMsg(TAVO_LOG_ERROR, "cannot listen on %s", path->c_str());
        return 1;
    }
    LogMsg(TAVO_LOG_INFO, "serving lookups on %s", path->c_str());
    bool running = true;
    while (running) {
        Descriptor client(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() >= 0) {
            running = Serve(client.get(), config.get());
        }
    }
    unlink(path->c_str());
    LogMsg(TAVO_LOG_INFO, "stopped");
    return 0;
}
