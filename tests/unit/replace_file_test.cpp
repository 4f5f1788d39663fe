/*
 * Exercises replace_file on real files: creating, replacing, writing through a link, and targets
 * it must refuse. Each test gets its own temporary folder and ends by comparing the complete set
 * of names in it, so a leftover or unexpectedly created file fails the test even when the contents
 * are right.
 */
#include "platform/replace_file.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ReplaceFile : public ::testing::Test {
protected:
  std::string at(const std::string &name) const { return folder.path(name); }

  // Hidden names too: a temporary file left behind would be one.
  std::set<std::string> names() const {
    std::vector<std::string> all = list_folder(folder.root());
    return {all.begin(), all.end()};
  }

  bool replace(const std::string &path, const std::string &text) {
    return replace_file(path.c_str(), text.data(), text.size());
  }

  TempFolder folder;
};

} // namespace

TEST_F(ReplaceFile, CreatesOrReplacesAndLeavesNoTemporaryFile) {
  EXPECT_TRUE(replace(at("settings"), "first\n"));
  EXPECT_EQ(read_file(at("settings")), "first\n");
  // Shrinking to nothing and then growing to 100000 bytes shows that the new length replaces the
  // old one in both directions.
  EXPECT_TRUE(replace(at("settings"), ""));
  EXPECT_EQ(read_file(at("settings")), "");
  EXPECT_TRUE(replace(at("settings"), std::string(100000, 'x')));
  EXPECT_EQ(read_file(at("settings")).size(), 100000u);
  EXPECT_EQ(names(), std::set<std::string>{"settings"});
}

// What writing in place would have done: the permissions stay, and a
// symbolic link keeps pointing at the file that gets the new contents.
TEST_F(ReplaceFile, KeepsPermissionsAndFollowsALink) {
  write_file(at("real"), "old\n");
  ASSERT_EQ(chmod(at("real").c_str(), 0640), 0);
  // The target is relative, so it resolves against the link's own folder, not the working
  // directory.
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);

  EXPECT_TRUE(replace(at("link"), "new\n"));

  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not show whether the link had
  // become a regular file.
  ASSERT_EQ(lstat(at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(at("real")), "new\n");
  ASSERT_EQ(stat(at("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::set<std::string>{"link", "real"}));
}

TEST_F(ReplaceFile, RefusesWhatCannotBeWritten) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  EXPECT_FALSE(replace(at("folder"), "x"));
  // A missing parent is not created: the names below still hold just "folder".
  EXPECT_FALSE(replace(at("missing/settings"), "x"));
  EXPECT_FALSE(replace_file(nullptr, "x", 1));
  EXPECT_FALSE(replace_file("", "x", 1));
  EXPECT_EQ(names(), std::set<std::string>{"folder"});
  rmdir(at("folder").c_str());
}
