// SPDX-License-Identifier: MIT
// Whole messages over file descriptors: tavo::ReadMessage and
// tavo::WriteMessage over a socket pair and a pipe, past short reads and
// writes and signals, the end of a stream told apart from a failure, and a
// peer's header held to the reader's bound before anything is allocated.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/fault.h"
#include "tavo.hpp"
#include "tlv/tlv_fixture.h"

namespace {

using tavo::test::Call;
using tavo::test::FailCall;
using tavo::test::FaultScope;
using tavo::test::HeapLedger;
using tavo::test::LogCapture;
using tavo::test::Wire;
using Bytes = std::vector<unsigned char>;

// The rows' own names (the C++17 build has no shared helper for them).
constexpr auto RowName = [](const auto &info) { return std::string(info.param.name); };

// Two ends of a stream, closed when the case ends.
struct Ends {
    int in = -1;   // read here
    int out = -1;  // write here
    ~Ends() {
        CloseOut();
        if (in >= 0) {
            close(in);
        }
    }
    void CloseOut() {
        if (out >= 0) {
            close(out);
            out = -1;
        }
    }
};

struct StreamCase {
    const char *name;
    bool socket;
};

void Open(const StreamCase &c, Ends *ends) {
    int fds[2];
    if (c.socket) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    } else {
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    }
    ends->in = fds[0];
    ends->out = fds[1];
}

