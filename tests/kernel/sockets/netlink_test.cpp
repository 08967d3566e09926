// Route netlink: the address and link dumps of the emulated interfaces.

#include "kernel/objects/objectkernel.h"

namespace {

// Sends dump requests over a route netlink socket and checks the queued answers in guest memory. A
// request is a 16-byte header with one family byte; the answer is a run of records, each with its
// own length, type and sequence number, closed by a record of type 3. The walker that splits an
// answer also expects sequence number 7, so requests whose answers it walks must carry 7. The
// tests go on to partial reads, peeking and what bind changes.
class NetLinkTest : public ObjectKernel {
protected:
    static constexpr U32 REQUEST = DATA + 0x100;
    static constexpr U32 ANSWER = DATA + 0x1000;

    S32 request(S32 fd, U16 type, U32 sequence, U8 family) {
        memory->memset(REQUEST, 0, 32);
        // 16 bytes of header and the family byte make 17, which is also the result of a successful
        // send.
        memory->writed(REQUEST, 17);
        memory->writew(REQUEST + 4, type);
        memory->writew(REQUEST + 6, 0x301);  // NLM_F_REQUEST | NLM_F_DUMP
        memory->writed(REQUEST + 8, sequence);
        memory->writeb(REQUEST + 16, family);
        return static_cast<S32>(ksendto(thread, fd, REQUEST, 17, 0, 0, 0));
    }
    // The (length, type) of each record in the answer bytes.
    std::vector<std::pair<U32, U16>> records(U32 at, U32 length) {
        std::vector<std::pair<U32, U16>> found;
        // A record is read only if a full 16-byte header still fits in the bytes received.
        for (U32 offset = 0; offset + 16 <= length;) {
            U32 size = memory->readd(at + offset);
            found.emplace_back(size, memory->readw(at + offset + 4));
            EXPECT_EQ(memory->readd(at + offset + 8), 7u);
            // Records start on 4-byte boundaries, so a length of 17 would advance by 20. A length
            // of 0 would never advance, hence the break.
            offset += (size + 3) & ~3u;
            if (!size) {
                break;
            }
        }
        return found;
    }
};

TEST_F(NetLinkTest, AddressDump) {
    S32 fd = static_cast<S32>(ksocket(K_AF_NETLINK, 3, 0));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pollOne(fd, K_POLLIN, 0), std::make_pair(1, K_POLLHUP)) << "unbound netlink sockets are not open";
    ASSERT_EQ(request(fd, 22, 7, 0), 17);
    S32 n = static_cast<S32>(krecv(thread, fd, ANSWER, 4096, 0));
    // The end record carries the dump's error code, 0, which netlink clients insist on.
    ASSERT_EQ(n, 56 + 68 + 20);
    const std::vector<std::pair<U32, U16>> expected = {{56, 20}, {68, 20}, {20, 3}};
    EXPECT_EQ(records(ANSWER, static_cast<U32>(n)), expected);
    EXPECT_EQ(memory->readb(ANSWER + 16 + 3), 254u) << "lo has host scope";
    // The second record starts at 56 and its body 16 bytes later; the scope is the body's fourth
    // byte.
    EXPECT_EQ(memory->readb(ANSWER + 56 + 16 + 3), 0u);
    EXPECT_EQ(memory->readd(ANSWER + 56 + 68 + 16), 0u) << "the dump's error code";
    // Another family than IPv4 gets only the end of the dump.
    ASSERT_EQ(request(fd, 22, 7, 10), 17);
    EXPECT_EQ(static_cast<S32>(krecv(thread, fd, ANSWER, 4096, 0)), 20);
}

TEST_F(NetLinkTest, LinkDumpPeekAndPartialReads) {
    S32 fd = static_cast<S32>(ksocket(K_AF_NETLINK, 3, 0));
    ASSERT_EQ(request(fd, 18, 7, 0), 17);
    // Peeking with MSG_TRUNC tells the size of what is queued without taking it.
    EXPECT_EQ(static_cast<S32>(krecv(thread, fd, ANSWER, 0, K_MSG_PEEK | K_MSG_TRUNC)), 72 + 76 + 20);
    ASSERT_EQ(static_cast<S32>(krecv(thread, fd, ANSWER, 20, 0)), 20);
    EXPECT_EQ(memory->readd(ANSWER), 72u);
    // A short read leaves the rest queued: 168 bytes less the 20 taken are 148. Placed right
    // behind the first part, they form one whole answer for the walker.
    ASSERT_EQ(static_cast<S32>(krecv(thread, fd, ANSWER + 20, 4096, 0)), 72 + 76 + 20 - 20);
    const std::vector<std::pair<U32, U16>> expected = {{72, 16}, {76, 16}, {20, 3}};
    EXPECT_EQ(records(ANSWER, 72 + 76 + 20), expected);
    // eth0: broadcast ff:ff:ff:ff:ff:ff, MTU 1500 as its last attribute.
    EXPECT_EQ(memory->readd(ANSWER + 72 + 76 - 4), 1500u);
    process->getFileDescriptor(fd)->kobject->setBlocking(false);
    EXPECT_EQ(static_cast<S32>(krecv(thread, fd, ANSWER, 100, 0)), -11);
    // An unsupported request type already fails in the send.
    EXPECT_EQ(request(fd, 26, 7, 0), -1);
}

TEST_F(NetLinkTest, BindNamesTheProcess) {
    S32 fd = static_cast<S32>(ksocket(K_AF_NETLINK, 3, 0));
    U32 address = DATA + 0x200;
    memory->memset(address, 0, 12);
    memory->writew(address, 16);
    memory->writed(DATA + 0x300, 12);
    EXPECT_EQ(static_cast<S32>(kgetsockname(thread, fd, address, DATA + 0x300)), -107);
    ASSERT_EQ(static_cast<S32>(kbind(thread, fd, address, 12)), 0);
    ASSERT_EQ(static_cast<S32>(kgetsockname(thread, fd, address, DATA + 0x300)), 0);
    // The port id passed to bind was 0, and the socket took the process id instead.
    EXPECT_EQ(memory->readd(address + 4), process->id);
    EXPECT_EQ(pollOne(fd, K_POLLIN | K_POLLOUT, 0), std::make_pair(1, K_POLLOUT));
    ASSERT_EQ(request(fd, 22, 7, 2), 17);
    // The socket becomes readable only once a request has queued its answer; before that it was
    // merely writable.
    EXPECT_EQ(pollOne(fd, K_POLLIN | K_POLLOUT, 0), std::make_pair(1, K_POLLIN | K_POLLOUT));
    ASSERT_GT(static_cast<S32>(krecv(thread, fd, ANSWER, 4096, 0)), 0);
    EXPECT_EQ(memory->readd(ANSWER + 12), process->id) << "answers carry the bound port id";
}

}  // namespace
