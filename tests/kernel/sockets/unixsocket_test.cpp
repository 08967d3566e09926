// Local sockets and pipes through the socket calls: streams, datagrams, passed descriptors,
// the closed-pipe rule, the connect/accept handshake and credentials.

#include <atomic>
#include <string>
#include <vector>

#include "kernel/kthread.h"
#include "kernel/kunixsocket.h"
#include "kernel/syscalls/file.h"
#include "kernel/objects/objectkernel.h"

namespace {

// Runs pipes and local sockets through the guest system calls, with message headers, vectors,
// control records and addresses laid out by hand in guest memory. These structures have fixed
// places, so each helper overwrites what the one before it built, and output must be checked
// before the next call. Connections follow bind, listen, connect and accept, with data allowed to
// queue before the accept. Where a call has to block, a second guest thread does what releases it.
// The closing tests cover the text form of socket addresses and the stat calls on pipe ends.
constexpr U32 K_SIGPIPE = 13;

// The areas are spaced so they do not run into each other: between IOV and CONTROL there is room
// for 32 vector entries of 8 bytes, and ADDRESS has 0x100 bytes, more than the 110 of a full Unix
// address.
class UnixSocketTest : public ObjectKernel {
protected:
    static constexpr U32 MSG = DATA + 0x100;
    static constexpr U32 IOV = DATA + 0x200;
    static constexpr U32 CONTROL = DATA + 0x300;
    static constexpr U32 BUFFERS = DATA + 0x1000;
    static constexpr U32 ADDRESS = DATA + 0x600;
    static constexpr U32 LENGTH = DATA + 0x700;

