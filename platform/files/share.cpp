// File sharing modes between opens of one file.
//
// Each open announces itself with shared locks on single bytes far beyond any real file size:
// one byte per access it holds and one per access it refuses to share. A new open conflicts
// when it wants an access that some open refuses, or refuses one that some open holds. Locks of
// open file descriptions conflict between descriptors of one process as well as between
// processes, and the host releases them when the descriptor closes, so a crashed process never
// leaves a file locked. A module file in memory is announced the same way, by the process that
// loaded it (see qvplat/modulefiles.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "diskfile.h"
#include "qvplat/modulefiles.h"
#include "qvplat/sysroot.h"

namespace qvplat::files {
namespace {

constexpr off_t kShareBase = off_t(1) << 62;
enum ShareByte : off_t {
    kHoldsRead,
    kHoldsWrite,
    kHoldsDelete,
    kDeniesRead,
    kDeniesWrite,
    kDeniesDelete,
    kMappedImage
};

bool SomeoneLocks(int descriptor, off_t byte)
{
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShareBase + byte;
    probe.l_len = 1;
    if (fcntl(descriptor, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool Announce(int descriptor, off_t byte)
{
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareBase + byte;
    lock.l_len = 1;
    return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

// Descriptors announcing kMappedImage for this process's modules, by base.
struct HeldImages {
    std::mutex lock;
    std::map<HMODULE, int> descriptors;
};
HeldImages& Held()
{
    static HeldImages* held = new HeldImages;  // lives as long as the modules it holds
    return *held;
}

}  // namespace

ShareGuard::ShareGuard()
{
    descriptor_ = open(SysRootFile(".qv/share.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ >= 0) flock(descriptor_, LOCK_EX);
}

ShareGuard::~ShareGuard()
{
    if (descriptor_ >= 0) close(descriptor_);
}

DWORD ClaimShare(int descriptor, const Access& access, DWORD shareMode)
{
    const bool sharesRead = (shareMode & FILE_SHARE_READ) != 0;
    const bool sharesWrite = (shareMode & FILE_SHARE_WRITE) != 0;
    const bool sharesDelete = (shareMode & FILE_SHARE_DELETE) != 0;
    if (SomeoneLocks(descriptor, kMappedImage)) {
        if (access.write) return ERROR_SHARING_VIOLATION;
        if (access.remove) return ERROR_ACCESS_DENIED;
    }
    if ((access.read && SomeoneLocks(descriptor, kDeniesRead)) ||
        (access.write && SomeoneLocks(descriptor, kDeniesWrite)) ||
        (access.remove && SomeoneLocks(descriptor, kDeniesDelete)) ||
        (!sharesRead && SomeoneLocks(descriptor, kHoldsRead)) ||
        (!sharesWrite && SomeoneLocks(descriptor, kHoldsWrite)) ||
        (!sharesDelete && SomeoneLocks(descriptor, kHoldsDelete)))
        return ERROR_SHARING_VIOLATION;
    bool announced = (!access.read || Announce(descriptor, kHoldsRead)) &&
                     (!access.write || Announce(descriptor, kHoldsWrite)) &&
                     (!access.remove || Announce(descriptor, kHoldsDelete)) &&
                     (sharesRead || Announce(descriptor, kDeniesRead)) &&
                     (sharesWrite || Announce(descriptor, kDeniesWrite)) &&
                     (sharesDelete || Announce(descriptor, kDeniesDelete));
    return announced ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

DWORD CheckDeleteShare(const std::string& hostPath)
{
    int descriptor = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return ERROR_SUCCESS;  // not a file we can have open (or a folder)
    struct stat info;
    bool refused = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && SomeoneLocks(descriptor, kDeniesDelete);
    close(descriptor);
    return refused ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

bool InUseAsImage(const std::string& hostPath)
{
    // Never blocking: a name may stand for a pipe.
    int descriptor = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat info;
    const bool file = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    const bool mapped = file && SomeoneLocks(descriptor, kMappedImage);
    close(descriptor);
    if (mapped || !file) return mapped;
    // A running program's file: the host refuses to open it for writing (nothing is written).
    descriptor = open(hostPath.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0) close(descriptor);
    return descriptor < 0 && errno == ETXTBSY;
}

DWORD CheckReplaceShare(const std::string& hostPath)
{
    int descriptor = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return ERROR_SUCCESS;
    bool refused = false;
    for (off_t byte : {kHoldsRead, kHoldsWrite, kHoldsDelete, kDeniesWrite})
        refused = refused || SomeoneLocks(descriptor, byte);
    close(descriptor);
    return refused || InUseAsImage(hostPath) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

}  // namespace qvplat::files

namespace qvplat {

void HoldModuleFiles(const std::vector<std::pair<HMODULE, std::string>>& images)
{
    using namespace qvplat::files;
    HeldImages& held = Held();
    std::lock_guard<std::mutex> lock(held.lock);
    std::map<HMODULE, int> kept;
    const std::string root = SysRoot() + "/";
    for (const auto& [base, path] : images) {
        auto found = held.descriptors.find(base);
        if (found != held.descriptors.end()) {
            kept.insert(*found);
            held.descriptors.erase(found);
            continue;
        }
        if (path.compare(0, root.size(), root) != 0) continue;
        int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0) continue;
        Announce(descriptor, kMappedImage);
        kept[base] = descriptor;
    }
    // What is left held belongs to modules no longer in memory.
    for (const auto& [base, descriptor] : held.descriptors)
        close(descriptor);
    held.descriptors = std::move(kept);
}

}  // namespace qvplat
