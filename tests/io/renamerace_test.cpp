// Renames of folders and files while other threads look paths up, open, stat and list: no host
// memory is touched by two threads at once (run under ThreadSanitizer), and afterwards every name
// is where the last rename put it, on the host and in the tree.

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "io/fsfilenode.h"
#include "io/fsopennode.h"
#include "scratchroot.h"

namespace {

constexpr int FOLDERS = 3;
constexpr int DEEP = 4;
constexpr int ROUNDS = 60;

std::string folderName(int i, bool moved) {
    return std::string(moved ? "b" : "a") + std::to_string(i);
}

class RenameRaceTest : public ScratchRoot {
protected:
    // /s/aI/f, /s/aI/sub/deepJ/x: the deep folders are listed for the first time while the
    // renames run.
    void prepareHost() override {
        for (int i = 0; i < FOLDERS; i++) {
            std::string folder = root + "/s/" + folderName(i, false);
            writeHost(folder + "/f", "file " + std::to_string(i));
            for (int j = 0; j < DEEP; j++) {
                writeHost(folder + "/sub/deep" + std::to_string(j) + "/x", "deep " + std::to_string(j));
            }
        }
        writeHost(root + "/s/wanderer/w", "wanders");
    }

    static std::string readAll(const std::shared_ptr<FsNode>& file) {
        if (!file) {
            return "<missing>";
        }
        std::unique_ptr<FsOpenNode> open(file->open(0));
        if (!open) {
            return "<not opened>";
        }
        char buffer[64];
        S32 n = static_cast<S32>(open->readNative(reinterpret_cast<U8*>(buffer), sizeof(buffer)));
        return n < 0 ? "<error>" : std::string(buffer, static_cast<size_t>(n));
    }

