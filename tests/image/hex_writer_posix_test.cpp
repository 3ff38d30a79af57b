// Saving on POSIX systems: the permission bits, owners and set-ID bits a replaced file keeps,
// links, FIFOs and devices, folders the user may not write, a write that fails half-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "image/hexfile.h"
#include "image_test_util.h"
#include "save_test_util.h"

TEST_F(SaveHexFileTest, ReplacingKeepsThePermissionBits)
{
    const std::string path = folder + "out.hex";
    std::ofstream(path) << "old content\n";
    // chmod sets the bits exactly, while the mode of a newly made file depends on the umask. 0640
    // differs from the 0644 that a umask of 022 gives, so a save that forgot the old bits would
    // show.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(SaveHexFile(image, path));
    EXPECT_EQ(ReadAll(path), FormatHexImage(image));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(SaveHexFileTest, LateWriteFailureIsReportedAndKeepsTheOldFile)
{
    // The file is created, then the write runs into a file-size limit half-way: the save must
    // fail and the old file must survive. Run in a child so the limit stays there.
    const std::string path = folder + "out.hex";
    {
        std::ofstream old(path);
        old << "keep me\n";
    }
    // With two digits for a byte the HEX text has at least 65,536 characters, far more than the
    // 4096 bytes the child may write to a file.
    const HEXMEMIMAGE big = MakeImage({{0x00, 0x0000, Counting(0x8000)}});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails
        // with an error that SaveHexFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = SaveHexFile(big, path, &error);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise act twice. 0 stands for a refusal with the expected message, 1 for a save that
        // went through, 2 for another message.
        _exit(saved ? 1 : (error.find("write failed") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(path), "keep me\n");
    EXPECT_EQ(FilesInFolder(), 1u);
}

namespace {

// Carried back from the child process by SaveAsUser; error also tells when the child itself could
// not do its work.
struct SAVEOUTCOME {
    bool saved = false;
    std::string error;
};

// The ordinary user that SaveAsUser becomes, and the group it belongs to besides its own.
constexpr uid_t kNobody = 65534;
constexpr gid_t kUserGroup = 100;

// Saves in a child process that runs as an ordinary user when the tests run as the superuser
// (whom no permission bit stops), so that a refusal for permission shows either way.
SAVEOUTCOME SaveAsUser(const HEXMEMIMAGE& image, const std::string& path)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {false, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The groups go first, because after setuid the process no longer has the right to change
        // them. setgroups replaces the superuser's whole list of further groups. When the tests
        // run as an ordinary user this is skipped, and the child saves as that user.
        if (geteuid() == 0 && (setgroups(1, &kUserGroup) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        std::string error;
        // The first character is the verdict, the rest the message. operator+ takes error by
        // reference, so it reads the text after SaveHexFile has returned.
        const std::string outcome = (SaveHexFile(image, path, &error) ? "1" : "0") + error;
        const bool sent = write(channel[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
        _exit(sent ? 0 : 2);
    }
    // If the parent kept this end open, the loop below would never see the end of the pipe.
    close(channel[1]);
    std::string outcome;
    char buffer[256];
    ssize_t got = 0;
    // Reading comes before waitpid, since a child blocked on a full pipe could not exit.
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        outcome.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // An empty outcome has to be caught here, as substr(1) below would throw on it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || outcome.empty())
        return {false, "the saving child failed, status " + std::to_string(status)};
    return {outcome[0] == '1', outcome.substr(1)};
}

std::string FileType(const std::string& path)
{
    struct stat info {};
    // lstat looks at a link itself; stat would report the file it points to.
    if (lstat(path.c_str(), &info) != 0)
        return "none";
    if (S_ISLNK(info.st_mode))
        return "link";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (S_ISCHR(info.st_mode))
        return "device";
    return S_ISREG(info.st_mode) ? "file" : "other";
}

// Follows links. When stat fails, the test is marked as failed and the caller gets a zeroed
// struct.
struct stat Stat(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

}  // namespace

TEST_F(SaveHexFileTest, EachKindOfTargetAsUsersExpect)
{
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string text = FormatHexImage(image);
    // The mode is set after creation, so that the umask cannot take bits away from it.
    const auto makeFile = [&](const std::string& path, mode_t mode) {
        std::ofstream(path) << "old\n";
        chmod(path.c_str(), mode);
    };
    int fifoReader = -1;
    ino_t stickyInode = 0;

    struct Case {
        const char* name;
        std::function<std::string()> make; // makes the target, returns the path to save to
        bool saved;
        std::string errorPart;             // for a refusal
        std::function<void()> check;
        // Entries of the folder itself, a subfolder counting as one: sub and link.hex make 2.
        int filesAfter;                    // in the folder: no temporary file may stay behind
    };
    // 255 characters is the longest file name on common file systems, so a temporary file cannot
    // get its name by adding to this one.
    const std::string longName(255, 'n');
    const Case cases[] = {
        {"a link is followed into its folder and stays a link",
         [&] {
             std::filesystem::create_directory(folder + "sub");
             std::filesystem::permissions(folder + "sub", std::filesystem::perms::all);
             makeFile(folder + "sub/real.hex", 0666);
             // The target is relative, so it counts from the link's folder, not from the working
             // directory.
             std::filesystem::create_symlink("sub/real.hex", folder + "link.hex");
             return folder + "link.hex";
         },
         true, "",
         [&] {
             EXPECT_EQ(FileType(folder + "link.hex"), "link");
             EXPECT_EQ(ReadAll(folder + "sub/real.hex"), text);
             // FilesInFolder does not look into sub, so a temporary file left beside the target is
             // looked for here.
             EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "sub"),
                                     std::filesystem::directory_iterator()),
                       1);
         },
         2},
        {"a link to no file yet makes its target",
         [&] {
             std::filesystem::create_symlink("made.hex", folder + "new.hex");
             return folder + "new.hex";
         },
         true, "",
         [&] {
             EXPECT_EQ(FileType(folder + "new.hex"), "link");
             EXPECT_EQ(ReadAll(folder + "made.hex"), text);
         },
         2},
        {"a file the user may not write is refused",
         [&] {
             // Anyone may replace files in this folder, so only the file's own mode can be the
             // ground for a refusal.
             makeFile(folder + "locked.hex", 0444);
             return folder + "locked.hex";
         },
         false, "Permission denied", [&] { EXPECT_EQ(ReadAll(folder + "locked.hex"), "old\n"); }, 1},
        {"a FIFO is written straight",
         [&] {
             mkfifo((folder + "pipe").c_str(), 0666);
             chmod((folder + "pipe").c_str(), 0666);
             // With O_NONBLOCK the open returns although no writer is there yet. The text is read
             // only after the save has ended, so it must fit into the pipe's buffer.
             fifoReader = open((folder + "pipe").c_str(), O_RDONLY | O_NONBLOCK);
             return folder + "pipe";
         },
         true, "",
         [&] {
             // One byte more than expected, so that extra output would raise the count read
             // returns.
             std::string got(text.size() + 1, '\0');
             EXPECT_EQ(read(fifoReader, got.data(), got.size()), static_cast<ssize_t>(text.size()));
             got.resize(text.size());
             EXPECT_EQ(got, text);
             close(fifoReader);
             EXPECT_EQ(FileType(folder + "pipe"), "fifo");
         },
         1},
        {"a FIFO that nothing reads is refused after a short wait",
         [&] {
             mkfifo((folder + "pipe").c_str(), 0666);
             chmod((folder + "pipe").c_str(), 0666);
             return folder + "pipe";
         },
         false, "nothing reads", [&] { EXPECT_EQ(FileType(folder + "pipe"), "fifo"); }, 1},
        {"a character device is written straight", [] { return std::string("/dev/null"); }, true, "",
         [] { EXPECT_EQ(FileType("/dev/null"), "device"); }, 0},
        {"a file with a second name is written in place, so both names show the new text",
         [&] {
             makeFile(folder + "one.hex", 0666);
             EXPECT_EQ(link((folder + "one.hex").c_str(), (folder + "two.hex").c_str()), 0);
             return folder + "one.hex";
         },
         true, "",
         [&] {
             EXPECT_EQ(ReadAll(folder + "two.hex"), text);
             EXPECT_EQ(Stat(folder + "one.hex").st_ino, Stat(folder + "two.hex").st_ino);
         },
         2},
        {"a file the user may write in a folder they may not is written in place, cut to its new length",
         [&] {
             std::filesystem::create_directory(folder + "shut");
             // Twice the new length, so that old text left behind the new would show.
             std::ofstream(folder + "shut/app.hex") << std::string(text.size() * 2, 'x');
             chmod((folder + "shut/app.hex").c_str(), 0666);
             chmod((folder + "shut").c_str(), 0555);
             return folder + "shut/app.hex";
         },
         true, "",
         [&] {
             EXPECT_EQ(ReadAll(folder + "shut/app.hex"), text);
             EXPECT_EQ(Stat(folder + "shut/app.hex").st_mode & 07777, 0666u);
             // Without write permission an ordinary user could not empty the folder, and the next
             // case begins with remove_all.
             chmod((folder + "shut").c_str(), 0777);
         },
         1},
        {"another user's file in a sticky folder of theirs is written in place",
         [&] {
             std::filesystem::create_directory(folder + "sticky");
             // In a sticky folder only the owner of the file or folder, or the superuser, may
             // rename or remove a file, so another user can write this one but not replace it.
             chmod((folder + "sticky").c_str(), 01777);
             makeFile(folder + "sticky/app.hex", 0666);
             stickyInode = Stat(folder + "sticky/app.hex").st_ino;
             return folder + "sticky/app.hex";
         },
         true, "",
         [&] {
             EXPECT_EQ(ReadAll(folder + "sticky/app.hex"), text);
             // Only the superuser can make the file another user's.
             if (geteuid() == 0) {
                 EXPECT_EQ(Stat(folder + "sticky/app.hex").st_ino, stickyInode);
             }
         },
         1},
        {"a name as long as the system allows",
         [&] { return folder + longName; }, true, "", [&] { EXPECT_EQ(ReadAll(folder + longName), text); }, 1},
        {"a name longer than that is refused", [&] { return folder + longName + "x"; }, false, "too long", [] {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        const std::string path = c.make();
        const SAVEOUTCOME outcome = SaveAsUser(image, path);
        EXPECT_EQ(outcome.saved, c.saved) << outcome.error;
        // For a save that succeeds errorPart is empty, and an empty string is found in any text.
        EXPECT_NE(outcome.error.find(c.errorPart), std::string::npos) << outcome.error;
        c.check();
        EXPECT_EQ(FilesInFolder(), static_cast<std::size_t>(c.filesAfter));
    }
}

TEST_F(SaveHexFileTest, ReplacingKeepsOwnerAndGroupAndGivesNoSetIdBitsAway)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser can make files of other users to save over";
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string path = folder + "app.hex";
    // In the modes, 04000 is set-user-ID and 02000 set-group-ID. In the third row the owner stays
    // but group 0 cannot be kept, so 06777 loses 02000 and becomes 04777. A bit kept after its
    // owner or group changed would lend the new one's rights to whoever runs the file.
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool asUser;  // saved by SaveAsUser's ordinary user, else by the superuser
        uid_t ownerAfter;
        gid_t groupAfter;
        mode_t modeAfter;
    } cases[] = {
        {"the superuser keeps owner, group and mode", 1234, 5678, 06755, false, 1234, 5678, 06755},
        {"a user keeps a group of theirs but not the owner, nor the set-ID bits", 0, kUserGroup, 06777, true, kNobody,
         kUserGroup, 0777},
        {"a user's own file with a group not theirs loses only set-group-ID", kNobody, 0, 06777, true, kNobody, kNobody,
         04777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << "old\n";
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        // Comes after chown, which can clear the set-ID bits.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const ino_t before = Stat(path).st_ino;
        if (c.asUser) {
            const SAVEOUTCOME outcome = SaveAsUser(image, path);
            ASSERT_TRUE(outcome.saved) << outcome.error;
        } else {
            ASSERT_TRUE(SaveHexFile(image, path));
        }
        const struct stat after = Stat(path);
        EXPECT_NE(after.st_ino, before) << "replaced, not written in place";
        EXPECT_EQ(ReadAll(path), FormatHexImage(image));
        EXPECT_EQ(after.st_uid, c.ownerAfter);
        EXPECT_EQ(after.st_gid, c.groupAfter);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
        std::filesystem::remove(path);
    }
}
