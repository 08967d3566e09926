// Internet sockets over host sockets, on the loopback address only.

#include <atomic>
#include <chrono>

#include "kernel/knativesocket.h"
#include "kernel/knetworkinterfaces.h"
#include "io/fsopennode.h"
#include "kernel/kthread.h"
#include "kernel/objects/objectkernel.h"

namespace {


// Checks emulated internet sockets that sit on real host sockets, calling the guest socket
// functions directly and comparing raw results, where a failure is a negative errno. Addresses,
// lengths and option values travel through fixed slots in guest memory, so a later call replaces
// what an earlier one left there. One helper opens a listener on a port the host picks and reads
// that port back; another connects a blocking client to it. Exchanges that would block both sides
// use a second guest thread, while non-blocking connects are followed by a poll and a read of the
// pending socket error.
class NativeSocketTest : public ObjectKernel {
protected:
    static constexpr U32 ADDRESS = DATA + 0x100;
    static constexpr U32 LENGTH = DATA + 0x140;
    static constexpr U32 VALUE = DATA + 0x180;
    // The bound of a poll for an event the host delivers at once: only a lost wake-up reaches it,
    // however loaded the machine.
    static constexpr U32 AT_ONCE = 60000;

    void TearDown() override {
        // The socket thread is stopped before the base class tears down, so it no longer runs
        // while the fixture's state goes away.
        stopNativeSocketsThread();
        ObjectKernel::TearDown();
    }

    // A guest sockaddr_in for 127.0.0.1 and a port in host order.
    U32 loopback(U32 at, U16 port) {
        memory->writew(at, 2);
        // The port is stored high byte first, independent of the guest's byte order: 8080 is
        // 0x1F90 and goes in as 0x1F, then 0x90.
        memory->writeb(at + 2, static_cast<U8>(port >> 8));
        memory->writeb(at + 3, static_cast<U8>(port));
        const U8 ip[4] = {127, 0, 0, 1};
        memory->memcpy(at + 4, ip, 4);
        memory->writeq(at + 8, 0);
        // The size of the whole structure, 2 + 2 + 4 + 8 bytes, so a caller can write this call in
        // place of the length argument.
        return 16;
    }
    // A listening TCP socket on a free loopback port; the port in host order.
    S32 listener(U16& port) {
        S32 fd = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 0));
        EXPECT_GE(fd, 0);
        // The address is written while the arguments are evaluated, so it is in guest memory
        // before the bind reads it. Port 0 asks the host for any free port.
        EXPECT_EQ(static_cast<S32>(kbind(thread, fd, ADDRESS, loopback(ADDRESS, 0))), 0);
        EXPECT_EQ(static_cast<S32>(klisten(thread, fd, 4)), 0);
        // The length slot is read as well as written: it must hold the room available before the
        // call.
        memory->writed(LENGTH, 16);
        EXPECT_EQ(static_cast<S32>(kgetsockname(thread, fd, ADDRESS, LENGTH)), 0);
        port = static_cast<U16>(memory->readb(ADDRESS + 2) << 8 | memory->readb(ADDRESS + 3));
        return fd;
    }
    // Keeps its address 0x20 bytes past ADDRESS, so the 16 bytes written here leave the listener's
    // address intact. The connect blocks, yet needs no accept to finish, because the listener's
    // backlog takes it.
    S32 connected(U16 port) {
        S32 fd = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 6));
        EXPECT_EQ(static_cast<S32>(kconnect(thread, fd, ADDRESS + 0x20, loopback(ADDRESS + 0x20, port))), 0);
        return fd;
    }
};

TEST_F(NativeSocketTest, CreationChecksTypeAndProtocol) {
    EXPECT_GE(static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 6)), 0);
    EXPECT_EQ(static_cast<S32>(ksocket(K_AF_INET, 6, 0)), -91);
    EXPECT_EQ(static_cast<S32>(ksocket(K_AF_INET, K_SOCK_DGRAM, 7)), -91);
    S32 fd = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 0));
    EXPECT_EQ(static_cast<S32>(kconnect(thread, fd, ADDRESS, loopback(ADDRESS, 631))), -111);
    // Only the family word is changed, to 10, which an IPv4 socket must reject with EAFNOSUPPORT.
    EXPECT_EQ(static_cast<S32>(kbind(thread, fd, ADDRESS + 0x20, [&] {
                  memory->writew(ADDRESS + 0x20, 10);
                  return 16u;
              }())),
              -97);
}

