// Converts a folder made by debootstrap --arch=i386 into the emulator's host layout: host names
// escaped as the file system escapes guest names, symbolic links turned into ".link" files
// holding the link text, device nodes, named pipes and sockets dropped. Optionally writes a zip
// image of the result in which shared objects, executables and DLLs are stored, not deflated, so the
// emulator can read them in place.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <minizip/zip.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/fs.h"

namespace {

struct Counts {
    unsigned files = 0;
    unsigned folders = 0;
    unsigned links = 0;
    unsigned dropped = 0;
    unsigned renamed = 0;
};

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "import-root: %s: %s\n", what.c_str(), strerror(errno));
    exit(1);
}

std::string escapeName(const std::string& hostName) {
    BString name = BString::copy(hostName.c_str(), static_cast<int>(hostName.size()));
    Fs::localNameToRemote(name);
    return std::string(name.c_str(), static_cast<size_t>(name.length()));
}

BString hostPath(const std::string& path) {
    return BString::copy(path.c_str(), static_cast<int>(path.size()));
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> listNames(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        fail(path);
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    return names;
}

// Every mode bit of the source, set-user-ID, set-group-ID and sticky included (/tmp keeps 1777,
// /root 0700), and its access and modification times.
void keepModeAndTimes(int fd, const std::string& path, const struct stat& st) {
    if (fchmod(fd, st.st_mode & 07777) != 0) {
        fail(path);
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(fd, times) != 0) {
        fail(path);
    }
}

void copyFile(const std::string& from, const std::string& to, const struct stat& st) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        fail(from);
    }
    // Written through the file system's beneath-the-root access, like everything below the
    // destination, so no entry of the source can lead a write elsewhere.
    int out = Fs::nativeOpen(hostPath(to), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0700);
    if (out < 0) {
        fail(to);
    }
    std::vector<char> buffer(1 << 16);
    while (true) {
        ssize_t r = ::read(in, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            fail(from);
        }
        if (r == 0) {
            break;
        }
        ssize_t done = 0;
        while (done < r) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(r - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                fail(to);
            }
            done += w;
        }
    }
    // The mode and times come last: writing clears set-user-ID and set-group-ID, and a folder's
    // entries change its modification time.
    keepModeAndTimes(out, to, st);
    ::close(in);
    ::close(out);
}

