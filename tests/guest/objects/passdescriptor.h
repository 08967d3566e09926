/* Passing one descriptor over a local socket with SCM_RIGHTS, with one data byte. */
#ifndef ZEMBREL_TESTS_GUEST_OBJECTS_PASSDESCRIPTOR_H
#define ZEMBREL_TESTS_GUEST_OBJECTS_PASSDESCRIPTOR_H

#include <string.h>
#include <sys/socket.h>

/* Moves an open descriptor between the two ends of a local socket as control data beside a single
   ordinary byte. The sender keeps its own descriptor, and the receiver gets a new one that it must
   close. Both sides size the control buffer for exactly one int. */
static int sendDescriptor(int socket, int fd) {
    char control[CMSG_SPACE(sizeof(int))];
    memset(control, 0, sizeof(control));
    struct iovec iov = {"F", 1};
    struct msghdr message = {0};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    struct cmsghdr* record = CMSG_FIRSTHDR(&message);
    record->cmsg_level = SOL_SOCKET;
    record->cmsg_type = SCM_RIGHTS;
    record->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(record), &fd, sizeof(int));
    return (int)sendmsg(socket, &message, 0);
}

/* The descriptor received, or -1; the control length found goes to controlLength. */
static int receiveDescriptor(int socket, size_t* controlLength) {
    char byte;
    char control[CMSG_SPACE(sizeof(int))];
    struct iovec iov = {&byte, 1};
    struct msghdr message = {0};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    /* End of file, an error or a byte without control data all give -1, and controlLength is then
       left untouched. */
    if (recvmsg(socket, &message, 0) != 1 || !CMSG_FIRSTHDR(&message)) {
        return -1;
    }
    if (controlLength) {
        *controlLength = message.msg_controllen;
    }
    int fd;
    memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof(int));
    return fd;
}

#endif