TEST_F(NativeSocketTest, TcpEchoAcrossGuestThreads) {
    U16 port;
    S32 server = listener(port);
    KThread* serverThread = addThread(kernel->process);
    // Accept and the first read block until the client acts, so they need a host thread of their
    // own. A failed ASSERT inside returns from this lambda only, not from the test.
    std::thread echo = inGuestThread(serverThread, [&] {
        S32 accepted = static_cast<S32>(kaccept(serverThread, server, 0, 0, 0));
        ASSERT_GE(accepted, 0);
        // Both guest threads share one memory, so this buffer lies well away from the address
        // slots the client side fills.
        U32 buffer = DATA + 0x8000;
        S32 n = static_cast<S32>(syscall_read(serverThread, accepted, buffer, 100));
        ASSERT_GT(n, 0);
        EXPECT_EQ(static_cast<S32>(syscall_write(serverThread, accepted, buffer, static_cast<U32>(n))), n);
        syscall_close(serverThread, accepted);
    });
    S32 client = connected(port);
    ASSERT_EQ(write(client, "echo me"), 7);
    EXPECT_EQ(read(client, 100), "echo me");
    echo.join();
    // The echo side has closed its end by now, so this read meets the end of the stream and gives
    // an empty string.
    EXPECT_EQ(read(client, 100), "");
    // The traffic went over loopback, yet it is counted for eth0 in both directions.
    KNetworkStats stats = eth0Stats();
    EXPECT_GT(stats.txBytes, 0u);
    EXPECT_GT(stats.rxBytes, 0u);
}

TEST_F(NativeSocketTest, NonBlockingConnectAndPollForCompletion) {
    U16 port;
    S32 server = listener(port);
    S32 client = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 0));
    process->getFileDescriptor(client)->kobject->setBlocking(false);
    S32 result = static_cast<S32>(kconnect(thread, client, ADDRESS + 0x20, loopback(ADDRESS + 0x20, port)));
    // A loopback connect may finish at once or report EINPROGRESS, depending on the host, so both
    // results are accepted and the poll below settles the matter.
    EXPECT_TRUE(result == 0 || result == -115) << result;
    EXPECT_EQ(pollOne(client, K_POLLOUT, AT_ONCE), std::make_pair(1, K_POLLOUT));
    // Being writable only says that the connect has ended; a socket error of 0 says that it
    // succeeded.
    memory->writed(LENGTH, 4);
    ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, client, K_SOL_SOCKET, K_SO_ERROR, VALUE, LENGTH)), 0);
    EXPECT_EQ(memory->readd(VALUE), 0u);
    // The listener is readable once the connection is queued, through the select thread.
    EXPECT_EQ(pollOne(server, K_POLLIN, AT_ONCE), std::make_pair(1, K_POLLIN));
}

TEST_F(NativeSocketTest, ConnectToAClosedPortIsRefused) {
    U16 port;
    S32 closed = listener(port);
    // Opening and closing a listener yields a port number that was free a moment ago and now has
    // nobody listening.
    ASSERT_EQ(close(closed), 0);
    S32 client = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 0));
    process->getFileDescriptor(client)->kobject->setBlocking(false);
    S32 result = static_cast<S32>(kconnect(thread, client, ADDRESS + 0x20, loopback(ADDRESS + 0x20, port)));
    if (result == -115) {
        EXPECT_EQ(pollOne(client, K_POLLOUT, AT_ONCE).first, 1);
        memory->writed(LENGTH, 4);
        ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, client, K_SOL_SOCKET, K_SO_ERROR, VALUE, LENGTH)), 0);
        EXPECT_EQ(memory->readd(VALUE), 111u);
        // Reading the error also clears it: the first query gives 111, the second 0.
        ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, client, K_SOL_SOCKET, K_SO_ERROR, VALUE, LENGTH)), 0);
        EXPECT_EQ(memory->readd(VALUE), 0u);
    } else {
        EXPECT_EQ(result, -111);
    }
    S32 blockingClient = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 0));
    EXPECT_EQ(static_cast<S32>(kconnect(thread, blockingClient, ADDRESS + 0x20, loopback(ADDRESS + 0x20, port))), -111);
}

