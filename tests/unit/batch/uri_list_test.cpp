/*
 * Checks how a URI list, given as a pointer and a length, becomes local paths: which lines yield a
 * path, which are dropped, and that the length alone bounds the reading. A table covers the line
 * rules, and a second test covers text with no terminator.
 */
#include "batch/uri_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Paths = std::vector<std::string>;

// A line that yields no path is dropped by itself and the lines after it still count. Escapes are
// decoded in file URIs only, so file:/a%20b gives "/a b" while a plain /tmp/100%25 real.jpg keeps
// its %25.
TEST(UriList, LinesToLocalPaths) {
  struct Case {
    const char *what;
    // A std::string rather than a char pointer, since one row holds raw zero bytes and passes its
    // length of 26 explicitly.
    std::string text;
    Paths paths;
  } cases[] = {
      {"one URI, line end", "file:///tmp/a.jpg\n", {"/tmp/a.jpg"}},
      {"last line without a line end", "file:///a\nfile:///b", {"/a", "/b"}},
      {"CR LF", "file:///a\r\nfile:///b\r\n", {"/a", "/b"}},
      {"order kept", "file:///z\nfile:///a\nfile:///m\n", {"/z", "/a", "/m"}},
      {"percent-encoded space and accent",
       "file:///home/u/my%20photo%C3%A9.JPG\n",
       {"/home/u/my photo\xC3\xA9.JPG"}},
      {"encoded percent, quote, hash, CR and LF",
       "file:///a%25b%22c%27%23%0D%0A.jpg\n",
       {"/a%b\"c'#\r\n.jpg"}},
      {"lower and upper hex", "file:///%c3%A9%2f\n", {"/\xC3\xA9/"}},
      {"localhost, any case",
       "file://localhost/a\nFILE://LocalHost/b\n",
       {"/a", "/b"}},
      {"single slash form", "file:/a%20b\n", {"/a b"}},
      {"plain absolute path, not decoded",
       "/tmp/100%25 real.jpg\n",
       {"/tmp/100%25 real.jpg"}},
      {"comments and empty lines",
       "# from the shell\n\n\r\nfile:///a\n#x\n",
       {"/a"}},
      {"other schemes", "http://host/a.jpg\nsmb://s/a\nfile:relative\n", {}},
      {"other hosts",
       "file://otherhost/a\nfile://localhostx/a\n"
       "file://localhost\nfile://\n",
       {}},
      {"relative paths and names", "a.jpg\n./b\n~/c\n file:///d\n", {}},
      {"broken escapes drop the line",
       "file:///a%2\nfile:///b%zz\nfile:///c%\nfile:///d\n",
       {"/d"}},
      {"encoded zero byte drops the line",
       "file:///a%00b\nfile:///c\n",
       {"/c"}},
      {"raw zero byte drops the line",
       std::string("file:///a\0b\n/c\0\nfile:///d\n", 26),
       {"/d"}},
      {"lone CR stays inside the line", "/a\rb\n", {"/a\rb"}},
      {"empty text", "", {}},
      {"only line breaks", "\n\r\n\n", {}},
      {"a file URI without a path", "file:///\n", {"/"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(local_paths_from_uri_list(c.text.data(), c.text.size()), c.paths)
        << c.what;
  // A null text gives an empty list even when the length is not zero.
  EXPECT_TRUE(local_paths_from_uri_list(nullptr, 5).empty());
}

// Only the given length is read: the text need not end with a zero byte.
TEST(UriList, ReadsNoFurtherThanTheLength) {
  const char text[] = {'/', 'a', '\n', '/', 'b'};
  // Four bytes end just after the second slash, so the last line is "/" alone; the fifth byte
  // makes it "/b".
  EXPECT_EQ(local_paths_from_uri_list(text, 4), Paths({"/a", "/"}));
  EXPECT_EQ(local_paths_from_uri_list(text, sizeof text), Paths({"/a", "/b"}));
}
