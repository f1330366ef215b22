// The browser's cache of fetched files, in place of the system URL cache:
// a new file for a URL (in the local application-data folder, below
// "QV/INetCache"), committed once its content is written.
#pragma once
#include <string>

namespace qv::net {

// A new, empty file for the URL with the extension (without dot; empty for
// none); its path, or empty when it cannot be made.
std::string CreateUrlCacheFile(const std::string& url, const std::string& extension);
// Records the written file as the URL's entry; false when the file is missing.
bool CommitUrlCacheFile(const std::string& url, const std::string& path);

}  // namespace qv::net