    // A msghdr at MSG with the iovecs (address, length) and a control area.
    void message(const std::vector<std::pair<U32, U32>>& iovecs, U32 control, U32 controlLength) {
        // The first two words, name and name length, stay 0, so no address is passed or asked for.
        // A receive writes the control length and the flags back into this header, so it has to be
        // built anew for every call.
        memory->writed(MSG, 0);
        memory->writed(MSG + 4, 0);
        memory->writed(MSG + 8, IOV);
        memory->writed(MSG + 12, static_cast<U32>(iovecs.size()));
        memory->writed(MSG + 16, control);
        memory->writed(MSG + 20, controlLength);
        memory->writed(MSG + 24, 0);
        for (size_t i = 0; i < iovecs.size(); i++) {
            memory->writed(IOV + 8 * static_cast<U32>(i), iovecs[i].first);
            memory->writed(IOV + 8 * static_cast<U32>(i) + 4, iovecs[i].second);
        }
    }
    // Sends the bytes with SCM_RIGHTS for the descriptors (none: no control data).
    S32 sendWithDescriptors(S32 fd, const std::string& bytes, const std::vector<S32>& passed, U32 flags = 0) {
        put(BUFFERS, bytes);
        // A control record is a 12-byte header and 4 bytes for each descriptor: two descriptors
        // make 20.
        U32 controlLength = passed.empty() ? 0 : 12 + 4 * static_cast<U32>(passed.size());
        if (!passed.empty()) {
            KSocketObject::writeCMsgHdr(thread, CONTROL, controlLength, K_SOL_SOCKET, K_SCM_RIGHTS);
            for (size_t i = 0; i < passed.size(); i++) {
                memory->writed(CONTROL + 12 + 4 * static_cast<U32>(i), static_cast<U32>(passed[i]));
            }
        }
        message({{BUFFERS, static_cast<U32>(bytes.size())}}, passed.empty() ? 0 : CONTROL, controlLength);
        return static_cast<S32>(ksendmsg(thread, fd, MSG, flags));
    }
    // Receives into one buffer with control room; the bytes, or "<errno>".
    std::string receiveWithControl(S32 fd, U32 length, U32 controlRoom, U32 flags = 0) {
        // Sending builds its control record in this same area, so it is cleared first; otherwise a
        // stale record could pass for a received one.
        memory->memset(CONTROL, 0, 64);
        message({{BUFFERS + 0x2000, length}}, controlRoom ? CONTROL : 0, controlRoom);
        S32 r = static_cast<S32>(krecvmsg(thread, fd, MSG, flags));
        // A result of 0 becomes an empty string, which keeps end of file apart from an error.
        return r < 0 ? "<" + std::to_string(r) + ">" : get(BUFFERS + 0x2000, static_cast<U32>(r));
    }
    U32 sockaddr(const std::string& path) {
        memory->writew(ADDRESS, static_cast<U16>(K_AF_UNIX));
        put(ADDRESS + 2, path + std::string(1, '\0'));
        // Two family bytes, the path and its NUL: "/tmp/s" gives 6 + 3 = 9.
        return static_cast<U32>(path.size() + 3);
    }
    // An abstract name at ADDRESS: a NUL, then the bytes of name (NULs count too).
    U32 abstractAddress(const std::string& name) {
        memory->writew(ADDRESS, static_cast<U16>(K_AF_UNIX));
        put(ADDRESS + 2, std::string(1, '\0') + name);
        // Here the 3 stands for the family and the leading NUL. There is no closing NUL, since the
        // length alone ends an abstract name.
        return static_cast<U32>(name.size() + 3);
    }
    // Has to run before a socket is bound to a path below /tmp, because bind creates a node in
    // that directory.
    void makeTmp() { ASSERT_EQ(syscall_mkdir(thread, putPath("/tmp"), 0777), 0); }
    // Returns the one address it always writes to, so a path is good only until the next call.
    U32 putPath(const std::string& path) {
        put(DATA + 0x800, path + std::string(1, '\0'));
        return DATA + 0x800;
    }
};

TEST_F(UnixSocketTest, PipeReadsRemainingBytesThenEndOfFile) {
    auto [in, out] = pipe();
    EXPECT_EQ(out, in + 1);
    ASSERT_EQ(write(out, "hello"), 5);
    // With the writer gone, the buffered bytes must still come out, and the read after them must
    // return end of file instead of waiting.
    ASSERT_EQ(close(out), 0);
    EXPECT_EQ(read(in, 10), "hello");
    EXPECT_EQ(read(in, 10), "");
}

TEST_F(UnixSocketTest, WriteToAClosedReaderFailsWithEpipeAndRaisesSigpipe) {
    struct Case {
        const char* name;
        U32 handler;
        U64 mask;
        bool raised;
    } cases[] = {
        {"default action", 0, 0, true},
        {"ignored", 1, 0, false},
        {"blocked", 0x1000, signalBit(K_SIGPIPE), false},
        {"handled", 0x1000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes its own pipe, because the one before has lost its reader.
        auto [in, out] = pipe();
        ASSERT_EQ(close(in), 0);
        // A handler of 0 is the default action and 1 means ignore; 0x1000 merely stands for some
        // guest handler address.
        process->setSigAction(K_SIGPIPE, KSigAction{c.handler});
        thread->sigMask = c.mask;
        thread->pendingSignals = 0;
        // As on Linux the write fails once and the signal is pending, not a restart loop.
        EXPECT_EQ(write(out, "x"), -32);
        // The write fails with EPIPE in all four cases; only the signal bit differs, and it is
        // expected clear when the signal is ignored or blocked.
        EXPECT_EQ((thread->pendingSignals & signalBit(K_SIGPIPE)) != 0, c.raised);
        close(out);
    }
    thread->sigMask = 0;
    thread->pendingSignals = 0;
}

TEST_F(UnixSocketTest, NoSignalSendAfterShutdownFailsQuietly) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    // Shuts down the sending direction only.
    ASSERT_EQ(static_cast<S32>(kshutdown(thread, a, 1)), 0);
    EXPECT_EQ(sendWithDescriptors(a, "abc", {}, K_MSG_NOSIGNAL), -32);
    EXPECT_EQ(thread->pendingSignals, 0u);
    // The other side sees end of file.
    EXPECT_EQ(read(b, 4), "");
}

TEST_F(UnixSocketTest, Pipe2FlagsAndUnsupportedPairs) {
    auto [in, out] = pipe(K_SOCK_CLOEXEC | K_SOCK_NONBLOCK);
    for (S32 fd : {in, out}) {
        // Close-on-exec belongs to the descriptor, while blocking belongs to the object behind it,
        // so the two are checked in different places.
        EXPECT_EQ(process->getFileDescriptor(fd)->descriptorFlags.load(), 1u);
        EXPECT_FALSE(process->getFileDescriptor(fd)->kobject->isBlocking());
    }
    EXPECT_EQ(read(in, 4), "<-11>");
    // An unknown flag is reported and ignored.
    EXPECT_EQ(syscall_pipe2(thread, SCRATCH, 0x4000), 0);
    EXPECT_EQ(static_cast<S32>(ksocketpair(thread, K_AF_UNIX, 5, 0, SCRATCH, 0)), -1);
    EXPECT_EQ(static_cast<S32>(ksocketpair(thread, K_AF_INET, K_SOCK_STREAM, 0, SCRATCH, 0)), -1);
    EXPECT_EQ(static_cast<S32>(ksocket(10, K_SOCK_STREAM, 0)), -97);
    EXPECT_EQ(syscall_socketcall(thread, 99, DATA), -22);
}

// socket() and socketpair() take SOCK_NONBLOCK and SOCK_CLOEXEC from the type word, and FIONBIO
// switches a socket afterwards: a socket asked to be non-blocking must never block.
TEST_F(UnixSocketTest, TypeFlagsAndFionbio) {
    struct Case {
        U32 flags;
        bool blocking;
        U32 descriptorFlags;
    };
    const Case cases[] = {
        {0, true, 0},
        {K_SOCK_NONBLOCK, false, 0},
        {K_SOCK_CLOEXEC, true, 1},
        {K_SOCK_NONBLOCK | K_SOCK_CLOEXEC, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The multiplexed call reads its three arguments from a block in guest memory, which the
        // lambda fills just before the call is made.
        S32 fd = static_cast<S32>(syscall_socketcall(thread, 1, [&] {
            memory->writed(DATA, K_AF_UNIX);
            memory->writed(DATA + 4, K_SOCK_STREAM | c.flags);
            memory->writed(DATA + 8, 0);
            return DATA;
        }()));
        ASSERT_GE(fd, 0);
        EXPECT_EQ(process->getFileDescriptor(fd)->kobject->isBlocking(), c.blocking);
        EXPECT_EQ(process->getFileDescriptor(fd)->descriptorFlags.load(), c.descriptorFlags);
        close(fd);

        // The type word carries the flags here too, and both ends of the pair must receive them.
        ASSERT_EQ(static_cast<S32>(ksocketpair(thread, K_AF_UNIX, K_SOCK_STREAM | c.flags, 0, SCRATCH, 0)), 0);
        for (U32 i = 0; i < 2; i++) {
            S32 end = static_cast<S32>(memory->readd(SCRATCH + 4 * i));
            EXPECT_EQ(process->getFileDescriptor(end)->kobject->isBlocking(), c.blocking);
            EXPECT_EQ(process->getFileDescriptor(end)->descriptorFlags.load(), c.descriptorFlags);
        }
        // Read only when non-blocking: on an empty blocking pair this read would never return.
        if (!c.blocking) {
            EXPECT_EQ(read(static_cast<S32>(memory->readd(SCRATCH)), 4), "<-11>") << "an empty non-blocking pair";
        }
    }

    auto [a, b] = socketPair(K_SOCK_STREAM);
    constexpr U32 FIONBIO = 0x5421;
    memory->writed(DATA, 1);
    // The register holds the address of the flag, not the flag itself, so the second call below
    // only needs the word in memory changed to 0.
    thread->cpu->reg[2] = DATA;
    EXPECT_EQ(syscall_ioctl(thread, a, FIONBIO), 0u);
    EXPECT_EQ(read(a, 4), "<-11>");
    memory->writed(DATA, 0);
    EXPECT_EQ(syscall_ioctl(thread, a, FIONBIO), 0u);
    EXPECT_TRUE(process->getFileDescriptor(a)->kobject->isBlocking());
    EXPECT_EQ(static_cast<S32>(process->getFileDescriptor(a)->kobject->ioctl(thread, 0x5401)), -25);
    // The interface queries answer on a local socket too (the C library's if_nametoindex).
    memory->memset(DATA, 0, 32);
    // The 5 bytes include the closing NUL of the name.
    memory->memcpy(DATA, "eth0", 5);
    thread->cpu->reg[2] = DATA;
    EXPECT_EQ(process->getFileDescriptor(b)->kobject->ioctl(thread, 0x8933), 0u);
    // The index is returned 16 bytes in, right behind the name field; eth0 is number 2.
    EXPECT_EQ(memory->readd(DATA + 16), 2u);
    (void)b;
}

TEST_F(UnixSocketTest, NonSocketDescriptors) {
    S32 epfd = syscall_epoll_create1(thread, 0);
    // An epoll descriptor is open but no socket, which gives ENOTSOCK; descriptor 60 is not open
    // at all, which gives EBADF.
    EXPECT_EQ(static_cast<S32>(kbind(thread, epfd, ADDRESS, 5)), -88);
    EXPECT_EQ(static_cast<S32>(kbind(thread, 60, ADDRESS, 5)), -9);
    auto [a, b] = socketPair(K_SOCK_STREAM);
    // Both ends of a pair are connected from the start, so another connect fails with EISCONN, and
    // accept fails because neither end is a listener.
    EXPECT_EQ(static_cast<S32>(kconnect(thread, a, ADDRESS, sockaddr("/x"))), -106);
    EXPECT_EQ(static_cast<S32>(kaccept(thread, a, 0, 0, 0)), -22);
    // SO_TYPE of a pipe end.
    memory->writed(LENGTH, 4);
    EXPECT_EQ(static_cast<S32>(kgetsockopt(thread, b, K_SOL_SOCKET, K_SO_TYPE, DATA, LENGTH)), 0);
    EXPECT_EQ(memory->readd(DATA), 1u);
    EXPECT_EQ(static_cast<S32>(kgetsockopt(thread, b, K_SOL_SOCKET, 999, DATA, LENGTH)), -92);
    // An integer option needs 4 bytes of room; 2 are refused instead of being filled with half the
    // value.
    memory->writed(LENGTH, 2);
    EXPECT_EQ(static_cast<S32>(kgetsockopt(thread, b, K_SOL_SOCKET, K_SO_TYPE, DATA, LENGTH)), -22);
}

TEST_F(UnixSocketTest, PassedDescriptorIsTheSameObject) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    auto [in, out] = pipe();
    ASSERT_EQ(sendWithDescriptors(a, "data", {out}), 4);
    ASSERT_EQ(receiveWithControl(b, 16, 16), "data");
    // The header now holds the control bytes really used, 12 for the record header and 4 for the
    // one descriptor.
    EXPECT_EQ(memory->readd(MSG + 20), 16u);
    EXPECT_EQ(memory->readd(CONTROL), 16u);
    EXPECT_EQ(memory->readd(CONTROL + 4), K_SOL_SOCKET);
    EXPECT_EQ(memory->readd(CONTROL + 8), K_SCM_RIGHTS);
    S32 received = static_cast<S32>(memory->readd(CONTROL + 12));
    // The receiver gets a descriptor of its own, but it leads to the very object that was sent, so
    // bytes written through it come out of the original pipe.
    EXPECT_EQ(process->getFileDescriptor(received)->kobject, process->getFileDescriptor(out)->kobject);
    ASSERT_EQ(write(received, "via"), 3);
    EXPECT_EQ(read(in, 3), "via");
}

TEST_F(UnixSocketTest, SeveralDescriptorsInOneRecordAndTooLittleRoom) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    auto [in, out] = pipe();
    ASSERT_EQ(sendWithDescriptors(a, "xy", {in, out}), 2);
    ASSERT_EQ(receiveWithControl(b, 16, 32), "xy");
    // Linux puts both in one record: CMSG_LEN(8) = 20.
    EXPECT_EQ(memory->readd(MSG + 20), 20u);
    EXPECT_EQ(memory->readd(CONTROL), 20u);
    EXPECT_NE(memory->readd(CONTROL + 12), memory->readd(CONTROL + 16));