void Put(int fd, const Bytes &bytes) {
    ASSERT_EQ(tavo::test::RealWrite(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

tavo::List Request(int seq) {
    tavo::List list;
    EXPECT_TRUE(list.Set("seq", seq));
    EXPECT_TRUE(list.SetString("name", "gateway"));
    return list;
}

void ExpectRequest(const tavo::Expected<tavo::Message> &read, int seq) {
    ASSERT_TRUE(read) << read.result().text();
    EXPECT_EQ(read->tag, 7u);
    EXPECT_EQ(read->list.Get<int>("seq").value_or(-1), seq);
    EXPECT_EQ(read->list.GetString("name").value_or(""), "gateway");
}

// Reads and writes of at most three bytes each, and the second call of each
// kind interrupted by a signal: the message still arrives whole.
ssize_t ShortRead(int fd, void *data, size_t len) {
    return tavo::test::RealRead(fd, data, len < 3 ? len : 3);
}
ssize_t ShortWrite(int fd, const void *data, size_t len) {
    return tavo::test::RealWrite(fd, data, len < 3 ? len : 3);
}
ssize_t ShortSend(int fd, const void *data, size_t len, int flags) {
    return tavo::test::RealSend(fd, data, len < 3 ? len : 3, flags);
}

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, CarryWholeMessagesThenTellTheEnd) {
    Ends ends;
    Open(GetParam(), &ends);
    ASSERT_TRUE(tavo::WriteMessage(ends.out, 7, Request(1)));
    ASSERT_TRUE(tavo::WriteMessage(ends.out, 7, Request(2)));
    ends.CloseOut();
    ExpectRequest(tavo::ReadMessage(ends.in), 1);
    ExpectRequest(tavo::ReadMessage(ends.in), 2);
    EXPECT_EQ(tavo::ReadMessage(ends.in).code(), TAVO_ERR_END_OF_STREAM);
}

TEST_P(Streams, ReadAndWritePastShortTransfersAndSignals) {
    FaultScope faults;
    Ends ends;
    Open(GetParam(), &ends);
    tavo::test::g_fakeWrite = ShortWrite;
    tavo::test::g_fakeSend = ShortSend;
    FailCall(GetParam().socket ? Call::Send : Call::Write, 2, EINTR);
    ASSERT_TRUE(tavo::WriteMessage(ends.out, 7, Request(3)));
    EXPECT_GT(tavo::test::CallCount(GetParam().socket ? Call::Send : Call::Write), 5);
    tavo::test::g_fakeRead = ShortRead;
    FailCall(Call::Read, 2, EINTR);
    ExpectRequest(tavo::ReadMessage(ends.in), 3);
    EXPECT_GT(tavo::test::CallCount(Call::Read), 5);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, Streams,
                         ::testing::Values(StreamCase{"SocketPair", true},
                                           StreamCase{"Pipe", false}),
                         RowName);

// Where the stream ends, or fails, and what the reader says: only an end
// before the first byte of a message is the peer being done.
struct EndCase {
    const char *name;
    size_t sent;    // bytes of the message written before the writer closes
    int readError;  // errno of a failing read instead, or 0
    int code;
    int err;  // errno after a short read
};

class StreamEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamEnds, AreToldApart) {
    const EndCase &c = GetParam();
    FaultScope faults;
    const Bytes message = Request(4).Serialize(7).value();
    ASSERT_LT(c.sent, message.size());
    Ends ends;
    Open(StreamCase{"Pipe", false}, &ends);
    Put(ends.out, Bytes(message.begin(), message.begin() + static_cast<long>(c.sent)));
    ends.CloseOut();
    if (c.readError != 0) {
        FailCall(Call::Read, 1, c.readError);
    }
    errno = 1234;
    tavo::Expected<tavo::Message> read = tavo::ReadMessage(ends.in);
    EXPECT_EQ(read.code(), c.code);
    if (c.code == TAVO_ERR_SHORT_READ) {
        EXPECT_EQ(errno, c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, StreamEnds,
                         ::testing::Values(EndCase{"NothingSent", 0, 0, TAVO_ERR_END_OF_STREAM, 0},
                                           EndCase{"InsideTheHeader", 3, 0, TAVO_ERR_SHORT_READ, 0},
                                           EndCase{"AfterTheHeader", 8, 0, TAVO_ERR_SHORT_READ, 0},
                                           EndCase{"InsideTheBody", 20, 0, TAVO_ERR_SHORT_READ, 0},
                                           EndCase{"ReadFails", 0, EIO, TAVO_ERR_SHORT_READ, EIO},
                                           EndCase{"ReadFailsInsideTheBody", 20, EIO,
                                                   TAVO_ERR_SHORT_READ, EIO}),
                         RowName);

TEST(StreamRead, AClosedDescriptorIsAFailureNotAnEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(tavo::ReadMessage(fds[0]).code(), TAVO_ERR_SHORT_READ);
    EXPECT_EQ(errno, EBADF);
}

// A header that announces more than the reader takes is refused on its own:
// no block is taken for the body and no byte of it is read, so a peer cannot
// make the reader hold or wait for 12 MiB by announcing it.
struct BoundCase {
    const char *name;
    uint32_t body;  // as the header announces it
    size_t bound;
    int code;
};

class StreamBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(StreamBound, IsCheckedBeforeAnythingIsAllocated) {
    const BoundCase &c = GetParam();
    Ends ends;
    Open(StreamCase{"SocketPair", true}, &ends);
    Put(ends.out, Wire().u32(7).u32(c.body).u32(0xABCD).bytes());
    LogCapture log;
    HeapLedger heap;
    EXPECT_EQ(tavo::ReadMessage(ends.in, c.bound).code(), c.code);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"InBufLen is invalid."});
    // The body was left in the stream.
    unsigned char next[4] = {};
    EXPECT_EQ(tavo::test::RealRead(ends.in, next, sizeof next), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, StreamBound,
    ::testing::Values(BoundCase{"OverTheCallersBound", 1017, 1024, TAVO_ERR_BAD_LENGTH},
                      BoundCase{"MessageLimitOverAnyBound", 0xC00000, 0xC00000,
                                TAVO_ERR_BAD_LENGTH},
                      BoundCase{"LargestCount", 0xFFFFFFFF, 0xC00000, TAVO_ERR_BAD_LENGTH}),
    RowName);

TEST(StreamRead, AMessageAtTheBoundIsRead) {
    const Bytes message = Request(5).Serialize(7).value();
    Ends ends;
    Open(StreamCase{"SocketPair", true}, &ends);
    Put(ends.out, message);
    ExpectRequest(tavo::ReadMessage(ends.in, message.size()), 5);
}

TEST(StreamRead, NoMemoryForTheMessageIsRefusedCleanly) {
    Ends ends;
    Open(StreamCase{"SocketPair", true}, &ends);
    Put(ends.out, Request(6).Serialize(7).value());
    LogCapture log;
    HeapLedger heap(1);
    EXPECT_EQ(tavo::ReadMessage(ends.in).code(), TAVO_ERR_NOMEM);
    EXPECT_EQ(heap.live(), 0);
}

// The bytes are parsed as any received message: a name given twice is
// refused, with nothing left behind.
TEST(StreamRead, BytesThatAreNoMessageAreRefusedByTheParser) {
    Ends ends;
    Open(StreamCase{"Pipe", false}, &ends);
    Put(ends.out, Wire().record("user", "guest").record("user", "admin").message(7));
    LogCapture log;
    HeapLedger heap;
    EXPECT_EQ(tavo::ReadMessage(ends.in).code(), TAVO_ERR_REPEATED);
    EXPECT_EQ(heap.live(), 0);
}

// A peer that hung up fails the write with EPIPE; the process is not ended
// by SIGPIPE (the child would die of it).
TEST(StreamWrite, APeerThatHungUpFailsTheWrite) {
    tavo::test::ChildResult r = tavo::test::RunInChild([] {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        close(fds[0]);
        tavo::List list = Request(8);
        const tavo::Result sent = tavo::WriteMessage(fds[1], 7, list);
        EXPECT_EQ(sent.code(), TAVO_ERR_SHORT_WRITE);
        EXPECT_EQ(errno, EPIPE);
        close(fds[1]);
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(StreamWrite, AListThatCannotBeSerialisedWritesNothing) {
    Ends ends;
    Open(StreamCase{"Pipe", false}, &ends);
    LogCapture log;
    EXPECT_EQ(tavo::WriteMessage(ends.out, 7, tavo::List()).code(), TAVO_ERR_INVALID);
    ends.CloseOut();
    EXPECT_EQ(tavo::ReadMessage(ends.in).code(), TAVO_ERR_END_OF_STREAM);
}

}  // namespace
