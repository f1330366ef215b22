// What the colour tools' launches share: a working folder of the launch's
// own, and the check of a threaded launch's inputs.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "TicketRequest.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace ticketcomm {

// A launch's own working folder (0700) in the temporary folder, gone with
// the launch however it ends, so two launches never share or leave working
// files.
class WorkFolder {
public:
    // prefix: the folder's name before its random part ("qv-chart-").
    explicit WorkFolder(const char* prefix) {
        const std::string base = qv::fs::TempFolder();
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        std::string pattern = base + "/" + prefix + "XXXXXX";
        if (!mkdtemp(pattern.data())) throw Failed{"Couldn't open file!"};
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    std::filesystem::path operator/(const char16_t* file) const {
        return std::filesystem::path(path_) / qv::ToUtf8(file);
    }

private:
    std::string path_;
};

// A threaded launch needs every input before its worker starts: false, with
// the request's entry, error and exit lines and "ERROR", at the first absent.
template <size_t N> bool AllInputs(IUnknown* params, const char* name, const char16_t* const (&keys)[N]) {
    Ticket caller(params);
    if (caller)
        for (const char16_t* key : keys)
            if (!caller.GetW(key)) {
                QV_LOG(5, "%s - Entering", name);
                QV_LOG(1, "Error! No value for %s", qv::ToUtf8(key).c_str());
                caller.Outcome("ERROR");
                QV_LOG(5, "%s - Exiting ( res: %#x)", name, static_cast<unsigned>(E_FAIL));
                return false;
            }
    return true;
}

}  // namespace ticketcomm