    ASSERT_EQ(sendWithDescriptors(a, "z", {in}), 1);
    // 8 bytes cannot hold even the 12-byte record header. The descriptor is dropped and the flag
    // says so, while the data byte still arrives.
    ASSERT_EQ(receiveWithControl(b, 16, 8), "z");
    EXPECT_EQ(memory->readd(MSG + 20), 0u);
    EXPECT_EQ(memory->readd(MSG + 24), 8u);  // MSG_CTRUNC

    // Descriptor 77 is not open, so the whole message is refused, its bytes included.
    EXPECT_EQ(sendWithDescriptors(a, "bad", {77}), -9);
    // Made non-blocking so that an empty queue shows as EAGAIN instead of hanging the test.
    process->getFileDescriptor(b)->kobject->setBlocking(false);
    EXPECT_EQ(read(b, 8), "<-11>") << "nothing was queued";
}

// Descriptors ride with the bytes they were sent with: data before them is read first and a
// read does not join bytes sent with descriptors to later ones.
TEST_F(UnixSocketTest, ControlDataStaysInOrderWithStreamData) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    process->getFileDescriptor(b)->kobject->setBlocking(false);
    auto [in, out] = pipe();
    ASSERT_EQ(write(a, "first"), 5);
    ASSERT_EQ(sendWithDescriptors(a, "second", {in}), 6);
    ASSERT_EQ(write(a, "third"), 5);
    // The buffer of 64 could take all 16 queued bytes at once, so each short result shows the read
    // stopping where descriptors begin or end.
    EXPECT_EQ(receiveWithControl(b, 64, 16), "first");
    EXPECT_EQ(memory->readd(MSG + 20), 0u);
    EXPECT_EQ(receiveWithControl(b, 64, 16), "second");
    EXPECT_EQ(memory->readd(MSG + 20), 16u);
    EXPECT_EQ(receiveWithControl(b, 64, 16), "third");
    EXPECT_EQ(memory->readd(MSG + 20), 0u);
    (void)out;
}

