// Zip images mounted at start-up; start-up holds them until its teardown.

#include "io/fszip.h"
#include "source/sdl/startupstandins.h"

bool mountZipImage(const BString& zipPath, const BString& mountPoint, std::vector<std::shared_ptr<void>>& held) {
    auto zip = std::make_shared<FsZip>();
    if (!zip->init(zipPath, mountPoint)) {
        return false;
    }
    held.push_back(zip);
    return true;
}

bool readFileFromZip(const BString& zipPath, const BString& entry, BString& out) {
    return FsZip::readFileFromZip(zipPath, entry, out);
}
