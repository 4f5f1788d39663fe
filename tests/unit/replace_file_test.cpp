#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ReplaceFile : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/mq-replace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string &name : names())
      unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  std::string at(const std::string &name) const { return dir_ + "/" + name; }

  std::set<std::string> names() const {
    std::set<std::string> result;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
          result.insert(e->d_name);
      closedir(d);
    }
    return result;
  }

  static std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  static void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  bool replace(const std::string &path, const std::string &text) {
    return replace_file(path.c_str(), text.data(), text.size());
  }

  std::string dir_;
};

} // namespace

TEST_F(ReplaceFile, CreatesOrReplacesAndLeavesNoTemporaryFile) {
  EXPECT_TRUE(replace(at("settings"), "first\n"));
  EXPECT_EQ(contents(at("settings")), "first\n");
  EXPECT_TRUE(replace(at("settings"), ""));
  EXPECT_EQ(contents(at("settings")), "");
  EXPECT_TRUE(replace(at("settings"), std::string(100000, 'x')));
  EXPECT_EQ(contents(at("settings")).size(), 100000u);
  EXPECT_EQ(names(), std::set<std::string>{"settings"});
}

// What writing in place would have done: the permissions stay, and a
// symbolic link keeps pointing at the file that gets the new contents.
TEST_F(ReplaceFile, KeepsPermissionsAndFollowsALink) {
  write(at("real"), "old\n");
  ASSERT_EQ(chmod(at("real").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);

  EXPECT_TRUE(replace(at("link"), "new\n"));

  struct stat st;
  ASSERT_EQ(lstat(at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(contents(at("real")), "new\n");
  ASSERT_EQ(stat(at("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::set<std::string>{"link", "real"}));
}

TEST_F(ReplaceFile, RefusesWhatCannotBeWritten) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  EXPECT_FALSE(replace(at("folder"), "x"));
  EXPECT_FALSE(replace(at("missing/settings"), "x"));
  EXPECT_FALSE(replace_file(nullptr, "x", 1));
  EXPECT_FALSE(replace_file("", "x", 1));
  EXPECT_EQ(names(), std::set<std::string>{"folder"});
  rmdir(at("folder").c_str());
}
