#include "common/DispatcherRegistration.h"

#include <filesystem>
#include <system_error>

#include "common/PlatformServices.h"
#include "fs/fs.h"

namespace qv {

bool DropDispatcherRegistration(const std::string& file, std::string* why) {
    namespace sfs = std::filesystem;
    // Before the product folder is asked for: asking makes it the current directory.
    std::error_code ec;
    const sfs::path from = sfs::absolute(file, ec);
    if (ec) {
        if (why) *why = "cannot find it: " + ec.message();
        return false;
    }
    const sfs::path folder = fs::NativePath(GetAppDataProductFolder().str() + u"xmlreg");
    const sfs::path to = folder / sfs::path(file).filename();
    // Not ending in ".xml" until it is whole.
    const sfs::path part = to.string() + ".part";
    sfs::create_directories(folder, ec);
    if (!ec) sfs::copy_file(from, part, sfs::copy_options::overwrite_existing, ec);
    if (!ec) sfs::rename(part, to, ec);
    if (!ec) return true;
    std::error_code ignored;
    sfs::remove(part, ignored);
    if (why) *why = "cannot drop it into " + folder.string() + ": " + ec.message();
    return false;
}

}  // namespace qv
