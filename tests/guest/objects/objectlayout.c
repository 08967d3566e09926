/* Prints the i386 layouts of the records the socket, poll and epoll calls exchange, one
   "name value" line each, for comparison with the emulator's own offsets. */
#define _GNU_SOURCE
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>

/* Writes to standard output the sizes, member offsets and constant values that the compiler and
   system headers give this build. Each SHOW line pairs a fixed label with an expression worked out
   at compile time, so main makes no socket or epoll call and keeps no state. The numbers hold only
   for the architecture the program is built for. */
#define SHOW(name, value) printf("%s %u\n", name, (unsigned)(value))

int main(void) {
    SHOW("sockaddr_un.size", sizeof(struct sockaddr_un));
    SHOW("sockaddr_un.sun_path", offsetof(struct sockaddr_un, sun_path));
    SHOW("msghdr.size", sizeof(struct msghdr));
    SHOW("msghdr.msg_namelen", offsetof(struct msghdr, msg_namelen));
    SHOW("msghdr.msg_iov", offsetof(struct msghdr, msg_iov));
    SHOW("msghdr.msg_iovlen", offsetof(struct msghdr, msg_iovlen));
    SHOW("msghdr.msg_control", offsetof(struct msghdr, msg_control));
    SHOW("msghdr.msg_controllen", offsetof(struct msghdr, msg_controllen));
    SHOW("msghdr.msg_flags", offsetof(struct msghdr, msg_flags));
    SHOW("mmsghdr.size", sizeof(struct mmsghdr));
    SHOW("mmsghdr.msg_len", offsetof(struct mmsghdr, msg_len));
    SHOW("cmsghdr.size", sizeof(struct cmsghdr));
    SHOW("cmsghdr.cmsg_level", offsetof(struct cmsghdr, cmsg_level));
    SHOW("cmsghdr.cmsg_type", offsetof(struct cmsghdr, cmsg_type));
    /* CMSG_LEN counts the header plus the data without trailing padding, while CMSG_SPACE adds
       that padding. With the 12-byte i386 header, four data bytes give 16 for both. */
    SHOW("CMSG_LEN(4)", CMSG_LEN(4));
    SHOW("CMSG_LEN(8)", CMSG_LEN(8));
    SHOW("CMSG_SPACE(4)", CMSG_SPACE(4));
    SHOW("ucred.size", sizeof(struct ucred));
    SHOW("ucred.uid", offsetof(struct ucred, uid));
    SHOW("ucred.gid", offsetof(struct ucred, gid));
    /* i386 aligns 64-bit members to four bytes, so data directly follows the four-byte events
       member. */
    SHOW("epoll_event.size", sizeof(struct epoll_event));
    SHOW("epoll_event.data", offsetof(struct epoll_event, data));
    SHOW("pollfd.size", sizeof(struct pollfd));
    SHOW("pollfd.revents", offsetof(struct pollfd, revents));
    SHOW("SCM_RIGHTS", SCM_RIGHTS);
    SHOW("SOL_SOCKET", SOL_SOCKET);
    SHOW("SO_PEERCRED", SO_PEERCRED);
    SHOW("MSG_PEEK", MSG_PEEK);
    SHOW("MSG_TRUNC", MSG_TRUNC);
    SHOW("MSG_CTRUNC", MSG_CTRUNC);
    SHOW("MSG_NOSIGNAL", MSG_NOSIGNAL);
    SHOW("MSG_CMSG_CLOEXEC", MSG_CMSG_CLOEXEC);
    SHOW("EPOLL_CLOEXEC", EPOLL_CLOEXEC);
    SHOW("SOCK_NONBLOCK", SOCK_NONBLOCK);
    SHOW("SOCK_CLOEXEC", SOCK_CLOEXEC);
    return 0;
}
