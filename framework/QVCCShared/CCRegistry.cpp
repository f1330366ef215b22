// qvccshared: the colour centre's registry helpers over the ANSI registry functions.
#include "CCRegistry.h"

#include <new>

namespace qvcc {

namespace {

// Opens for listing; null when the key does not open.
HKEY OpenForListing(const std::string& keyPath, HKEY root) {
    HKEY key = nullptr;
    // The query right serves the counts and the value names, the enumerate right the subkey names.
    // No write access is asked for, so keys the user may only read can be listed too.
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

enum class Entries { SubKeys, Values };

// Asks the key for the number of entries and the longest name, then fetches the names by index
// into one reused buffer. The key stays open and remains the caller's to close.
std::vector<std::string> Enumerate(HKEY key, Entries what) {
    DWORD count = 0, longest = 0;
    LONG status = what == Entries::SubKeys
                      ? RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr)
                      : RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                         nullptr, nullptr);
    if (status != ERROR_SUCCESS) return {};
    std::string buffer;
    try {
        // The reported length leaves out the terminator, so a longest name of 7 needs 8 bytes. The
        // cast comes first so that the addition is done in size_t.
        buffer.resize(static_cast<size_t>(longest) + 1);
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::vector<std::string> names;
    status = ERROR_SUCCESS;
    for (DWORD i = 0; i < count; ++i) {
        // The call takes the buffer's size here and overwrites it with the name's length. Without
        // the reset, a name of 2 characters would leave room for only 2 bytes at the next index.
        DWORD size = static_cast<DWORD>(buffer.size());
        status = what == Entries::SubKeys
                     ? RegEnumKeyExA(key, i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr)
                     : RegEnumValueA(key, i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
        // The length is capped at the buffer's size, so a name reported as longer is not read past
        // the end.
        if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) names.emplace_back(buffer.data(), std::min<size_t>(size, buffer.size()));
    }
    // Running out of items is no error, because entries may vanish after they were counted: if 5
    // were counted and 4 remain, index 4 answers ERROR_NO_MORE_ITEMS and the four names are
    // returned. A key without entries never enters the loop and gives an empty list.
    if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS) return {};
    return names;
}

// A key that does not open and a key with no entries look the same to the caller, as both give an
// empty list.
std::vector<std::string> List(const std::string& keyPath, HKEY root, Entries what) {
    HKEY key = OpenForListing(keyPath, root);
    if (!key) return {};
    std::vector<std::string> names = Enumerate(key, what);
    RegCloseKey(key);
    return names;
}

struct Text {
    DWORD code;
    const char* text;
};
// The system's message table for the codes the registry and the file system answer.
const Text kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_CHILD_MUST_BE_VOLATILE, "Cannot create a stable subkey under a volatile parent key."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

}  // namespace

// A false result does not tell a missing key or value from a refused access. The key is opened
// with the right to set values, which is what deleting one needs.
bool RegistryDeleteValue(const std::string& valueName, const std::string& keyPath, HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    const bool deleted = RegDeleteValueA(key, valueName.c_str()) == ERROR_SUCCESS;
    RegCloseKey(key);
    return deleted;
}

std::vector<std::string> RegistrySubKeys(const std::string& keyPath, HKEY root) { return List(keyPath, root, Entries::SubKeys); }
std::vector<std::string> RegistryValueNames(const std::string& keyPath, HKEY root) { return List(keyPath, root, Entries::Values); }
// The handle must carry the rights that OpenForListing asks for, or the result is empty.
std::vector<std::string> RegistryEnumSubKeys(HKEY key) { return Enumerate(key, Entries::SubKeys); }
std::vector<std::string> RegistryEnumValueNames(HKEY key) { return Enumerate(key, Entries::Values); }

std::string RegistryErrorText(DWORD code) {
    // The texts are fixed English ones and do not follow the system's language. Code 5,
    // ERROR_ACCESS_DENIED, gives "Access is denied."
    for (const Text& t : kTexts)
        if (t.code == code) return t.text;
    return {};
}

}  // namespace qvcc
