#include "shell/OpenFiles.h"

#include <QFile>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>

bool ProcessHoldsOpen(const QString& path)
{
    struct stat file
    {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return false;
    bool held = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat open
        {};
        const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + entry->d_name;
        if (::stat(link.constData(), &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino) {
            held = true;
            break;
        }
    }
    ::closedir(descriptors);
    return held;
}

bool WaitUntilClosed(const QString& path, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    while (ProcessHoldsOpen(path)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
