#include "qvtest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include "common/DispatcherRegistration.h"
#include "crypto/protected.h"

extern char** environ;

namespace qv::test {
namespace {

std::map<std::string, ChildFn>& Children() {
    static std::map<std::string, ChildFn> children;
    return children;
}

bool HasEnding(const std::string& s, const char* ending) {
    size_t n = strlen(ending);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ending) == 0;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Windows-style quoting of one argument.
std::string Quote(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') { ++backslashes; continue; }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit reads every writable segment of every loaded
// library, most of whose zero-filled parts no one touched; on the test
// machines each first touch of a page is a fault costing tens of
// microseconds, where mapping a whole segment in one call costs about one
// per page. Exit handlers run in the reverse order of their registration and
// the check's was registered when the sanitizer started, so this runs first.
int MapWritableSegments(struct dl_phdr_info* info, size_t, void*) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W) || ph.p_memsz == 0) continue;
        const uintptr_t begin = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
    }
    return 0;
}
[[maybe_unused]] const bool kMapsBeforeTheLeakCheck = atexit([] { dl_iterate_phdr(MapWritableSegments, nullptr); }) == 0;
#endif

}  // namespace

namespace detail {
extern const char kBuildDir[];
extern const char kSourceDir[];
}  // namespace detail

std::string BuildDir() {
    if (const char* env = getenv("QV_BUILD_DIR"); env && *env) return env;
    return detail::kBuildDir;
}
std::string LibDir() { return BuildDir() + "/lib"; }
std::string BinDir() { return BuildDir() + "/bin"; }
std::string SourceDir() { return detail::kSourceDir; }

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

