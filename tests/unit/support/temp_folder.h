// Test fixtures on the file system.
//
//   TempFolder t;          a new empty folder, removed with all it holds.
//   t.path("a/b")          the path of a name inside it.
//   write_file(p, bytes)   creates or replaces p; read_file(p) its bytes.
//   list_folder(p)         the names in folder p, sorted.
//   InFolder cd(p);        p is the working directory until cd goes away.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

inline int remove_entry(const char *p, const struct stat *, int, FTW *) {
  return ::remove(p);
}

class TempFolder {
public:
  TempFolder() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/mq-unit-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
      ADD_FAILURE() << "mkdtemp failed";
    root_ = buf.data();
  }
  ~TempFolder() {
    // Tests take write permission away; give it back so that all goes.
    std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
    }
    nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &root() const { return root_; }
  std::string path(const std::string &name) const { return root_ + "/" + name; }

private:
  std::string root_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> list_folder(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..")
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InFolder {
public:
  explicit InFolder(const std::string &path) {
    char buf[4096];
    if (getcwd(buf, sizeof buf))
      old_ = buf;
    EXPECT_EQ(chdir(path.c_str()), 0) << path;
  }
  ~InFolder() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) {
    }
  }
  InFolder(const InFolder &) = delete;
  InFolder &operator=(const InFolder &) = delete;

private:
  std::string old_;
};