TEST_F(NativeSocketTest, UdpPeekLeavesTheDatagram) {
    S32 receiver = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_DGRAM, 17));
    ASSERT_EQ(static_cast<S32>(kbind(thread, receiver, ADDRESS, loopback(ADDRESS, 0))), 0);
    memory->writed(LENGTH, 16);
    ASSERT_EQ(static_cast<S32>(kgetsockname(thread, receiver, ADDRESS, LENGTH)), 0);
    S32 sender = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_DGRAM, 0));
    put(DATA + 0x400, "datagram");
    // ADDRESS still holds what getsockname wrote, the receiver's real port included, so it serves
    // as the destination unchanged.
    ASSERT_EQ(static_cast<S32>(ksendto(thread, sender, DATA + 0x400, 8, 0, ADDRESS, 16)), 8);
    EXPECT_EQ(pollOne(receiver, K_POLLIN, AT_ONCE), std::make_pair(1, K_POLLIN));
    // Taken before the peek, so the two comparisons below show that peeking at 4 bytes counts
    // nothing and the real read counts all 8.
    KNetworkStats before = eth0Stats();
    memory->writed(LENGTH, 16);
    ASSERT_EQ(static_cast<S32>(krecvfrom(thread, receiver, DATA + 0x500, 4, K_MSG_PEEK, DATA + 0x300, LENGTH)), 4);
    EXPECT_EQ(get(DATA + 0x500, 4), "data");
    EXPECT_EQ(memory->readd(LENGTH), 16u);
    EXPECT_EQ(memory->readw(DATA + 0x300), 2u);
    EXPECT_EQ(eth0Stats().rxBytes, before.rxBytes);
    EXPECT_EQ(read(receiver, 100), "datagram");
    EXPECT_EQ(eth0Stats().rxBytes, before.rxBytes + 8);
    process->getFileDescriptor(receiver)->kobject->setBlocking(false);
    EXPECT_EQ(read(receiver, 100), "<-11>");
}

TEST_F(NativeSocketTest, SignalInterruptsABlockedReceive) {
    U16 port;
    S32 server = listener(port);
    S32 client = connected(port);
    // Nothing is ever sent, so only the signal can end the receive. A host socket's wait records
    // no condition to watch for, so the signal comes after a pause; one that came before the
    // receive began would end it just the same.
    process->setSigAction(K_SIGUSR1, KSigAction{0x1000});
    KThread* sender = addThread(kernel->process);
    std::thread signaller = inGuestThread(sender, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        thread->signal(K_SIGUSR1, false);
    });
    // The read helper gives a negative result as text in angle brackets, which is how the
    // interrupted wait shows here.
    EXPECT_EQ(read(client, 10), "<" + std::to_string(K_WAIT_INTERRUPTED) + ">");
    signaller.join();
    thread->pendingSignals = 0;
    (void)server;
}

