// SPDX-License-Identifier: MIT
// What names stand for: one file under two names (links, "./"), a file yet
// to be made under two spellings, devices that may be read and written at
// once, and the descriptor names written in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/paths.h"

namespace {

using brevak_tool::file_identity;
using brevak_tool::identify;

// Gives each test a new folder of its own, so that links and files made by one test, or by another
// run at the same time, cannot change what a name resolves to in the next.
class FileIdentity : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // A writable array and not a pointer to a literal, because mkdtemp puts the name it chose
        // over the X's in place.
        char pattern[] = "/tmp/brevak-names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // The quotes keep the path one shell word, which holds as long as the pattern above has no
    // single quote in it. rm removes the symbolic links themselves and does not follow them.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // Mode "w" creates the file empty, and would empty one that is already there.
    void touch(const std::string &name) const { std::fclose(std::fopen(path(name).c_str(), "w")); }
};

// Comparing the names as text would fail on all three: the symbolic link has to be followed, the
// hard link shares only the underlying file, and "./" is just another spelling.
TEST_F(FileIdentity, OneFileUnderEveryNameItHas) {
    touch("a.wav");
    ASSERT_EQ(symlink(path("a.wav").c_str(), path("link.wav").c_str()), 0);
    ASSERT_EQ(link(path("a.wav").c_str(), path("hard.wav").c_str()), 0);
    const file_identity a = identify(path("a.wav"), STDIN_FILENO);
    EXPECT_EQ(a.kind, file_identity::regular);
    EXPECT_TRUE(a.same_as(identify(path("link.wav"), STDIN_FILENO)));
    EXPECT_TRUE(a.same_as(identify(path("hard.wav"), STDIN_FILENO)));
    EXPECT_TRUE(a.same_as(identify(dir + "/./a.wav", STDIN_FILENO)));
    // Both files are empty, so equal contents must not make them the same file.
    touch("b.wav");
    EXPECT_FALSE(a.same_as(identify(path("b.wav"), STDIN_FILENO)));
}

// A file that does not exist has no identity on disk to compare, so these checks use
// same_destination, which has to resolve the folder and then compare the last name.
TEST_F(FileIdentity, ANewFileIsKnownByItsFolderAndName) {
    const file_identity n = identify(path("new.lpcm"), STDOUT_FILENO);
    EXPECT_EQ(n.kind, file_identity::pending);
    EXPECT_TRUE(n.same_destination(identify(dir + "/./new.lpcm", STDOUT_FILENO)));
    EXPECT_FALSE(n.same_destination(identify(path("other.lpcm"), STDOUT_FILENO)));
    // Through a dangling link: where the link leads.
    ASSERT_EQ(symlink(path("target.lpcm").c_str(), path("dangling").c_str()), 0);
    // The link's target does not exist either, so both sides are still to be made and must meet at
    // the target's folder and name, not at the link's.
    EXPECT_TRUE(identify(path("dangling"), STDOUT_FILENO).same_destination(identify(path("target.lpcm"), 1)));
    // With its folder missing, the file could not be created, so this is none and not pending.
    EXPECT_EQ(identify(path("no/such/dir/x"), STDOUT_FILENO).kind, file_identity::none);
}

// A device is unequal even to itself, so a test for input and output being one file does not
// reject /dev/null used for both.
TEST_F(FileIdentity, DevicesMayBeReadAndWrittenAtOnce) {
    const file_identity null = identify("/dev/null", STDOUT_FILENO);
    EXPECT_EQ(null.kind, file_identity::device);
    EXPECT_FALSE(null.same_as(null));
    EXPECT_FALSE(null.same_destination(null));
    EXPECT_EQ(identify(dir, STDOUT_FILENO).kind, file_identity::none) << "a folder is no output";
}

TEST(DescriptorNames, AreRecognisedAndOnlyOurOwnAreNumbered) {
    EXPECT_TRUE(brevak_tool::is_descriptor_name("/dev/stdout"));
    EXPECT_TRUE(brevak_tool::is_descriptor_name("/dev/fd/7"));
    EXPECT_TRUE(brevak_tool::is_descriptor_name("/proc/1/fd/3"));
    EXPECT_FALSE(brevak_tool::is_descriptor_name("/proc/1/status"));
    EXPECT_FALSE(brevak_tool::is_descriptor_name("/dev/null"));
    EXPECT_EQ(brevak_tool::named_descriptor("/dev/stdin"), 0);
    EXPECT_EQ(brevak_tool::named_descriptor("/proc/self/fd/12"), 12);
    EXPECT_EQ(brevak_tool::named_descriptor("/proc/" + std::to_string(getpid()) + "/fd/5"), 5);
    // The name is recognised above whatever the process, but the number means something only in
    // the process's own table. The test may itself run as process 1, as in a container, and then 5
    // is right.
    EXPECT_EQ(brevak_tool::named_descriptor("/proc/1/fd/5"), getpid() == 1 ? 5 : -1);
    EXPECT_EQ(brevak_tool::named_descriptor("/dev/fd/x"), -1);
}

}  // namespace
