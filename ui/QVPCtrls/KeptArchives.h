// Secured archive objects kept between requests: opening one with its token
// costs a password derivation, which an object that accepted the token
// skips while the archive's authorization stays the same.
#pragma once
#include <string>
#include "IArchives.h"
#include "com/owners.h"

namespace browser {

// The calling thread's kept object for archive and token, taken out (null when none).
qv::ComPtr<ISecuredArchive> TakeKeptArchive(const std::u16string& archive, const std::u16string& token);
// Keeps object, set up with archive and token, for the calling thread's next request.
void KeepArchive(const std::u16string& archive, const std::u16string& token, qv::ComPtr<ISecuredArchive> object);

}  // namespace browser