namespace {

// A new folder <below>/<prefix>-XXXXXX (below: $TMPDIR, default /tmp); empty on failure.
std::string NewTempDir(const std::string& prefix, std::string below = {}) {
    if (below.empty()) {
        const char* base = getenv("TMPDIR");
        below = base && *base ? base : "/tmp";
    }
    std::string tmpl = below + "/" + prefix + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Sets name to value, keeping what it was for RestoreEnv.
void SetEnvKeeping(const char* name, const std::string& value, std::string* previous, bool* had) {
    const char* prev = getenv(name);
    *had = prev != nullptr;
    if (prev) *previous = prev;
    setenv(name, value.c_str(), 1);
}

void RestoreEnv(const char* name, const std::string& previous, bool had) {
    if (had) setenv(name, previous.c_str(), 1);
    else unsetenv(name);
}

}  // namespace

ScopedRoot::ScopedRoot() : ScopedRoot(nullptr) {}

ScopedRoot::ScopedRoot(const std::function<bool(const std::string& path)>& fill) {
    path_ = NewTempDir("qvtest");
    if (path_.empty()) {
        ADD_FAILURE() << "no new folder below $TMPDIR: " << strerror(errno);
        return;
    }
    if (fill && !fill(path_)) ADD_FAILURE() << "filling the new root " << path_;
    SetEnvKeeping("QV_ROOT", path_, &previous_, &hadPrevious_);
}

ScopedRoot::~ScopedRoot() {
    RestoreEnv("QV_ROOT", previous_, hadPrevious_);
    const char* keep = getenv("QV_KEEP_ROOT");
    if (!path_.empty() && !(keep && *keep == '1')) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

TempBelow::TempBelow(const std::string& folder) : path_(NewTempDir("tmp", folder)) {
    if (path_.empty()) {
        ADD_FAILURE() << "no new folder below " << folder << ": " << strerror(errno);
        return;
    }
    SetEnvKeeping("TMPDIR", path_, &previous_, &hadPrevious_);
    set_ = true;
}

TempBelow::~TempBelow() {
    if (set_) RestoreEnv("TMPDIR", previous_, hadPrevious_);
}

namespace {

constexpr char kInstallationKeyFile[] = "installation.pem";

// The build's test key (made when configuring) when it reads back whole,
// else the first key a test of this program makes.
std::string& KeptInstallationKey() {
    static std::string pem = [] {
        std::string made = ReadFile(BuildDir() + "/tests/installation-key.pem");
        qv::crypto::PrivateKey key = qv::crypto::PrivateKey::FromMemory(qv::crypto::View(made));
        qv::crypto::Certificate cert = qv::crypto::Certificate::FromMemory(qv::crypto::View(made));
        return key && cert && cert.IsFor(key) ? made : std::string();
    }();
    return pem;
}

// What registering the program's modules left in the first root (the
// registry's files and whatever the modules wrote), copied into every later
// root: registering costs far more than the copy. The live connections of
// the first root are idle by then, so its database and log files copy as a
// consistent state; the shared-memory index is rebuilt by the next opener.
// The first root is copied out by another process: closing any descriptor of
// a database file drops every lock this process holds on it, and a child of
// the test closing its connection would then delete the log still in use here.
//
// What registering leaves depends only on the modules, the libraries beside
// them and whether the key was written first, so every program and shard
// naming the same modules shares one kept copy below the build folder: the
// first makes it while holding a lock on its name, the others wait for it.
class RegisteredRoot {
public:
    ~RegisteredRoot() {
        Unlock();
        std::error_code ec;
        if (!path_.empty() && owned_) std::filesystem::remove_all(path_, ec);
    }
    bool Made() const { return !path_.empty(); }
    // Takes the shared copy for these modules when one is there; else locks
    // its name, so this program registers and Publish()es it while others
    // wait. True when the copy was taken.
    bool FindShared(bool withKey) {
        namespace fs = std::filesystem;
        Unlock();
        std::error_code ec;
        const std::string folder = BuildDir() + "/tests/registered-roots";
        fs::create_directories(folder, ec);
        DropStale(folder);
        id_ = Identity(withKey);
        shared_ = folder + "/" + std::to_string(std::hash<std::string>()(id_));
        if (Take()) return true;
        lock_ = open((shared_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_ >= 0) {
            while (flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        if (!Take()) return false;
        Unlock();
        return true;
    }
    // Leaves a copy of the kept state for the others (when FindShared asked
    // for it) and lets them go on.
    void Publish() {
        if (lock_ < 0) return;
        namespace fs = std::filesystem;
        std::error_code ec;
        std::string made = shared_ + ".new-XXXXXX";
        if (!mkdtemp(made.data())) made.clear();
        if (!made.empty() && Copy(path_, made) && WriteFile(shared_ + ".id", id_)) {
            fs::rename(made, shared_, ec);
        }
        if (!made.empty()) fs::remove_all(made, ec);
        Unlock();
    }
    bool Keep(const std::string& root) {
        path_ = NewTempDir("qvtest-modules");
        if (path_.empty()) return false;
        int rc = -1;
        RunCommand("cp -a '" + root + "/.' '" + path_ + "/'", &rc);
        if (rc != 0) return false;
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove_all(fs::path(path_) / "run", ec);
        std::vector<fs::path> indexes;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().ends_with("-shm")) indexes.push_back(it->path());
        for (const auto& f : indexes) fs::remove(f, ec);
        return !ec;
    }
    bool CopyInto(const std::string& root) const { return Copy(path_, root); }

private:
    static bool Copy(const std::string& from, const std::string& to) {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path rel = fs::relative(it->path(), from, ec);
            const std::string name = it->path().filename().string();
            // Sockets and named objects belong to the processes of that root.
            if (rel.begin()->string() == "run" || name.ends_with("-shm")) {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory(ec)) fs::create_directories(to / rel, ec);
            else if (it->is_regular_file(ec)) fs::copy_file(it->path(), to / rel, fs::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        return !ec;
    }
    void Unlock() {
        if (lock_ >= 0) close(lock_);
        lock_ = -1;
    }
    bool Take() {
        std::error_code ec;
        if (!std::filesystem::is_directory(shared_, ec) || ReadFile(shared_ + ".id") != id_) return false;
        path_ = shared_;
        owned_ = false;
        return true;
    }
    // A copy made before the newest library was built can never match again;
    // without this every rebuild would leave another set behind.
    static void DropStale(const std::string& folder) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::file_time_type newest = fs::file_time_type::min();
        // Only files count: a folder there (the script host's cache) changes while tests run.
        for (const auto& e : fs::directory_iterator(LibDir(), ec)) {
            if (!e.is_regular_file(ec)) continue;
            const auto t = e.last_write_time(ec);
            if (!ec && t > newest) newest = t;
        }
        if (newest == fs::file_time_type::min()) return;
        std::vector<fs::path> stale;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const auto t = e.last_write_time(ec);
            if (!ec && t < newest) stale.push_back(e.path());
        }
        for (const auto& p : stale) fs::remove_all(p, ec);
    }
    // The modules in their order, and every file beside them as built.
    static std::string Identity(bool withKey) {
        namespace fs = std::filesystem;
        std::string id = withKey ? "key\n" : "no key\n";
        for (const std::string& m : ProgramModules()) id += ModulePath(m) + "\n";
        std::vector<std::string> files;
        std::error_code ec;
        for (const std::string& dir : {LibDir(), BuildDir() + "/xmlreg"})
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.is_regular_file(ec)) files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            struct stat st;
            if (stat(f.c_str(), &st) != 0) continue;
            id += f + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        return id;
    }
    std::string path_;
    bool owned_ = true;
    std::string id_;
    std::string shared_;
    int lock_ = -1;
};

RegisteredRoot& ProgramRegisteredRoot() {
    static RegisteredRoot r;
    return r;
}

}  // namespace

void RootTest::SetUp() {
    RegisteredRoot& registered = ProgramRegisteredRoot();
    const std::string& kept = KeptInstallationKey();
    const bool withKey = shareInstallationKey_ && !kept.empty();
    // A program whose tests are about the root its modules are registered in
    // sets QV_OWN_REGISTRATION=1 and never takes another's copy.
    const char* own = getenv("QV_OWN_REGISTRATION");
    if (!ProgramModules().empty() && !registered.Made() && !(own && *own == '1')) registered.FindShared(withKey);
    const bool copied = !ProgramModules().empty() && registered.Made();
    root_ = std::make_unique<ScopedRoot>([&](const std::string& path) { return !copied || registered.CopyInto(path); });
    if (HasFailure()) return;
    if (withKey) {
        ASSERT_TRUE(qv::crypto::WriteProtectedFile(kInstallationKeyFile, qv::crypto::View(kept)));
    }
    if (ProgramModules().empty() || copied) return;
    for (const std::string& m : ProgramModules()) ASSERT_TRUE(RegisterModule(m));
    ASSERT_TRUE(registered.Keep(root())) << "keeping the registered modules of " << root();
    registered.Publish();
}
void RootTest::TearDown() {
    // Only a key that reads back whole is kept (a test may have damaged it).
    if (shareInstallationKey_ && root_ && KeptInstallationKey().empty() && qv::crypto::ReadProtectedFile(kInstallationKeyFile)) {
        try {
            qv::crypto::Identity id = qv::crypto::LoadOrCreateInstallationIdentity();
            KeptInstallationKey() = id.key.ToPem() + id.certificate.ToPem();
        } catch (const std::exception&) {
        }
    }
    root_.reset();
}
const std::string& RootTest::root() const {
    static const std::string none;
    return root_ ? root_->path() : none;
}
std::string RootTest::MakeDir(const std::string& name) {
    std::string p = root() + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p;
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::pair<int, int> PngSize(const std::string& path) {
    const std::string png = ReadFile(path);
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
                                static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

std::string RunCommand(const std::string& command, int* exitCode) {
    std::string out;
    if (exitCode) *exitCode = -1;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (exitCode && st != -1 && WIFEXITED(st)) *exitCode = WEXITSTATUS(st);
    return out;
}

// A module's name without its ending.
static std::string ModuleBase(const std::string& name) {
    if (HasEnding(name, ".dll") || HasEnding(name, ".so")) return name.substr(0, name.rfind('.'));
    return name;
}

std::string ModulePath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return LibDir() + "/" + ModuleBase(name) + ".so";
}

static ::testing::AssertionResult CallRegistration(const std::string& name, const char* entry) {
    std::string path = ModulePath(name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ::testing::AssertionFailure() << "module " << name << ": " << path << " does not exist (is its target built?)";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) return ::testing::AssertionFailure() << "module " << name << ": dlopen failed: " << dlerror();
    typedef int32_t (*Fn)();
    Fn fn = reinterpret_cast<Fn>(dlsym(h, entry));
    if (!fn) return ::testing::AssertionFailure() << "module " << name << ": no export " << entry;
    int32_t hr = fn();
    if (hr < 0) {
        char text[16];
        snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        return ::testing::AssertionFailure() << "module " << name << ": " << entry << " returned " << text;
    }
    return ::testing::AssertionSuccess();
}

static std::vector<std::string>& ModuleList() {
    static std::vector<std::string> modules;
    return modules;
}
const std::vector<std::string>& ProgramModules() { return ModuleList(); }
TestModules::TestModules(std::initializer_list<const char*> names) {
    for (const char* n : names) ModuleList().emplace_back(n);
}

// As the installation does: the module's own registration, then its
// dispatcher registration file, when it has one.
::testing::AssertionResult RegisterModule(const std::string& name) {
    ::testing::AssertionResult r = CallRegistration(name, "DllRegisterServer");
    if (!r || name.find('/') != std::string::npos) return r;
    const std::string file = BuildDir() + "/xmlreg/" + ModuleBase(name) + ".xml";
    std::string why;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && !qv::DropDispatcherRegistration(file, &why))
        return ::testing::AssertionFailure() << "module " << name << ": " << why;
    return r;
}
::testing::AssertionResult UnregisterModule(const std::string& name) { return CallRegistration(name, "DllUnregisterServer"); }

ChildRegistrar::ChildRegistrar(const char* name, ChildFn fn) { Children()[name] = fn; }

Child::Child(Child&& other) noexcept { *this = std::move(other); }
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !done_) Kill();
        pid_ = other.pid_;
        status_ = other.status_;
        done_ = other.done_;
        outputFile_ = std::move(other.outputFile_);
        other.pid_ = -1;
        other.done_ = true;
    }
    return *this;
}
Child::~Child() {
    if (pid_ > 0 && !done_) Kill();
    if (!outputFile_.empty()) unlink(outputFile_.c_str());
}

