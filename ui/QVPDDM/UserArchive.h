// The user's archive and the installation's configuration archive, as both
// data managers ("ZEZOD.DataManager", "ZEZOD.DataManagerSingleton") reach
// them: one user-name form, one archive path, one token, one seeding.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include "QVPDOMFX.h"

namespace ddm {

inline constexpr char16_t kSecuredScheme[] = u"QVPUSAM:///";
inline constexpr char16_t kInstanceItem[] = u"UserInstanceGuid.txt";
// How the installation's own documents (its configuration, the device
// template) are read: as text, an authorization document not required. That
// document is sealed to one user's installation key, so an archive that every
// user of the installation reads cannot carry one: its signature (the
// installation's signer) is what makes it the installation's. An archive that
// does carry one is still held to it.
inline constexpr ULONG kInstallationItemOptions = 1;

// The installation folder, with its trailing separator.
std::u16string InstallationFolder();
// The one form of a logon name: the archive's file name and the "user"
// attribute alike, so one user has one archive whatever the case reported.
std::u16string UserNameForm(std::u16string_view logonName);
// The current user's name in that form; empty when none is reported.
std::u16string CurrentUserName();
// The token of the installation's content archives: HKLM
// "Software\Corvanne\Tessaly\QVPDataManager" "ArchiveToken" when set, else
// the module's AppID in registry form.
std::u16string ArchiveAuthorizationToken();
// The token of the archive that holds the fragments' merge stylesheet: HKLM
// "Software\Corvanne\Tessaly\QVPDataManager" "MergeArchiveToken" when set,
// else {5B0C7E29-3F4A-4D81-9C6E-D27A10B3F864}.
std::u16string MergeArchiveToken();
// "QVPUSAM:///" + the installation folder + "config\QVPConfig.zip".
std::u16string InstallationUrl(const std::u16string& installFolder);
// The user's access token: a random secret of the user's own, kept in the
// user's protected folder (made there on first use; processes making it at
// once agree on one). Empty when it can be neither read nor made.
std::u16string UserAccessToken();

struct UserArchive {
    std::u16string path;   // the archive file
    std::u16string url;    // "QVPUSAM:///" + path
    std::u16string token;  // the user's access token
};
// The user's archive (APPDATA\QV\Tessaly\<user>.zip, folders made on the
// way). While checked is false and the archive is missing, it is seeded
// from the installation's "data\<user>.zip" (whose items are copied in
// under the user's token) and checked is set.
UserArchive PrepareUserArchive(const std::u16string& installFolder, bool& checked);
// Points loader at the user's archive: its handler dropped, the root path
// set, then the token. Logs "<cls>::SetUserArchive() | userarchive=%S | hr=0x%X".
HRESULT SetUserArchive(IDOMFXModuleLoader* loader, const UserArchive& archive, const char* cls);
bool FileExists(const std::u16string& path);

// The options of every write into an archive: 1, or 5 with bit 0x400 of
// the configured log level.
ULONG WriteOptions();
// A content URL and the token of its secured archive: every ":" + token of
// a path component after the scheme taken out (a drive's colon stays).
std::pair<std::u16string, std::u16string> SplitToken(std::u16string_view url);
// The fingerprint of the installed file a content path leads to (the walk
// up to an existing file, a token suffix dropped): the SHA-1 report of the
// lower-case path, the file's write time and size; empty for a folder or
// nothing found.
std::u16string ConfigurationTimestamp(std::u16string_view path);
// Whether the user's copy is current: its root element "DataManager"
// carries a "timestamp" that begins with the fingerprint.
bool CopyIsCurrent(std::u16string_view copy, std::u16string_view fingerprint);
// A new GUID in registry form (braces, upper-case hexadecimal).
std::u16string NewInstanceGuid();

}  // namespace ddm
