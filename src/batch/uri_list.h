// Dropped text to local paths.
//
//   local_paths_from_uri_list(text, length)
//        the local file paths named by a text/uri-list (or plain text of the
//        same form), in the order they appear. One entry per line; lines end
//        with LF or CR LF, the last one possibly with neither. Empty lines
//        and lines starting with '#' are comments. A line is taken when it
//        is
//          - file:///path, file://localhost/path or file:/path (scheme and
//            host in any case): the path is percent-decoded; a '%' not
//            followed by two hex digits, or one that decodes to a zero
//            byte, drops the whole line, as its file cannot be known;
//          - a plain absolute path starting with '/': taken as it stands,
//            without decoding, since such a path is not a URI.
//        Every other line (other schemes, other hosts, relative paths) is
//        left out. Every result is absolute and holds no zero byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::vector<std::string> local_paths_from_uri_list(const char *text,
                                                   std::size_t length);