    // Every node below the folder names its parent and sits at its parent's path plus its name,
    // over the host path of its parent plus its escaped name.
    void expectConsistentBelow(const std::shared_ptr<FsNode>& folder) {
        std::vector<std::shared_ptr<FsNode>> children;
        folder->getAllChildren(children);
        for (const std::shared_ptr<FsNode>& child : children) {
            EXPECT_EQ(child->getParent(), folder) << child->getPath().c_str();
            EXPECT_EQ(child->getPath(), folder->getPath() + "/" + child->getName());
            EXPECT_EQ(child->getNativePath(), Fs::getNativePathFromParentAndLocalFilename(folder, child->getName()));
            EXPECT_TRUE(hostExists(child->getNativePath().c_str())) << child->getPath().c_str();
            if (child->isDirectory) {
                expectConsistentBelow(child);
            }
        }
    }
};

TEST_F(RenameRaceTest, TreeStaysWholeUnderConcurrentRenames) {
    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
    // Each folder's own renamer: the folder and its file back and forth, an even number of times.
    for (int i = 0; i < FOLDERS; i++) {
        workers.emplace_back([i]() {
            std::shared_ptr<FsNode> folder = node(("/s/" + folderName(i, false)).c_str());
            ASSERT_TRUE(folder);
            for (int round = 0; round < ROUNDS; round++) {
                bool moved = round % 2 == 0;
                BString to = BString::copy(("/s/" + folderName(i, moved)).c_str());
                EXPECT_EQ(folder->rename(to), 0u) << round;
                std::shared_ptr<FsNode> file = folder->getChildByName(BString::copy(moved ? "f" : "g"));
                ASSERT_TRUE(file) << round;
                EXPECT_EQ(file->rename(to + (moved ? "/g" : "/f")), 0u) << round;
            }
        });
    }
    // One folder wanders between the renamed folders; its target folder may move under it, so a
    // rename that finds no parent tries again.
    workers.emplace_back([]() {
        std::shared_ptr<FsNode> wanderer = node("/s/wanderer");
        ASSERT_TRUE(wanderer);
        std::shared_ptr<FsNode> s = node("/s");
        for (int round = 0; round < ROUNDS; round++) {
            // Into one of the renamed folders and back out, ending where it began.
            std::shared_ptr<FsNode> target = s;
            if (round % 2 == 0) {
                std::vector<std::shared_ptr<FsNode>> folders;
                s->getAllChildren(folders);
                for (const std::shared_ptr<FsNode>& folder : folders) {
                    if (folder != wanderer && folder->isDirectory) {
                        target = folder;
                        break;
                    }
                }
            }
            for (int attempt = 0; attempt < 1000; attempt++) {
                U32 result = wanderer->rename(target->getPath() + "/wanderer");
                if (result == 0) {
                    break;
                }
                EXPECT_EQ(static_cast<S32>(result), -2);
            }
        }
    });
    // Readers by path, and readers of what the nodes say about themselves.
    for (int r = 0; r < 3; r++) {
        workers.emplace_back([r, &running]() {
            for (int k = 0; running; k++) {
                int i = (k + r) % FOLDERS;
                std::string folder = "/s/" + folderName(i, (k / FOLDERS) % 2 == 1);
                for (const char* name : {"/f", "/g", "/sub/deep1/x", "/sub/deep3/x"}) {
                    std::shared_ptr<FsNode> found = node((folder + name).c_str());
                    if (!found) {
                        continue;
                    }
                    FsNodeStat stat;
                    found->getStat(stat);
                    if (k % 4 == 0) {
                        // Opening for writing makes missing host folders: never a moved one again.
                        std::unique_ptr<FsOpenNode> writable(found->open(1));
                    }
                    std::string text = readAll(found);
                    EXPECT_NE(text, "<error>");
                    BString path = found->getPath();
                    BString data = found->getNativePathForData();
                    EXPECT_TRUE(path.startsWith("/s/")) << path.c_str();
                    EXPECT_FALSE(data.isEmpty());
                }
            }
        });
    }
    // Listers: folder descriptors read their entries' names while the folders move.
    for (int l = 0; l < 2; l++) {
        workers.emplace_back([l, &running]() {
            for (int k = 0; running; k++) {
                std::shared_ptr<FsNode> folder = node("/s");
                std::vector<std::shared_ptr<FsNode>> folders;
                folder->getAllChildren(folders);
                for (const std::shared_ptr<FsNode>& child : folders) {
                    std::unique_ptr<FsOpenNode> open(child->open(0));
                    if (!open) {
                        continue;
                    }
                    BString name;
                    for (U32 e = 0; open->getDirectoryEntry(e, name); e++) {
                        EXPECT_FALSE(name.isEmpty());
                    }
                    std::shared_ptr<FsNode> sub = child->getChildByName(BString::copy("sub"));
                    if (sub && (k + l) % 2) {
                        std::shared_ptr<FsNode> deep = sub->getChildByName(BString::copy(("deep" + std::to_string(k % DEEP)).c_str()));
                        if (deep) {
                            deep->getChildCount();
                        }
                    }
                }
            }
        });
    }
    for (int i = 0; i < FOLDERS + 1; i++) {
        workers[static_cast<size_t>(i)].join();
    }
    running = false;
    for (size_t i = FOLDERS + 1; i < workers.size(); i++) {
        workers[i].join();
    }

    for (int i = 0; i < FOLDERS; i++) {
        std::string folder = "/s/" + folderName(i, false);
        SCOPED_TRACE(folder);
        EXPECT_EQ(readHost(root + folder + "/f"), "file " + std::to_string(i));
        EXPECT_EQ(readAll(node((folder + "/f").c_str())), "file " + std::to_string(i));
        for (int j = 0; j < DEEP; j++) {
            std::string deep = folder + "/sub/deep" + std::to_string(j) + "/x";
            EXPECT_EQ(readHost(root + deep), "deep " + std::to_string(j));
            EXPECT_EQ(readAll(node(deep.c_str())), "deep " + std::to_string(j));
        }
        EXPECT_FALSE(node(("/s/" + folderName(i, true)).c_str()));
    }
    EXPECT_EQ(readAll(node("/s/wanderer/w")), "wanders");
    EXPECT_EQ(readHost(root + "/s/wanderer/w"), "wanders");
    std::vector<std::string> hostFolders;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/s")) {
        hostFolders.push_back(entry.path().filename().string());
    }
    std::sort(hostFolders.begin(), hostFolders.end());
    EXPECT_EQ(hostFolders, (std::vector<std::string>{"a0", "a1", "a2", "wanderer"}));
    expectConsistentBelow(node("/s"));
    // A second start reads the same tree from the host.
    restart();
    expectConsistentBelow(node("/s"));
    EXPECT_EQ(readAll(node("/s/wanderer/w")), "wanders");
}

}  // namespace