TEST_F(NativeSocketTest, OptionsAndIoctls) {
    S32 fd = static_cast<S32>(ksocket(K_AF_INET, K_SOCK_STREAM, 0));
    memory->writed(VALUE, 1);
    EXPECT_EQ(static_cast<S32>(ksetsockopt(thread, fd, K_SOL_SOCKET, 2, VALUE, 4)), 0);
    // The same option with only 2 bytes of value is refused with EINVAL, since an integer option
    // needs 4.
    EXPECT_EQ(static_cast<S32>(ksetsockopt(thread, fd, K_SOL_SOCKET, 2, VALUE, 2)), -22);
    EXPECT_EQ(static_cast<S32>(ksetsockopt(thread, fd, K_SOL_SOCKET, 999, VALUE, 4)), -92);
    memory->writed(LENGTH, 4);
    ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, fd, K_SOL_SOCKET, 2, VALUE, LENGTH)), 0);
    EXPECT_EQ(memory->readd(VALUE), 1u);
    ASSERT_EQ(static_cast<S32>(kgetsockopt(thread, fd, K_SOL_SOCKET, K_SO_TYPE, VALUE, LENGTH)), 0);
    EXPECT_EQ(memory->readd(VALUE), 1u);
    // The interface queries answer the emulated configuration.
    auto ioctl = [&](U32 request, U32 argument) {
        // The ioctl takes its third argument from this guest register, so it has to be set before
        // every call.
        thread->cpu->reg[2] = argument;
        return static_cast<S32>(syscall_ioctl(thread, fd, request));
    };
    U32 conf = DATA + 0x600;
    // The room offered comes first and the buffer's address follows. 100 bytes would hold three
    // entries of 32, but there are two interfaces, so 64 comes back.
    memory->writed(conf, 100);
    memory->writed(conf + 4, DATA + 0x700);
    // Entries in the i386 ifreq layout of 32 bytes.
    ASSERT_EQ(ioctl(0x8912, conf), 0);
    EXPECT_EQ(memory->readd(conf), 64u);
    EXPECT_EQ(get(DATA + 0x700, 3), std::string("lo") + '\0');
    EXPECT_EQ(memory->readd(DATA + 0x700 + 20), 0x0100007Fu);
    EXPECT_EQ(get(DATA + 0x720, 5), std::string("eth0") + '\0');
    EXPECT_EQ(memory->readw(DATA + 0x720 + 16), 2u);
    // 60 bytes hold one whole entry and part of another; only whole entries are stored, so the
    // answer is 32.
    memory->writed(conf, 60);
    ASSERT_EQ(ioctl(0x8912, conf), 0);
    EXPECT_EQ(memory->readd(conf), 32u);
    // Without a buffer: the room every entry needs.
    memory->writed(conf, 0);
    memory->writed(conf + 4, 0);
    ASSERT_EQ(ioctl(0x8912, conf), 0);
    EXPECT_EQ(memory->readd(conf), 64u);
    U32 request = DATA + 0x800;
    put(request, std::string("eth0") + '\0');
    ASSERT_EQ(ioctl(0x8927, request), 0);
    EXPECT_EQ(memory->readw(request + 16), 1u);
    EXPECT_EQ(get(request + 18, 6), std::string("\x02\x00\x5e\x10\x00\x02", 6));
    put(request, std::string("lo") + '\0');
    ASSERT_EQ(ioctl(0x8919, request), 0);
    EXPECT_EQ(memory->readd(request + 20), 0x0100007Fu);
    put(request, std::string("wlan9") + '\0');
    // An unknown interface name gives ENODEV; the two requests after it differ in their errors,
    // EOPNOTSUPP and ENOTTY.
    EXPECT_EQ(ioctl(0x8913, request), -19);
    EXPECT_EQ(ioctl(0x8B01, request), -95);
    EXPECT_EQ(ioctl(0x1234, request), -25);
}

TEST(NetworkFiles, Texts) {
    BString dev = procNetDevText();
    EXPECT_NE(strstr(dev.c_str(), "    lo:       0       0"), nullptr);
    EXPECT_NE(strstr(dev.c_str(), "  eth0:"), nullptr);
    // The temporary string lives until the end of this statement, which is long enough for the
    // search result to be compared.
    EXPECT_NE(strstr(hostsText().c_str(), "127.0.1.1\t"), nullptr);
    EXPECT_FALSE(hostnameText().isEmpty());
}

TEST_F(NativeSocketTest, IdentityFilesOpenAsText) {
    std::unique_ptr<FsOpenNode> hosts(openHosts(node("/"), 0, 0));
    U8 text[256] = {};
    // The comparison holds only while the whole text fits in the 255 bytes asked for.
    U32 n = hosts->readNative(text, sizeof(text) - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), n), std::string(hostsText().c_str()));
    EXPECT_EQ(std::unique_ptr<FsOpenNode>(openProcNetDev(node("/"), 0, 0))->length(),
              static_cast<S64>(procNetDevText().length()));
}

}  // namespace
