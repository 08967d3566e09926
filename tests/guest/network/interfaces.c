/* The C library's views of the network interfaces: getifaddrs, if_nameindex, if_indextoname (both route
   netlink dumps) and SIOCGIFCONF. Prints one line per entry, in the order they come. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

/* Each call takes the next of four static buffers, so up to four results can stand in one printf;
   the inet line below uses up to three. A fifth call overwrites the first result. A null address
   or one of another family gives "-". */
static const char* inet(const struct sockaddr* address) {
    static char text[4][INET_ADDRSTRLEN];
    static int next;
    char* out = text[next++ % 4];
    if (!address || address->sa_family != AF_INET) {
        return "-";
    }
    inet_ntop(AF_INET, &((const struct sockaddr_in*)address)->sin_addr, out, INET_ADDRSTRLEN);
    return out;
}

int main(void) {
    struct ifaddrs* list;
    if (getifaddrs(&list) != 0) {
        printf("getifaddrs failed: %s\n", strerror(errno));
        return 1;
    }
    for (struct ifaddrs* at = list; at; at = at->ifa_next) {
        /* An entry may come without an address; -1 matches neither family, so it goes to the last
           branch. */
        int family = at->ifa_addr ? at->ifa_addr->sa_family : -1;
        if (family == AF_PACKET) {
            const struct sockaddr_ll* link = (const struct sockaddr_ll*)at->ifa_addr;
            printf("ifaddrs %s packet flags %x index %d type %d mac", at->ifa_name, at->ifa_flags, link->sll_ifindex,
                   link->sll_hatype);
            /* The first byte follows a space and the later ones a colon, so 02 00 5e prints as "
               02:00:5e". */
            for (int i = 0; i < link->sll_halen; i++) {
                printf("%c%02x", i ? ':' : ' ', link->sll_addr[i]);
            }
            printf("\n");
        } else if (family == AF_INET) {
            /* ifa_broadaddr shares its storage with the point-to-point destination, so it is read
               as a broadcast address only when IFF_BROADCAST is set. Flags 49 lack that bit (2)
               and print "-"; flags 1043 have it. */
            printf("ifaddrs %s inet flags %x address %s netmask %s broadcast %s\n", at->ifa_name, at->ifa_flags,
                   inet(at->ifa_addr), inet(at->ifa_netmask),
                   (at->ifa_flags & IFF_BROADCAST) ? inet(at->ifa_broadaddr) : "-");
        } else {
            printf("ifaddrs %s family %d\n", at->ifa_name, family);
        }
    }
    freeifaddrs(list);

    struct if_nameindex* names = if_nameindex();
    /* The array ends with an entry of index 0; testing `names` first covers a failed call, which
       returns NULL. */
    for (struct if_nameindex* at = names; at && at->if_index; at++) {
        printf("nameindex %u %s\n", at->if_index, at->if_name);
    }
    if_freenameindex(names);
    printf("index of eth0 %u, of nope0 %u\n", if_nametoindex("eth0"), if_nametoindex("nope0"));
    char nameOfIndex[IF_NAMESIZE] = "";
    const char* named = if_indextoname(2, nameOfIndex);
    errno = 0;
    /* This shares its buffer with the lookup of index 2, whose name is printed only afterwards, so
       a failed lookup must leave the buffer alone. */
    const char* unnamed = if_indextoname(99, nameOfIndex);
    printf("name of index 2 %s, of index 99 %s %s\n", named ? nameOfIndex : "-", unnamed ? "?" : "-",
           errno == ENXIO || errno == ENODEV ? "refused" : strerror(errno));

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq requests[3];
    /* ifc_len goes in as the room in bytes and comes back as the bytes filled: 64 with records of
       32 bytes means two entries. */
    struct ifconf conf = {sizeof(requests), {(char*)requests}};
    int result = ioctl(fd, SIOCGIFCONF, &conf);
    printf("ifconf %d length %d\n", result, conf.ifc_len);
    for (int i = 0; i < conf.ifc_len / (int)sizeof(struct ifreq); i++) {
        printf("ifconf %s %s\n", requests[i].ifr_name, inet(&requests[i].ifr_addr));
    }
    close(fd);
    printf("interfaces done\n");
    return 0;
}
