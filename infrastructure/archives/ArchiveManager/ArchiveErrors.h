// The module's error source and its one message-table code.
#pragma once
#include "IArchives.h"
#include "common/ComGuard.h"

namespace archives {

inline constexpr qv::ErrorText kArchiveTexts[] = {
    {QV_E_INVALID_ARCHIVE_FILE, "invalid archive file name."},
};
inline const qv::ErrorSource kZipErrors{u"RADIZ.ArchiveManager", &IID_IZipArchive, 2, kArchiveTexts};
inline const qv::ErrorSource kSecuredErrors{u"RADIZ.SecuredArchive", &IID_ISecuredArchive, 2, kArchiveTexts};

// The component name the module logs under.
inline constexpr char kLogName[] = "RADIZ.ArchiveManager";

}  // namespace archives