bool Child::running() {
    if (pid_ <= 0 || done_) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) { status_ = DecodeStatus(st); done_ = true; return false; }
    return r == 0;
}

int Child::Wait(unsigned ms) {
    if (pid_ <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::chrono::microseconds step(200);
    while (!done_) {
        if (!running()) break;
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(step);
        if (step < std::chrono::milliseconds(10)) step *= 2;
    }
    return status_;
}

int Child::Kill(int sig) {
    if (pid_ <= 0) return -1;
    if (!done_) {
        kill(pid_, sig);
        int st;
        if (waitpid(pid_, &st, 0) == pid_) status_ = DecodeStatus(st);
        done_ = true;
    }
    return status_;
}

std::string Child::Output() const { return outputFile_.empty() ? std::string() : ReadFile(outputFile_); }

Child StartChild(const std::string& name, const std::vector<std::string>& args, bool captureOutput) {
    Child c;
    std::string self = SelfPath();
    std::vector<std::string> argv = {self, "--qv-child=" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (captureOutput) {
        std::string base = getenv("QV_ROOT") ? getenv("QV_ROOT") : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string tmpl = base + "/child-out-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd >= 0) {
            close(fd);
            c.outputFile_ = buf.data();
            posix_spawn_file_actions_addopen(&fa, 1, c.outputFile_.c_str(), O_WRONLY | O_TRUNC, 0600);
        }
    }
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start child " << name << ": " << strerror(rc);
        c.done_ = true;
        return c;
    }
    c.pid_ = pid;
    return c;
}

