/*
 * Checks how CPath takes a Windows path apart into location, title and extension and joins them
 * again, and how a trailing slash is added. Surrounding quotes are dropped and forward slashes
 * become backslashes, so GetPath can differ from the text given.
 */
#include "foundation/PathObject.h"
#include "foundation/Log.h"

#include <gtest/gtest.h>

TEST(PathObject, SplitsAndRecombines)
{
    struct Case { const char* in; const char* location; const char* title; const char* ext; const char* fileName; const char* path; };
    const Case cases[] = {
        {"C:\\a\\b\\file.txt", "C:\\a\\b\\", "file", ".txt", "file.txt", "C:\\a\\b\\file.txt"},
        {"\"C:\\a\\b\\file.txt\"", "C:\\a\\b\\", "file", ".txt", "file.txt", "C:\\a\\b\\file.txt"},
        {"C:/a/b.txt", "C:\\a\\", "b", ".txt", "b.txt", "C:\\a\\b.txt"},
        {"C:\\a\\.cfg", "C:\\a\\", "", "", "", "C:\\a\\"},
        {"C:\\a\\b\\", "C:\\a\\b\\", "", "", "", "C:\\a\\b\\"},
        {"file.tar.gz", "", "file.tar", ".gz", "file.tar.gz", "file.tar.gz"},
        {"C:name", "C:", "name", "", "name", "C:name"},
        {"\\\\server\\share\\x.csv", "\\\\server\\share\\", "x", ".csv", "x.csv", "\\\\server\\share\\x.csv"},
        {"", "", "", "", "", ""},
        {"\"\"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        CPath p(c.in);
        EXPECT_EQ(p.GetLocation(), c.location) << c.in;
        EXPECT_EQ(p.GetTitle(), c.title) << c.in;
        EXPECT_EQ(p.GetExtension(), c.ext) << c.in;
        EXPECT_EQ(p.GetFileName(), c.fileName) << c.in;
        EXPECT_EQ(p.GetPath(), c.path) << c.in;
        EXPECT_STREQ(p.GetPathBuffer(), c.path) << c.in;
    }
    CPath drive("C:\\a\\b\\file.txt");
    EXPECT_EQ(drive.GetDrive(), "C:");
    EXPECT_EQ(drive.GetDirectory(), "\\a\\b\\");
}

TEST(PathObject, OverlongPathIsRefusedWithALogLine)
{
    // Emptied first, so that the count of 1 below can only come from this refusal.
    GetLogList().RemoveAll();
    CPath p("C:\\" + std::string(3000, 'a') + "\\x.txt");
    EXPECT_EQ(p.GetPath(), "");
    EXPECT_EQ(GetLogList().GetCount(), 1u);
    GetLogList().RemoveAll();
}

TEST(PathObject, EnsureTrailingSlash)
{
    EXPECT_EQ(EnsureTrailingSlash(""), "");
    // A forward slash already counts as a trailing one and is kept as it is. Empty text stays
    // empty, since a lone backslash would mean the root.
    EXPECT_EQ(EnsureTrailingSlash("C:\\a/"), "C:\\a/");
    EXPECT_EQ(EnsureTrailingSlash("C:\\a\\"), "C:\\a\\");
    EXPECT_EQ(EnsureTrailingSlash("C:\\a"), "C:\\a\\");
}
