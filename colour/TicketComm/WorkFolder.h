// A launch's own working folder (0700) in the temporary folder, gone with
// the launch however it ends, so two launches never share or leave working
// files.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "TicketRequest.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace ticketcomm {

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

}  // namespace ticketcomm