TEST_F(UnixSocketTest, PeekAcrossAPageBoundaryReturnsTheSameBytes) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    std::string bytes(6000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        // The pattern repeats every 26 bytes, and 4096 is not a multiple of 26 (it leaves 14), so
        // data taken from the wrong page would not match.
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    put(DATA + 0x4000, bytes);
    ASSERT_EQ(static_cast<S32>(syscall_write(thread, a, DATA + 0x4000, 6000)), 6000);
    // Starts 100 bytes before a page boundary, so the 6000 bytes spread over three pages as 100,
    // 4096 and 1804.
    U32 buffer = DATA + 0x9000 - 100;
    // Two peeks in a row must return the same bytes, and the plain read after them must still find
    // everything.
    for (U32 flags : {K_MSG_PEEK, K_MSG_PEEK, 0u}) {
        // Cleared each round, so bytes left by the round before cannot make the comparison
        // succeed.
        memory->memset(buffer, 0, 6000);
        ASSERT_EQ(static_cast<S32>(krecv(thread, b, buffer, 6000, flags)), 6000);
        EXPECT_EQ(get(buffer, 6000), bytes);
    }
}

TEST_F(UnixSocketTest, DatagramsKeepTheirBoundaries) {
    auto [a, b] = socketPair(K_SOCK_DGRAM);
    ASSERT_EQ(write(a, "one"), 3);
    ASSERT_EQ(static_cast<S32>(ksend(thread, a, [&] { put(DATA, "second"); return DATA; }(), 6, 0)), 6);
    // Two iovecs gathered into one datagram, scattered over the receiver's iovecs as on Linux.
    put(BUFFERS, "abcXXdefgh");
    // The second entry skips the two X characters, so the datagram is "abcdefgh", 8 bytes.
    message({{BUFFERS, 3}, {BUFFERS + 5, 5}}, 0, 0);
    ASSERT_EQ(static_cast<S32>(ksendmsg(thread, a, MSG, 0)), 8);

    EXPECT_EQ(read(b, 100), "one");
    // A short buffer takes the front of the datagram; the rest is dropped.
    EXPECT_EQ(read(b, 3), "sec");
    // Room for 2 + 4 bytes against a datagram of 8: "gh" is lost and the truncation flag is set.
    message({{BUFFERS + 0x100, 2}, {BUFFERS + 0x200, 4}}, 0, 0);
    EXPECT_EQ(static_cast<S32>(krecvmsg(thread, b, MSG, 0)), 6);
    EXPECT_EQ(get(BUFFERS + 0x100, 2), "ab");
    EXPECT_EQ(get(BUFFERS + 0x200, 4), "cdef");
    EXPECT_EQ(memory->readd(MSG + 24), K_MSG_TRUNC);
    process->getFileDescriptor(b)->kobject->setBlocking(false);
    // The cut-off ends of the two datagrams were not kept for later reads.
    EXPECT_EQ(read(b, 100), "<-11>");
}

TEST_F(UnixSocketTest, RecvfromWithAnAddressBufferReadsData) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    ASSERT_EQ(write(a, "payload"), 7);
    memory->writed(LENGTH, 110);
    EXPECT_EQ(static_cast<S32>(krecvfrom(thread, b, DATA, 100, 0, ADDRESS, LENGTH)), 7);
    EXPECT_EQ(get(DATA, 7), "payload");
    // A stream read names no sender: the length of 110 is set to 0, and the data is delivered as
    // usual.
    EXPECT_EQ(memory->readd(LENGTH), 0u);
}

