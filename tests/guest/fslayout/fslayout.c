/* One line per field: record name, field name, offset, size. The kernel tests compare the
   records the emulated kernel writes with these. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/stat.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>

/* The directory record as getdents64 lays it out. The name starts right after d_type, at 8 + 8 + 2
   + 1 = 19, while sizeof is rounded up for alignment, so it cannot serve as the name's offset. */
struct linux_dirent64_record {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

/* The null pointer is only an operand of sizeof, so it is never followed. For d_reclen of the
   directory record the line ends in "16 2". */
#define FIELD(record, field) \
    printf("%s %s %zu %zu\n", #record, #field, offsetof(struct record, field), sizeof(((struct record*)0)->field))
/* Keeps the four columns of FIELD, with "sizeof" as the field name and 0 as the offset. */
#define SIZE(record) printf("%s sizeof 0 %zu\n", #record, sizeof(struct record))

int main(void) {
    SIZE(stat64);
    FIELD(stat64, st_dev);
    /* The 32-bit stat64 holds the inode number twice: a short one here and the full 64-bit st_ino
       at its end. */
    FIELD(stat64, __st_ino);
    FIELD(stat64, st_mode);
    FIELD(stat64, st_nlink);
    FIELD(stat64, st_uid);
    FIELD(stat64, st_gid);
    FIELD(stat64, st_rdev);
    FIELD(stat64, st_size);
    FIELD(stat64, st_blksize);
    FIELD(stat64, st_blocks);
    /* The whole timespec is measured; st_atime is a macro for its seconds alone. */
    FIELD(stat64, st_atim);
    FIELD(stat64, st_mtim);
    FIELD(stat64, st_ctim);
    FIELD(stat64, st_ino);
    SIZE(statx);
    FIELD(statx, stx_mask);
    FIELD(statx, stx_blksize);
    FIELD(statx, stx_nlink);
    FIELD(statx, stx_uid);
    FIELD(statx, stx_mode);
    FIELD(statx, stx_ino);
    FIELD(statx, stx_size);
    FIELD(statx, stx_blocks);
    FIELD(statx, stx_atime);
    FIELD(statx, stx_btime);
    FIELD(statx, stx_ctime);
    FIELD(statx, stx_mtime);
    FIELD(statx, stx_rdev_major);
    FIELD(statx, stx_dev_major);
    SIZE(statfs);
    FIELD(statfs, f_bsize);
    FIELD(statfs, f_blocks);
    FIELD(statfs, f_ffree);
    FIELD(statfs, f_fsid);
    FIELD(statfs, f_namelen);
    FIELD(statfs, f_flags);
    FIELD(statfs, f_spare);
    SIZE(statfs64);
    FIELD(statfs64, f_bsize);
    FIELD(statfs64, f_blocks);
    FIELD(statfs64, f_ffree);
    FIELD(statfs64, f_fsid);
    FIELD(statfs64, f_namelen);
    FIELD(statfs64, f_flags);
    FIELD(statfs64, f_spare);
    SIZE(flock);
    FIELD(flock, l_type);
    FIELD(flock, l_whence);
    FIELD(flock, l_start);
    FIELD(flock, l_len);
    FIELD(flock, l_pid);
    SIZE(flock64);
    FIELD(flock64, l_start);
    FIELD(flock64, l_len);
    FIELD(flock64, l_pid);
    FIELD(linux_dirent64_record, d_off);
    FIELD(linux_dirent64_record, d_reclen);
    FIELD(linux_dirent64_record, d_type);
    /* A flexible array member has no sizeof, so FIELD cannot be used and the size is written as 0. */
    printf("linux_dirent64_record d_name %zu 0\n", offsetof(struct linux_dirent64_record, d_name));
    return 0;
}
