// Helpers of the logger tests: registry settings, captured output, files.
#pragma once
#include <fcntl.h>
#include <unistd.h>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "common/PlatformServices.h"
#include "qvtest.h"

namespace logtest {

// Gives the logger tests their registry writers, output capture, text splitting and the fixture
// they derive from. The writers create the key below HKEY_LOCAL_MACHINE when it is absent and
// report failure as false. LoggerTest closes the logger before and after a test, so that no sink
// or level is carried into the next one.
inline bool SetString(const char* key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    DWORD disp = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp) != ERROR_SUCCESS) return false;
    LONG r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

// The value is stored as a REG_DWORD of 4 bytes, for settings that must have the wrong type for a
// text reader.
inline bool SetDword(const char* key, const char* name, DWORD value) {
    HKEY k = nullptr;
    DWORD disp = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp) != ERROR_SUCCESS) return false;
    LONG r = RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

// What fn writes to fd (1 or 2) while it runs.
inline std::string Capture(int fd, const std::function<void()>& fn) {
    char tmpl[] = "/tmp/qvcaptureXXXXXX";
    int f = mkstemp(tmpl);
    int saved = dup(fd);
    // Text still buffered from before must go to the old target, not into the capture.
    fflush(nullptr);
    dup2(f, fd);
    fn();
    // What fn left in the buffers has to reach the file before the descriptor is switched back.
    fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    // The duplicated descriptor shares its file position with f, which now stands at the end.
    lseek(f, 0, SEEK_SET);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(f);
    unlink(tmpl);
    return out;
}

// Splits at line feeds only, so the carriage return of a log line stays at its end.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

inline size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0, i = 0;
    // The search goes on behind the match, so overlapping matches count once. The needle must not
    // be empty, or the position would never advance.
    while ((i = hay.find(needle, i)) != std::string::npos) { ++n; i += needle.size(); }
    return n;
}

// Closes every use of the module's logger, so each test starts unconfigured.
inline void ResetLogger() {
    while (qv::log_detail::UseCount() > 0) LogClose();
}

class LoggerTest : public qv::test::RootTest {
protected:
    void SetUp() override { ResetLogger(); RootTest::SetUp(); }
    // The logger lets go of its file before the root is taken down.
    void TearDown() override { ResetLogger(); RootTest::TearDown(); }
    std::string Path(const std::string& name) { return root() + "/" + name; }
};

}  // namespace logtest