TEST_F(UnixSocketTest, SendmmsgStopsAtTheFirstFailure) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    U32 vector = DATA + 0x3000;
    put(BUFFERS, "abcdef");
    for (U32 i = 0; i < 3; i++) {
        // Each record is a 28-byte message header and one word for the number of bytes sent, 32
        // bytes in all.
        U32 record = vector + 32 * i;
        memory->writed(record, 0);
        memory->writed(record + 4, 0);
        memory->writed(record + 8, IOV + 8 * i);
        memory->writed(record + 12, 1);
        memory->writed(record + 16, 0);
        memory->writed(record + 20, 0);
        // A marker that shows later whether the call wrote this record's count.
        memory->writed(record + 28, 0xEEEE);
        memory->writed(IOV + 8 * i, i == 1 ? 0xF0000000 : BUFFERS + 2 * i);  // the second is not mapped
        memory->writed(IOV + 8 * i + 4, 2);
    }
    // The result is the number of messages sent before the failure, not the error itself.
    EXPECT_EQ(static_cast<S32>(ksendmmsg(thread, a, vector, 3, 0)), 1);
    EXPECT_EQ(memory->readd(vector + 28), 2u);
    // The marker is untouched because the second message failed, and the read below finds "ab"
    // only, so the third was never tried.
    EXPECT_EQ(memory->readd(vector + 32 + 28), 0xEEEEu);
    EXPECT_EQ(static_cast<S32>(ksendmmsg(thread, a, vector, 0, 0)), 0);
    EXPECT_EQ(read(b, 10), "ab");
}

TEST_F(UnixSocketTest, BindListenConnectAccept) {
    makeTmp();
    S32 server = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    // A socket without a name cannot listen.
    EXPECT_EQ(static_cast<S32>(klisten(thread, server, 5)), -89);
    U32 length = sockaddr("/tmp/s");
    ASSERT_EQ(static_cast<S32>(kbind(thread, server, ADDRESS, length)), 0);
    EXPECT_TRUE(node("/tmp/s"));
    S32 other = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    EXPECT_EQ(static_cast<S32>(kbind(thread, other, ADDRESS, length)), -98);
    EXPECT_EQ(static_cast<S32>(kconnect(thread, other, ADDRESS, length)), -111) << "bound, not listening";
    // A path that does not exist gives ENOENT, unlike a bound one without a listener. Building
    // this address overwrote ADDRESS, so the server's is written again next.
    EXPECT_EQ(static_cast<S32>(kconnect(thread, other, ADDRESS, sockaddr("/tmp/none"))), -2);
    length = sockaddr("/tmp/s");
    ASSERT_EQ(static_cast<S32>(klisten(thread, server, 5)), 0);

    // As on Linux, connect completes while the backlog has room, blocking or not, and the
    // client writes before the server accepts.
    S32 client = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    process->getFileDescriptor(client)->kobject->setBlocking(false);
    EXPECT_EQ(static_cast<S32>(kconnect(thread, client, ADDRESS, length)), 0);
    EXPECT_EQ(static_cast<S32>(kconnect(thread, client, ADDRESS, length)), -106);
    memory->writed(LENGTH, 110);
    ASSERT_EQ(static_cast<S32>(kgetpeername(thread, client, DATA, LENGTH)), 0);
    // Family, path and closing NUL: 2 + 6 + 1. The peer name goes to DATA so that the server's
    // address in ADDRESS stays usable for the last connect.
    EXPECT_EQ(memory->readd(LENGTH), 9u);
    EXPECT_EQ(get(DATA + 2, 7), std::string("/tmp/s") + '\0');
    ASSERT_EQ(write(client, "ping"), 4);
    EXPECT_EQ(pollOne(server, K_POLLIN, 0), std::make_pair(1, static_cast<U32>(K_POLLIN)));
    // The flags given to accept apply to the new end: it is close-on-exec, and its second read
    // below fails with EAGAIN instead of waiting.
    S32 accepted = static_cast<S32>(kaccept(thread, server, 0, 0, K_SOCK_CLOEXEC | K_SOCK_NONBLOCK));
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(process->getFileDescriptor(accepted)->descriptorFlags.load(), 1u);
    EXPECT_EQ(read(accepted, 8), "ping");
    EXPECT_EQ(read(accepted, 4), "<-11>");
    memory->writed(LENGTH, 110);
    ASSERT_EQ(static_cast<S32>(kgetpeername(thread, accepted, DATA, LENGTH)), 0);
    // An unnamed peer is reported as the family word alone.
    EXPECT_EQ(memory->readd(LENGTH), 2u) << "the client is unnamed";
    ASSERT_EQ(write(accepted, "pong"), 4);
    EXPECT_EQ(read(client, 4), "pong");

    // The name stays after the socket closes, as on Linux; connecting to it is refused.
    ASSERT_EQ(close(server), 0);
    EXPECT_TRUE(node("/tmp/s"));
    EXPECT_EQ(static_cast<S32>(kconnect(thread, other, ADDRESS, length)), -111);
}

