// Append-only logs in the system root.
#include "qvplat/rootlog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qvplat/sysroot.h"

namespace qvplat {

bool AppendRootLog(const std::string& name, std::string_view bytes)
{
    int fd = open(SysRootFile(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // A write may take fewer bytes than asked, so each round resumes at done. After a failure the
    // part already written stays in the log, though the result is false.
    while (done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    close(fd);
    return done == bytes.size();
}

std::string ReadRootLog(const std::string& name)
{
    std::ifstream file(SysRootFile(name), std::ios::binary);
    std::ostringstream text;
    // A log that does not exist gives an empty string, the same as an empty log.
    text << file.rdbuf();
    return text.str();
}

void RemoveRootLog(const std::string& name) { unlink(SysRootFile(name).c_str()); }

bool KeepAside(const std::string& path, const std::string& kept)
{
    struct stat info {};
    // A hard link fails if kept exists, so nothing is overwritten, but folders cannot be linked.
    // They are renamed after an explicit check, since rename would replace an empty folder.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return link(path.c_str(), kept.c_str()) == 0;
    if (lstat(kept.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(path.c_str(), kept.c_str()) == 0;
}

}  // namespace qvplat
