// Extended attributes: each supported attribute of a file is a sidecar host file next to its data.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fs.h"
#include "io/fsfilenode.h"

namespace {

// The full set of attributes. The lookup, unlink, rename and list functions all walk this array,
// so a name added here is handled by each of them.
const char* const supportedNames[] = {"user.DOSATTRIB", "user.WINEREPARSE"};

}  // namespace

// For data at /r/a.txt, user.DOSATTRIB lives in /r/a.txt.user.DOSATTRIB. An empty result means an
// unsupported name or a node without a data path, and the callers turn both into -95 (EOPNOTSUPP).
BString getXAttrNativePath(const std::shared_ptr<FsNode>& node, const BString& name) {
    for (const char* supported : supportedNames) {
        if (name == supported) {
            BString dataPath = node->getNativePathForData();
            if (dataPath.isEmpty()) {
                return BString();
            }
            return dataPath + "." + name;
        }
    }
    return BString();
}

// Tries each name without looking first, so a file that has no sidecars is no special case.
void unlinkXAttrSidecars(const BString& dataPath) {
    for (const char* supported : supportedNames) {
        Fs::nativeUnlink(dataPath + "." + supported);
    }
}

void FsFileNode::renameXAttrSidecars(const BString& oldDataPath, const BString& newDataPath) {
    for (const char* supported : supportedNames) {
        BString from = oldDataPath + "." + supported;
        BString to = newDataPath + "." + supported;
        if (!Fs::doesNativePathExist(from)) {
            continue;
        }
        // With equal paths this unlink would delete the very sidecar about to be renamed.
        if (from != to) {
            Fs::nativeUnlink(to);
        }
        Fs::nativeRename(from, to);
    }
}

U32 Fs::getXAttr(const std::shared_ptr<FsNode>& node, const BString& name, std::vector<U8>& value) {
    BString sidecar = getXAttrNativePath(node, name);
    if (sidecar.isEmpty()) {
        return static_cast<U32>(-95);
    }
    struct stat st;
    // Any stat failure counts as the attribute not being there: -61 is ENODATA.
    if (nativeStat(sidecar, &st) != 0) {
        return static_cast<U32>(-61);
    }
    value.resize(static_cast<size_t>(st.st_size));
    // An empty sidecar is a valid attribute with an empty value, not a missing one.
    if (value.empty()) {
        return 0;
    }
    U32 size = static_cast<U32>(value.size());
    // A short read is an error too, and value then keeps its full size, so callers must not use it
    // unless the result is 0.
    return readNativeFile(sidecar, value.data(), size) == size ? 0 : static_cast<U32>(-5);
}

U32 Fs::setXAttr(const std::shared_ptr<FsNode>& node, const BString& name, const U8* data, U32 length) {
    BString sidecar = getXAttrNativePath(node, name);
    if (sidecar.isEmpty()) {
        return static_cast<U32>(-95);
    }
    return writeNativeFile(sidecar, data, length) ? 0 : static_cast<U32>(-5);
}

U32 Fs::removeXAttr(const std::shared_ptr<FsNode>& node, const BString& name) {
    BString sidecar = getXAttrNativePath(node, name);
    if (sidecar.isEmpty()) {
        return static_cast<U32>(-95);
    }
    // Checked beforehand because the unlink's own result is not looked at.
    if (!doesNativePathExist(sidecar)) {
        return static_cast<U32>(-61);
    }
    nativeUnlink(sidecar);
    return 0;
}

U32 Fs::listXAttrNames(const std::shared_ptr<FsNode>& node, std::vector<BString>& names) {
    BString dataPath = node->getNativePathForData();
    // Unlike the other calls, listing a node without a data path succeeds with no names.
    if (dataPath.isEmpty()) {
        return 0;
    }
    for (const char* supported : supportedNames) {
        if (doesNativePathExist(dataPath + "." + supported)) {
            // Names are added to whatever the caller's vector already holds.
            names.push_back(BString::copy(supported));
        }
    }
    return 0;
}