// Linux queues one connection more than the listen() backlog; a non-blocking connect past that
// fails with EAGAIN.
TEST_F(UnixSocketTest, NonBlockingConnectsFailWithEagainPastTheBacklog) {
    makeTmp();
    for (U32 backlog : {0u, 1u, 3u}) {
        SCOPED_TRACE(backlog);
        S32 server = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
        // Every round needs a path of its own, since the name of a closed socket stays in the file
        // system.
        U32 length = sockaddr("/tmp/q" + std::to_string(backlog));
        ASSERT_EQ(static_cast<S32>(kbind(thread, server, ADDRESS, length)), 0);
        ASSERT_EQ(static_cast<S32>(klisten(thread, server, backlog)), 0);
        std::vector<S32> clients;
        // Makes backlog + 2 attempts. With a backlog of 1, connections 0 and 1 succeed and number
        // 2 gets EAGAIN.
        for (U32 i = 0; i <= backlog + 1; i++) {
            clients.push_back(static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM | K_SOCK_NONBLOCK, 0)));
            EXPECT_EQ(static_cast<S32>(kconnect(thread, clients.back(), ADDRESS, length)), i <= backlog ? 0 : -11)
                << "connection " << i;
        }
        // An accept makes room again.
        S32 accepted = static_cast<S32>(kaccept(thread, server, 0, 0, 0));
        ASSERT_GE(accepted, 0);
        // The socket that was turned away is still usable, and its second attempt takes the place
        // freed by the accept.
        EXPECT_EQ(static_cast<S32>(kconnect(thread, clients.back(), ADDRESS, length)), 0);
        for (S32 fd : clients) {
            close(fd);
        }
        close(accepted);
        close(server);
    }
}

// A listener closed with connections it never accepted resets them: the client's first read
// fails with ECONNRESET (or SO_ERROR reports it once), then it reads the end; writes fail with
// EPIPE. What the client wrote goes with the connection.
TEST_F(UnixSocketTest, ClosingTheListenerResetsConnectionsNotYetAccepted) {
    makeTmp();
    S32 server = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    U32 length = sockaddr("/tmp/r");
    ASSERT_EQ(static_cast<S32>(kbind(thread, server, ADDRESS, length)), 0);
    ASSERT_EQ(static_cast<S32>(klisten(thread, server, 5)), 0);
    // Two clients, because the reset is reported once per socket: one learns of it from a read,
    // the other by asking for the socket error.
    S32 reader = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    S32 asker = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    ASSERT_EQ(static_cast<S32>(kconnect(thread, reader, ADDRESS, length)), 0);
    ASSERT_EQ(static_cast<S32>(kconnect(thread, asker, ADDRESS, length)), 0);
    ASSERT_EQ(write(asker, "lost"), 4);
    ASSERT_EQ(close(server), 0);

    EXPECT_EQ(read(reader, 4), "<-104>");
    EXPECT_EQ(read(reader, 4), "");
    put(DATA, "x");
    EXPECT_EQ(static_cast<S32>(ksend(thread, reader, DATA, 1, K_MSG_NOSIGNAL)), -32);
    memory->writed(LENGTH, 4);
    ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, asker, K_SOL_SOCKET, K_SO_ERROR, DATA, LENGTH)), 0);
    EXPECT_EQ(memory->readd(DATA), 104u);
    // The first query used the error up, so this one gives 0, and the read after it finds end of
    // file and not the bytes "lost".
    ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, asker, K_SOL_SOCKET, K_SO_ERROR, DATA, LENGTH)), 0);
    EXPECT_EQ(memory->readd(DATA), 0u);
    EXPECT_EQ(read(asker, 4), "");
}

// A blocking connect to a full backlog waits until an accept makes room, and is refused when
// the listener closes meanwhile.
TEST_F(UnixSocketTest, BlockingConnectWaitsForRoomInTheBacklog) {
    makeTmp();
    S32 server = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    U32 length = sockaddr("/tmp/b");
    ASSERT_EQ(static_cast<S32>(kbind(thread, server, ADDRESS, length)), 0);
    // A backlog of 0 still leaves room for one connection, which the first client takes, so the
    // next connect has to wait.
    ASSERT_EQ(static_cast<S32>(klisten(thread, server, 0)), 0);
    S32 first = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    ASSERT_EQ(static_cast<S32>(kconnect(thread, first, ADDRESS, length)), 0);

    // This test's own thread will be stuck inside connect, so the accept has to come from a second
    // guest thread.
    KThread* acceptor = addThread(kernel->process);
    std::atomic<S32> accepted{-1};
    WhenBlocked accepting(thread, [&] {
        ChangeThread running(acceptor);
        accepted = static_cast<S32>(kaccept(acceptor, server, 0, 0, 0));
    });
    S32 second = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    EXPECT_EQ(static_cast<S32>(kconnect(thread, second, ADDRESS, length)), 0);
    // Joined first, so that the accept has stored its descriptor before it is used.
    accepting.join();
    ASSERT_GE(accepted.load(), 0);
    // Connections are accepted in the order they were made: this end belongs to the first client,
    // and the later accept yields the end of the second.
    ASSERT_EQ(write(accepted, "hi"), 2);
    EXPECT_EQ(read(first, 2), "hi");
    S32 secondAccepted = static_cast<S32>(kaccept(thread, server, 0, 0, 0));
    ASSERT_GE(secondAccepted, 0);
    ASSERT_EQ(write(second, "yo"), 2);
    EXPECT_EQ(read(secondAccepted, 2), "yo");

    S32 third = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    // Takes the single place in the queue again, so that the fourth connect is the one that waits
    // while the listener closes.
    ASSERT_EQ(static_cast<S32>(kconnect(thread, third, ADDRESS, length)), 0);
    WhenBlocked closing(thread, [&] {
        ChangeThread running(acceptor);
        syscall_close(acceptor, server);
    });
    S32 fourth = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    EXPECT_EQ(static_cast<S32>(kconnect(thread, fourth, ADDRESS, length)), -111);
    closing.join();
    // The third connection was queued but never accepted, so it is reset, whereas the fourth never
    // got into the queue and was refused.
    EXPECT_EQ(read(third, 2), "<-104>");
}

