// Where the entries of a package (a zip or secured archive of pages or
// data) are extracted: a folder of the user's cache, never beside the
// package, so an installation may be read-only. The folder is named after
// the package's full path (its name and a digest of the path, so two
// packages of one name never share) and after the file's version as it
// stands now (device, inode, size, modification and change times), so a
// package that changed is never served its old copies. The archive
// handlers of the pages and the archives component all extract there.
#pragma once
#include <string>

namespace qv {

// "<cache>/qv/packages/<name>-<path digest>/<version digest>" for the
// package at path (either separator), made (0700, like every folder below
// the cache's "qv"), the folders of its other versions removed; empty when
// the package cannot be read or the folder cannot be made.
std::string PackageCacheFolder(const std::string& packagePath);

}  // namespace qv