int RunChild(const std::string& name, const std::vector<std::string>& args, unsigned timeoutMs) {
    Child c = StartChild(name, args);
    if (c.pid() <= 0) return -1;
    int code = c.Wait(timeoutMs);
    if (code == -1 && c.running()) {
        c.Kill();
        ADD_FAILURE() << "child " << name << " did not end within " << timeoutMs << " ms; killed";
        return -1;
    }
    return code;
}

std::string ChildCommandLine(const std::string& name, const std::vector<std::string>& args) {
    std::string line = Quote(SelfPath()) + " " + Quote("--qv-child=" + name);
    for (auto& a : args) line += " " + Quote(a);
    return line;
}

bool WaitUntil(const std::function<bool()>& pred, unsigned ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool RunChildIfAsked(int argc, char** argv, int* exitCode) {
    static const char kSwitch[] = "--qv-child=";
    if (argc < 2 || strncmp(argv[1], kSwitch, sizeof kSwitch - 1) != 0) return false;
    std::string name = argv[1] + sizeof kSwitch - 1;
    auto it = Children().find(name);
    if (it == Children().end()) {
        fprintf(stderr, "%s: no child entry named \"%s\"\n", argv[0], name.c_str());
        *exitCode = 127;
        return true;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    *exitCode = it->second(args);
    fflush(stdout);
    return true;
}

std::vector<pid_t> ProcessesOnThisRoot(const std::string& program) {
    std::vector<pid_t> out;
    const char* root = getenv("QV_ROOT");
    if (!root) return out;
    const std::string want = std::string("QV_ROOT=") + root;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string dir = e.path().string();
        std::string exe = std::filesystem::read_symlink(dir + "/exe", ec).filename().string();
        if (ec || exe != program) continue;
        std::string stat = ReadFile(dir + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) continue;
        // A process caught in its exec has no environment yet: its starter
        // is let go before the new image's stack is laid out.
        std::string env = ReadFile(dir + "/environ");
        for (int tries = 0; env.empty() && tries < 50; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            env = ReadFile(dir + "/environ");
        }
        for (size_t at = 0; at < env.size();) {
            size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, want) == 0) {
                out.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
                break;
            }
            at = end + 1;
        }
    }
    return out;
}

}  // namespace qv::test