TEST_F(UnixSocketTest, BoundDatagramSocketsExchangeByAddress) {
    makeTmp();
    S32 server = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_DGRAM, 0));
    U32 serverLength = sockaddr("/tmp/d");
    ASSERT_EQ(static_cast<S32>(kbind(thread, server, ADDRESS, serverLength)), 0);
    S32 client = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_DGRAM, 0));
    put(DATA, "datagram");
    // Naming the receiver in the call needs no connection. The plain send after it has no
    // destination and fails with ENOTCONN until a connect supplies one.
    EXPECT_EQ(static_cast<S32>(ksendto(thread, client, DATA, 8, 0, ADDRESS, serverLength)), 8);
    EXPECT_EQ(static_cast<S32>(ksend(thread, client, DATA, 8, 0)), -107);
    ASSERT_EQ(static_cast<S32>(kconnect(thread, client, ADDRESS, serverLength)), 0);
    EXPECT_EQ(static_cast<S32>(ksend(thread, client, DATA, 4, 0)), 4);
    memory->writed(LENGTH, 110);
    EXPECT_EQ(static_cast<S32>(krecvfrom(thread, server, DATA + 0x40, 100, 0, ADDRESS, LENGTH)), 8);
    EXPECT_EQ(memory->readd(LENGTH), 0u) << "the sender is unnamed";
    // The second datagram is the first 4 bytes of the same buffer, sent through the connection.
    EXPECT_EQ(read(server, 100), "data");
}

// A bound datagram socket that connects sends to the name it connected to, and reports that
// name as its peer and its own as its name, with path and abstract names alike.
TEST_F(UnixSocketTest, BoundDatagramSocketSendsWhereItConnected) {
    makeTmp();
    for (bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract" : "path");
        auto name = [&](const std::string& text) {
            return abstract ? abstractAddress(text) : sockaddr("/tmp/" + text);
        };
        S32 server = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_DGRAM, 0));
        S32 client = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_DGRAM, 0));
        U32 clientLength = name("c");
        ASSERT_EQ(static_cast<S32>(kbind(thread, client, ADDRESS, clientLength)), 0);
        // Both names are built in the same place, so the bytes of this one are copied before the
        // server's name overwrites them.
        std::string clientName = get(ADDRESS, clientLength);
        U32 serverLength = name("s");
        ASSERT_EQ(static_cast<S32>(kbind(thread, server, ADDRESS, serverLength)), 0);
        std::string serverName = get(ADDRESS, serverLength);
        ASSERT_EQ(static_cast<S32>(kconnect(thread, client, ADDRESS, serverLength)), 0);
        EXPECT_EQ(write(client, "hi"), 2);
        // All receives here use the no-wait flag, so a datagram that went astray shows as a
        // failure instead of a hang.
        EXPECT_EQ(static_cast<S32>(krecvfrom(thread, client, DATA, 10, K_MSG_DONTWAIT, 0, 0)), -11) << "not to itself";
        memory->writed(LENGTH, 110);
        EXPECT_EQ(static_cast<S32>(krecvfrom(thread, server, DATA, 10, K_MSG_DONTWAIT, DATA + 0x100, LENGTH)), 2);
        // Compares exactly as many bytes as the call reported, so a wrong length fails as surely
        // as a wrong name.
        EXPECT_EQ(get(DATA + 0x100, memory->readd(LENGTH)), clientName);
        memory->writed(LENGTH, 110);
        ASSERT_EQ(static_cast<S32>(kgetpeername(thread, client, DATA, LENGTH)), 0);
        EXPECT_EQ(get(DATA, memory->readd(LENGTH)), serverName);
        memory->writed(LENGTH, 110);
        ASSERT_EQ(static_cast<S32>(kgetsockname(thread, client, DATA, LENGTH)), 0);
        EXPECT_EQ(get(DATA, memory->readd(LENGTH)), clientName);
        close(client);
        close(server);
    }
}

// An abstract name is held by its socket, not by a descriptor or an accepted connection: it
// is free once the last descriptor of the bound socket closes.
TEST_F(UnixSocketTest, AbstractNameIsFreeWhenItsSocketIsGone) {
    // The explicit count of 6 keeps the NUL inside the name; without it the string would end at
    // "held".
    U32 length = abstractAddress(std::string("held\0x", 6));
    S32 listener = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    ASSERT_EQ(static_cast<S32>(kbind(thread, listener, ADDRESS, length)), 0);
    ASSERT_EQ(static_cast<S32>(klisten(thread, listener, 5)), 0);
    S32 client = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    ASSERT_EQ(static_cast<S32>(kconnect(thread, client, ADDRESS, length)), 0);
    S32 accepted = static_cast<S32>(kaccept(thread, listener, 0, 0, 0));
    ASSERT_GE(accepted, 0);
    // A second descriptor for the listening socket, so closing the first one does not yet close
    // the socket.
    S32 copy = static_cast<S32>(syscall_dup(thread, listener));
    ASSERT_GE(copy, 0);
    S32 other = static_cast<S32>(ksocket(K_AF_UNIX, K_SOCK_STREAM, 0));
    close(accepted);
    EXPECT_EQ(static_cast<S32>(kbind(thread, other, ADDRESS, length)), -98) << "the accepted end does not hold it";
    close(listener);
    EXPECT_EQ(static_cast<S32>(kbind(thread, other, ADDRESS, length)), -98) << "a copy of the descriptor is open";
    close(copy);
    // The bind succeeds while the client is still open, so a connection made through the name does
    // not hold it either.
    EXPECT_EQ(static_cast<S32>(kbind(thread, other, ADDRESS, length)), 0);
    close(client);
    close(other);
}