// Gives a folder the source's mode and times once everything inside it is written; a folder
// without write permission (or with a fixed time) could not be filled afterwards.
void keepFolderModeAndTimes(const std::string& path, const struct stat& st) {
    int fd = Fs::nativeOpen(hostPath(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        fail(path);
    }
    keepModeAndTimes(fd, path, st);
    ::close(fd);
}

void convert(const std::string& from, const std::string& to, Counts& counts) {
    for (const std::string& name : listNames(from)) {
        std::string source = from + "/" + name;
        std::string escaped = escapeName(name);
        if (escaped != name) {
            counts.renamed++;
        }
        std::string target = to + "/" + escaped;
        struct stat st;
        if (lstat(source.c_str(), &st) != 0) {
            fail(source);
        }
        if (S_ISDIR(st.st_mode)) {
            if (Fs::nativeMkdir(hostPath(target), 0700) != 0 && errno != EEXIST) {
                fail(target);
            }
            counts.folders++;
            convert(source, target, counts);
            keepFolderModeAndTimes(target, st);
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> text(static_cast<size_t>(st.st_size) + 1024);
            ssize_t length = readlink(source.c_str(), text.data(), text.size());
            if (length < 0) {
                fail(source);
            }
            if (!Fs::writeNativeFile(hostPath(target + ".link"), reinterpret_cast<const U8*>(text.data()),
                                     static_cast<U32>(length))) {
                fail(target + ".link");
            }
            // The link's own times, so a listing shows when the link was made, not the import.
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (utimensat(AT_FDCWD, hostPath(target + ".link").c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(target + ".link");
            }
            counts.links++;
        } else if (S_ISREG(st.st_mode)) {
            copyFile(source, target, st);
            counts.files++;
        } else {
            // Devices, named pipes and sockets: the emulator provides its own /dev.
            counts.dropped++;
        }
    }
}

// ELF images, and the PE images that Wine maps as DLLs and programs: "MZ" with the offset of a
// "PE\0\0" signature at 0x3C.
bool isProgramImage(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char header[64] = {};
    bool image = false;
    ssize_t got = ::pread(fd, header, sizeof(header), 0);
    if (got >= 4 && !memcmp(header, "\x7f" "ELF", 4)) {
        image = true;
    } else if (got == sizeof(header) && !memcmp(header, "MZ", 2)) {
        uint32_t peOffset = header[0x3C] | header[0x3D] << 8 | header[0x3E] << 16 | static_cast<uint32_t>(header[0x3F]) << 24;
        char signature[4] = {};
        image = ::pread(fd, signature, 4, peOffset) == 4 && !memcmp(signature, "PE\0\0", 4);
    }
    ::close(fd);
    return image;
}

// Shared objects, executables and DLLs are stored so the emulator can map them straight from the
// image.
bool storeUncompressed(const std::string& path, const std::string& name, const struct stat& st) {
    return name.find(".so") != std::string::npos || (st.st_mode & 0111) || isProgramImage(path);
}

// Opens an entry marked as made on Unix, so that readers take the mode in the high half of the
// external attributes; the low byte keeps the DOS folder bit.
void openZipEntry(zipFile zip, const std::string& name, const struct stat& st, bool stored) {
    zip_fileinfo info = {};
    struct tm local;
    localtime_r(&st.st_mtime, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    constexpr uLong DOS_FOLDER = 0x10;
    info.external_fa = (static_cast<uLong>(st.st_mode & 0xFFFF) << 16) | (S_ISDIR(st.st_mode) ? DOS_FOLDER : 0);
    constexpr uLong MADE_ON_UNIX = (3 << 8) | 20;
    bool large = st.st_size >= 0xFFFFFFFFll;
    if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, MADE_ON_UNIX, 0, large ? 1 : 0) != ZIP_OK) {
        fail(name);
    }
}

void addToZip(zipFile zip, const std::string& base, const std::string& relative) {
    std::string path = relative.empty() ? base : base + "/" + relative;
    for (const std::string& name : listNames(path)) {
        std::string entryName = relative.empty() ? name : relative + "/" + name;
        std::string full = base + "/" + entryName;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) {
            fail(full);
        }
        if (S_ISDIR(st.st_mode)) {
            openZipEntry(zip, entryName + "/", st, true);
            zipCloseFileInZip(zip);
            addToZip(zip, base, entryName);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            continue;
        }
        openZipEntry(zip, entryName, st, storeUncompressed(full, name, st));
        int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fail(full);
        }
        std::vector<char> buffer(1 << 16);
        ssize_t r;
        while ((r = ::read(fd, buffer.data(), buffer.size())) != 0) {
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r < 0) {
                fail(full);
            }
            if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(r)) != ZIP_OK) {
                fail(entryName);
            }
        }
        ::close(fd);
        if (zipCloseFileInZip(zip) != ZIP_OK) {
            fail(entryName);
        }
    }
}

void usage() {
    fprintf(stderr,
            "usage: import-root [--zip IMAGE.zip] SOURCE DESTINATION\n"
            "  SOURCE       a folder made by debootstrap --arch=i386\n"
            "  DESTINATION  the emulator's root folder to create (must not exist or be empty)\n"
            "  --zip IMAGE  also write a zip image of the converted tree\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string zipPath;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--zip" && i + 1 < argc) {
            zipPath = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            usage();
        } else {
            arguments.push_back(argument);
        }
    }
    if (arguments.size() != 2) {
        usage();
    }
    Fs::nativePathSeperator = BString::copy("/");
    std::string source = arguments[0];
    std::string destination = arguments[1];
    while (source.size() > 1 && source.back() == '/') {
        source.pop_back();
    }
    while (destination.size() > 1 && destination.back() == '/') {
        destination.pop_back();
    }
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        fail(source);
    }
    if (mkdir(destination.c_str(), 0755) != 0 && errno != EEXIST) {
        fail(destination);
    }
    Fs::registerNativeRoot(hostPath(destination));
    Counts counts;
    convert(source, destination, counts);
    // The destination is the guest's "/": it takes the mode and times of the source's root.
    keepFolderModeAndTimes(destination, st);
    if (!zipPath.empty()) {
        zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
        if (!zip) {
            fail(zipPath);
        }
        addToZip(zip, destination, std::string());
        if (zipClose(zip, nullptr) != ZIP_OK) {
            fail(zipPath);
        }
    }
    printf("import-root: %u files, %u folders, %u links, %u names escaped, %u special files dropped\n",
           counts.files, counts.folders, counts.links, counts.renamed, counts.dropped);
    return 0;
}
