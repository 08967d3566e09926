// The extended-attribute calls over the sidecar attributes of the file tree.

#include "io/fsopennode.h"
#include "kernel/syscalls/file.h"
#include "kernel/syscalls/fileutil.h"

namespace {

// The node behind a descriptor: EBADF for a missing one, as Linux answers; -95 for an object other
// than a file.
U32 nodeOfDescriptor(KThread* thread, S32 fd, std::shared_ptr<FsNode>& node) {
    // The raw file pointer is used only while this shared descriptor is in scope. The node leaves
    // as a shared pointer of its own, so callers can keep it after the descriptor goes.
    std::shared_ptr<KFileDescriptor> descriptor;
    KFile* file;
    if (U32 error = lookUpFile(thread, fd, descriptor, file, -9, -95)) {
        return error;
    }
    node = file->openFile->node;
    return 0;
}

// The attribute convention for results: size 0 asks for the length; a buffer must hold it all.
U32 copyOutSized(KThread* thread, U32 address, U32 size, const std::vector<U8>& bytes) {
    U32 length = static_cast<U32>(bytes.size());
    if (size == 0) {
        return length;
    }
    // Tested after the size 0 case, so a caller asking for the length may pass a null address.
    if (!address) {
        return kerror(-14);
    }
    if (size < length) {
        return kerror(-34);
    }
    // Checks the bytes to be written, not the size claimed: a 10-byte value with size 4096 needs
    // 10 writable bytes.
    if (!thread->memory->canWrite(address, length)) {
        return kerror(-14);
    }
    if (length) {
        thread->memory->memcpy(address, bytes.data(), length);
    }
    return length;
}

U32 getXAttrResult(KThread* thread, const std::shared_ptr<FsNode>& node, const BString& name, U32 value, U32 size) {
    std::vector<U8> bytes;
    if (U32 error = Fs::getXAttr(node, name, bytes)) {
        return error;
    }
    return copyOutSized(thread, value, size, bytes);
}

constexpr U32 K_XATTR_CREATE = 1;
constexpr U32 K_XATTR_REPLACE = 2;

// Attribute values are small (DOS attributes, reparse data); anything larger is refused.
constexpr U32 K_XATTR_SIZE_MAX = 65536;

}  // namespace

U32 syscall_getxattr(KThread* thread, U32 path, U32 name, U32 value, U32 size, bool followLink) {
    FsPathLookupOptions options;
    // With followLink false a path ending in a link reads the attributes of the link itself.
    options.followLastLink = followLink;
    FsPathResult found = Fs::resolvePath(thread->process->getCurrentDirectory(), readGuestPath(thread, path), options);
    if (found.error) {
        return kerror(found.error);
    }
    return getXAttrResult(thread, found.node, readGuestPath(thread, name), value, size);
}

U32 syscall_fgetxattr(KThread* thread, S32 fd, U32 name, U32 value, U32 size) {
    std::shared_ptr<FsNode> node;
    if (U32 error = nodeOfDescriptor(thread, fd, node)) {
        return error;
    }
    return getXAttrResult(thread, node, readGuestPath(thread, name), value, size);
}

U32 syscall_fsetxattr(KThread* thread, S32 fd, U32 name, U32 value, U32 size, U32 flags) {
    std::shared_ptr<FsNode> node;
    if (U32 error = nodeOfDescriptor(thread, fd, node)) {
        return error;
    }
    if (flags & ~(K_XATTR_CREATE | K_XATTR_REPLACE)) {
        return kerror(-22);
    }
    BString nameText = readGuestPath(thread, name);
    if (flags) {
        std::vector<U8> existing;
        U32 found = Fs::getXAttr(node, nameText, existing);
        // -61 (no such attribute) is an answer to this probe, not a failure; other errors end the
        // call.
        if (found != 0 && static_cast<S32>(found) != -61) {
            return found;
        }
        // With both flags set the call fails either way: -17 when the attribute exists, -61 when
        // it does not.
        if ((flags & K_XATTR_CREATE) && found == 0) {
            return kerror(-17);
        }
        if ((flags & K_XATTR_REPLACE) && found != 0) {
            return kerror(-61);
        }
    }
    // An empty value is stored without looking at the value address, so null is accepted here.
    if (size == 0) {
        return Fs::setXAttr(node, nameText, nullptr, 0);
    }
    if (!value) {
        return kerror(-14);
    }
    // Comes before the buffer is allocated, so a guest size cannot ask for more than 65536 host
    // bytes; 65536 itself passes.
    if (size > K_XATTR_SIZE_MAX) {
        return kerror(-7);
    }
    if (!thread->memory->canRead(value, size)) {
        return kerror(-14);
    }
    std::vector<U8> bytes(size);
    thread->memory->memcpy(bytes.data(), value, size);
    return Fs::setXAttr(node, nameText, bytes.data(), size);
}

U32 syscall_flistxattr(KThread* thread, S32 fd, U32 list, U32 size) {
    std::shared_ptr<FsNode> node;
    if (U32 error = nodeOfDescriptor(thread, fd, node)) {
        return error;
    }
    std::vector<BString> names;
    Fs::listXAttrNames(node, names);
    std::vector<U8> bytes;
    for (const BString& name : names) {
        // The + 1 takes in the terminating zero that separates the names: "user.a" and "user.b"
        // give 14 bytes. With no names the result is length 0.
        bytes.insert(bytes.end(), name.c_str(), name.c_str() + name.length() + 1);
    }
    return copyOutSized(thread, list, size, bytes);
}

U32 syscall_fremovexattr(KThread* thread, S32 fd, U32 name) {
    std::shared_ptr<FsNode> node;
    if (U32 error = nodeOfDescriptor(thread, fd, node)) {
        return error;
    }
    return Fs::removeXAttr(node, readGuestPath(thread, name));
}
