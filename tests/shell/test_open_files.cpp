// Whether the process still holds a file open, as the end of a run asks of the engine's cookie
// database: through any descriptor, under any name of the file, closed by any thread.
#include "shell/OpenFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class OpenFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }

    int Open(const QString& name) const
    {
        return ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Cookies"));
};

TEST_F(OpenFilesTest, HeldUnderAnyOfItsNamesUntilClosed)
{
    EXPECT_FALSE(ProcessHoldsOpen(path));
    EXPECT_FALSE(ProcessHoldsOpen(dir.filePath(QStringLiteral("missing"))));

    // Opened under another name (a link), as a folder reached through a link would be.
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    const int fd = Open(link);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ProcessHoldsOpen(path));
    // Another file of the same folder is not the one held.
    QFile other(dir.filePath(QStringLiteral("Cookies-journal")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    EXPECT_FALSE(ProcessHoldsOpen(other.fileName()));

    ::close(fd);
    EXPECT_FALSE(ProcessHoldsOpen(path));
}

TEST_F(OpenFilesTest, WaitEndsWhenAnotherThreadClosesItOrAtTheLimit)
{
    const int first = Open(path);
    const int second = Open(path);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::thread closer([&] {
        ::close(first);
        std::this_thread::sleep_for(30ms);
        ::close(second);
    });
    EXPECT_TRUE(WaitUntilClosed(path, 10s));
    closer.join();

    const int kept = Open(path);
    ASSERT_GE(kept, 0);
    EXPECT_FALSE(WaitUntilClosed(path, 20ms));
    ::close(kept);
}

} // namespace