TEST_F(UnixSocketTest, PeerCredentialsReportTheSendersProcess) {
    auto [a, b] = socketPair(K_SOCK_STREAM);
    auto otherProcess = std::make_shared<KProcess>(42);
    otherProcess->memory = KMemory::create(otherProcess.get());
    otherProcess->uid = 1234;
    otherProcess->gid = 99;
    // The other process has an address space of its own, and its write needs a mapped page there
    // to read the byte from.
    getMemData(otherProcess->memory.get())->allocPages(DATA >> 12, 1, PAGE_ALLOCATED | PAGE_READ | PAGE_WRITE, 0, nullptr);
    // Puts this socket end into the other process's descriptor table, so two processes hold one
    // object. The handle belongs to that table and not to this process.
    S32 remote = otherProcess->allocFileDescriptor(process->getFileDescriptor(b)->kobject, 2, 0, -1, 0)->handle;
    KThread* sender = addThread(otherProcess);
    std::thread other = inGuestThread(sender, [&] {
        sender->memory->writeb(DATA, 'k');
        EXPECT_EQ(static_cast<S32>(syscall_write(sender, remote, DATA, 1)), 1);
    });
    // The write has to be finished before the credentials are asked for, because they are those of
    // the process that sent and not of the one that made the pair.
    other.join();
    memory->writed(LENGTH, 12);
    ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, a, K_SOL_SOCKET, K_SO_PEERCRED, DATA, LENGTH)), 0);
    // The 12 bytes are process id, user id and group id, 4 bytes each.
    EXPECT_EQ(memory->readd(DATA), 42u);
    EXPECT_EQ(memory->readd(DATA + 4), 1234u);
    EXPECT_EQ(memory->readd(DATA + 8), 99u);
    // The thread is taken out of the other process before the fixture's list is cleared, and the
    // descriptor added above is removed last.
    otherProcess->removeThread(sender);
    extraThreads.clear();
    otherProcess->fds.remove(static_cast<U32>(remote));
}

TEST(SocketAddressName, Families) {
    TestKernel kernel;
    kernel.map(0x1000, 0x1000, PAGE_READ | PAGE_WRITE);
    // Family 2 with its low byte first, then the port with its high byte first: 0x1F90 is 8080.
    const U8 inet[] = {2, 0, 0x1F, 0x90, 127, 0, 0, 1};
    kernel.memory->memcpy(0x1000, inet, sizeof(inet));
    EXPECT_STREQ(socketAddressName(kernel.memory, 0x1000, 16).c_str(), "AF_INET 127.0.0.1:8080");
    // Turns the same bytes into a netlink address: the family becomes 16, and the port id 5 takes
    // the place of the IP address.
    kernel.memory->writew(0x1000, 16);
    kernel.memory->writed(0x1004, 5);
    EXPECT_STREQ(socketAddressName(kernel.memory, 0x1000, 12).c_str(), "port 5");
    EXPECT_STREQ(socketAddressName(kernel.memory, 0, 0).c_str(), "");
}

}  // namespace

namespace {

// C libraries stat a descriptor as "the empty path relative to it" (statx, then fstatat64): a
// pipe end must describe itself there as it does to fstat64.
class EmptyPathStatTest : public ObjectKernel {};
constexpr U32 K_AT_EMPTY_PATH = 0x1000;

TEST_F(EmptyPathStatTest, PipeEndsDescribeThemselvesToStatxAndFstatat) {
    auto [in, out] = pipe();
    const U32 emptyPath = DATA + 0x100;
    const U32 record = DATA + 0x1000;
    // The path is a lone NUL: a valid pointer to an empty string, not a null pointer.
    memory->writeb(emptyPath, 0);
    ASSERT_EQ(syscall_fstat64(thread, in, record), 0u);
    // In the 32-bit stat64 record the mode is at offset 16 and the 64-bit inode number at 88. They
    // are the reference for the other two calls.
    const U32 mode = memory->readd(record + 16);
    const U64 inode = memory->readq(record + 88);

    // The three results lie 0x200 bytes apart, so none overwrites another and a call that wrote
    // nothing could not pass on old bytes of the first.
    ASSERT_EQ(syscall_fstatat64(thread, in, emptyPath, record + 0x200, K_AT_EMPTY_PATH), 0u);
    EXPECT_EQ(memory->readd(record + 0x200 + 16), mode);

    ASSERT_EQ(syscall_statx(thread, in, emptyPath, K_AT_EMPTY_PATH, 0x7FF, record + 0x400), 0u);
    // This record keeps the mode in 16 bits, so the reference value is cut to its low half.
    EXPECT_EQ(memory->readw(record + 0x400 + 28), mode & 0xFFFF);  // stx_mode
    EXPECT_EQ(memory->readq(record + 0x400 + 32), inode);          // stx_ino

    // Without AT_EMPTY_PATH the empty path is no name at all.
    EXPECT_NE(syscall_statx(thread, in, emptyPath, 0, 0x7FF, record + 0x400), 0u);
    syscall_close(thread, in);
    syscall_close(thread, out);
}

}  // namespace
