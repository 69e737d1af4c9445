// SPDX-License-Identifier: MIT
// The same round trip as consumer.cpp through tavo.hpp, compiled as C++17
// against the installed headers: the C++ interface needs nothing the
// packages leave out. Exits 0 when every step gave what it should.
#include <tavo.hpp>

#include <cstdio>
#include <vector>

int main() {
    tavo::List list;
    if (!list || !list.Set("id", 7) || !list.SetString("ifname", "eth0")) {
        std::fprintf(stderr, "hpp consumer: building the list failed\n");
        return 1;
    }
    tavo::Expected<std::vector<unsigned char>> message = list.Serialize(5);
    if (!message) {
        std::fprintf(stderr, "hpp consumer: %s\n", message.result().text());
        return 1;
    }
    tavo::Expected<tavo::List> received = tavo::List::Parse(*message);
    const bool ok = received && tavo::MessageLength(*message).value_or(0) == message->size() &&
                    tavo::TagOf(*message).value_or(0) == 5 &&
                    received->Get<int>("id").value_or(0) == 7 &&
                    received->GetString("ifname").value_or("") == "eth0" &&
                    received->Get<short>("id").code() == TAVO_ERR_MEMCPY;
    if (!ok) {
        std::fprintf(stderr, "hpp consumer: values did not survive the round trip\n");
    }
    return ok ? 0 : 1;
}
