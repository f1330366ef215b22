#include "FileSystemView.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>

#include "DataAdaptor.h"
#include "base/strconv.h"
#include "common/XMLWriter.h"

namespace qv::support::datafiles {

namespace {

using namespace ::adaptor;

// The attributes a predicate may name, in the order they are written;
// lastAccessTime is accepted but never written.
const std::string_view kAttributes[] = {"name",         "readOnly",      "archive",    "system",    "hidden",
                                        "compressed",   "encrypted",     "normal",     "reparsePoint", "offline",
                                        "sparseFile",   "temporary",     "creationTime", "lastWriteTime", "size",
                                        "extension",    "type",          "fileVersion", "productVersion"};

bool Known(const std::u16string& a) {
    const std::string name = qv::ToUtf8(a);
    return name == "lastAccessTime" || std::find(std::begin(kAttributes), std::end(kAttributes), name) != std::end(kAttributes);
}

struct Entry {
    std::string name;  // UTF-8 that XML can carry
    std::string path;
    bool drive = false, link = false, dir = false, sparse = false, readOnly = false;
    uint64_t size = 0;
    int64_t created = 0, written = 0;
    std::vector<Entry> children;
    mutable std::optional<std::pair<std::string, std::string>> versions;

    bool Has(const std::string& name) const {
        return std::any_of(children.begin(), children.end(), [&](const Entry& e) { return e.name == name; });
    }
};

std::string Bool(bool b) { return b ? "true" : "false"; }

std::string Time(int64_t t) {
    const time_t s = static_cast<time_t>(t);
    struct tm tm {};
    gmtime_r(&s, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// The attribute's text; none where it does not apply to the entry's kind.
std::optional<std::string> Attribute(const Entry& e, std::string_view a) {
    const bool file = !e.dir && !e.drive;
    const bool hidden = !e.name.empty() && e.name[0] == '.';
    if (a == "name") return e.name;
    if (a == "readOnly") return Bool(e.readOnly);
    if (a == "hidden") return Bool(hidden);
    if (a == "normal") return Bool(file && !e.readOnly && !hidden && !e.link && !e.sparse);
    if (a == "reparsePoint") return Bool(e.link);
    if (a == "sparseFile") return Bool(e.sparse);
    if (a == "archive" || a == "system" || a == "compressed" || a == "encrypted" || a == "offline" || a == "temporary")
        return Bool(false);
    if (a == "creationTime") return Time(e.created);
    if (a == "lastWriteTime") return Time(e.written);
    if (a == "type") return e.drive ? "Drive" : e.dir ? "Directory" : "Regular";
    if (!file) return std::nullopt;
    if (a == "size") return std::to_string(e.size);
    if (a == "extension") {
        const size_t dot = e.name.rfind('.');
        return dot == std::string::npos ? std::string() : e.name.substr(dot);
    }
    if (a == "fileVersion" || a == "productVersion") {
        if (!e.versions) {
            std::pair<std::u16string, std::u16string> v;
            if (e.link || !ExecutableVersion(e.path, v.first, v.second)) v = {};
            e.versions = std::make_pair(qv::ToUtf8(v.first), qv::ToUtf8(v.second));
        }
        return a == "fileVersion" ? e.versions->first : e.versions->second;
    }
    return std::nullopt;
}

// The entry at path (a link is followed when follow is set, else described
// as itself): 0 on success, else the errno.
int Describe(const std::string& path, std::string name, bool follow, Entry& e) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return errno;
    e = Entry{};
    e.name = qv::XmlUtf8(name);
    e.path = path;
    e.link = S_ISLNK(sx.stx_mode);
    e.dir = S_ISDIR(sx.stx_mode);
    if (e.link) {
        struct stat target {};
        e.dir = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    e.size = sx.stx_size;
    e.sparse = S_ISREG(sx.stx_mode) && sx.stx_blocks * 512 < sx.stx_size;
    e.readOnly = !(sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
    e.written = sx.stx_mtime.tv_sec;
    e.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    return 0;
}

class Builder {
public:
    Builder(const std::vector<PathStep>& steps, bool deep, const Limits& limits)
        : steps_(steps), deep_(deep), limits_(limits) {}

    HRESULT Run(Entry& drive) {
        drive.drive = drive.dir = true;
        if (drive.name != "C:") return S_FALSE;
        Entry root;
        if (Describe("/", drive.name, true, root) != 0) return E_FAIL;
        root.drive = true;
        drive = std::move(root);
        if (steps_.size() == 1) return deep_ ? Expand(drive, 0) : S_OK;
        return Eval(1, drive, 0);
    }

private:
    HRESULT Visit() { return ++visited_ > limits_.maxEntries ? kSourceUnread : S_OK; }

    std::string Below(const Entry& parent, const std::string& name) const {
        return (parent.path == "/" ? std::string("/") : parent.path + "/") + name;
    }

    HRESULT Eval(size_t i, Entry& parent, uint32_t depth) {
        const PathStep& s = steps_[i];
        const bool last = i + 1 == steps_.size();
        if (s.name == u"child" && s.attribute == u"name") {
            Entry e;
            const std::string name = qv::ToUtf8(s.value);
            const int err = Describe(Below(parent, name), name, false, e);
            if (err == ENOENT || err == ENOTDIR) return S_FALSE;
            if (err) return E_FAIL;
            HRESULT hr = Visit();
            if (FAILED(hr)) return hr;
            hr = last ? (deep_ && e.dir ? Expand(e, depth) : S_OK) : Eval(i + 1, e, depth);
            if (hr == S_OK) parent.children.push_back(std::move(e));
            return hr;
        }
        return Enumerate(i, parent, depth, s.name == u"//");
    }

    // Every entry below e, at every depth the limit allows: S_OK when any.
    HRESULT Expand(Entry& e, uint32_t depth) {
        return ForEach(e, [&](Entry& c) -> HRESULT {
            if (c.dir && !c.link && depth + 1 < limits_.maxDepth) {
                HRESULT hr = Expand(c, depth + 1);
                if (FAILED(hr)) return hr;
            }
            e.children.push_back(std::move(c));
            return S_OK;
        });
    }

    // Lists the folder (links are not followed) and hands each new entry to
    // f: S_OK when f appended any, else the last result.
    template <class F> HRESULT ForEach(Entry& parent, F&& f) {
        if (parent.link) return S_FALSE;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(parent.path.c_str()), closedir);
        if (!dir) return E_FAIL;
        HRESULT result = S_FALSE;
        bool any = false;
        while (dirent* d = readdir(dir.get())) {
            const std::string n = d->d_name;
            if (n == "." || n == "..") continue;
            if (parent.Has(n)) continue;
            HRESULT hr = Visit();
            if (FAILED(hr)) return hr;
            Entry e;
            if (Describe(Below(parent, n), n, false, e) != 0) continue;
            const size_t before = parent.children.size();
            hr = f(e);
            if (FAILED(hr)) return hr;
            result = hr;
            any = any || parent.children.size() > before;
        }
        return any ? S_OK : result;
    }

    bool Matches(const PathStep& s, const Entry& e) const {
        if (!s.hasPredicate) return true;
        const auto v = Attribute(e, qv::ToUtf8(s.attribute));
        return v && *v == qv::ToUtf8(s.value);
    }

    HRESULT Enumerate(size_t i, Entry& parent, uint32_t depth, bool descendant) {
        const bool last = i + 1 == steps_.size();
        if (!descendant) {
            const PathStep& s = steps_[i];
            const bool byAttribute = s.name == u"child";
            return ForEach(parent, [&](Entry& e) -> HRESULT {
                if (byAttribute && !Matches(s, e)) return S_FALSE;
                HRESULT hr = S_OK;
                if (last) {
                    if (deep_ && e.dir && !e.link && FAILED(hr = Expand(e, depth + 1))) return hr;
                } else {
                    if (!e.dir || e.link) return S_FALSE;
                    hr = Eval(i + 1, e, depth + 1);
                    if (hr != S_OK) return hr;
                }
                parent.children.push_back(std::move(e));
                return S_OK;
            });
        }
        size_t k = i + 1;
        while (k < steps_.size() && !steps_[k].hasPredicate) ++k;
        return Search(i, k, parent, depth);
    }

    // The descendant search of step i, decided by the predicate step k.
    HRESULT Search(size_t i, size_t k, Entry& parent, uint32_t depth) {
        return ForEach(parent, [&](Entry& e) -> HRESULT {
            const bool folder = e.dir && !e.link && depth + 1 < limits_.maxDepth;
            HRESULT hr = S_FALSE;
            if (k >= steps_.size()) {  // no predicate: everything below
                if (folder && FAILED(hr = Expand(e, depth + 1))) return hr;
            } else if (k + 1 == steps_.size()) {
                const bool match = Matches(steps_[k], e);
                if (!e.dir || e.link) {
                    if (!match) return S_FALSE;
                } else if (match && deep_) {
                    if (folder && FAILED(hr = Expand(e, depth + 1))) return hr;
                } else if (folder) {
                    hr = Search(i, k, e, depth + 1);
                    if (FAILED(hr)) return hr;
                    if (!match && hr != S_OK) return S_FALSE;
                } else if (!match) {
                    return S_FALSE;
                }
            } else {
                if (!folder || !Matches(steps_[k], e)) return S_FALSE;
                if (FAILED(hr = Search(i, k, e, depth + 1))) return hr;
                const HRESULT below = Eval(k + 1, e, depth + 1);
                if (FAILED(below)) return below;
                if (hr != S_OK && below != S_OK) return S_FALSE;
            }
            parent.children.push_back(std::move(e));
            return S_OK;
        });
    }

    const std::vector<PathStep>& steps_;
    bool deep_;
    const Limits& limits_;
    uint32_t visited_ = 0;
};

// Written by hand: every text is XML-safe UTF-8 already, only markup to escape.
void Write(std::string& out, const Entry& e) {
    out += "<child";
    for (std::string_view a : kAttributes) {
        if (auto v = Attribute(e, a)) {
            out += ' ';
            out += a;
            out += "=\"";
            out += qv::XmlEscaped(*v);
            out += '"';
        }
    }
    if (e.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const Entry& c : e.children) Write(out, c);
    out += "</child>";
}

HRESULT Check(const std::vector<PathStep>& steps) {
    const PathStep& first = steps[0];
    const auto& v = first.value;
    if (first.name != u"child" || first.attribute != u"name" || v.size() != 2 || v[1] != u':' ||
        !((v[0] >= u'A' && v[0] <= u'Z') || (v[0] >= u'a' && v[0] <= u'z')))
        return kOutsideGrammar;
    for (const PathStep& s : steps) {
        if (s.name != u"child" && s.name != u"*" && s.name != u"//") return kOutsideGrammar;
        if (s.name == u"child" && !s.hasPredicate) return kOutsideGrammar;
        if (s.hasPredicate && !Known(s.attribute)) return kOutsideGrammar;
    }
    return S_OK;
}
}  // namespace

HRESULT FileSystemView::Build(std::vector<PathStep> steps, bool deep, std::string& out) const {
    out.clear();
    if (!steps.empty() && steps.back().IsAttribute()) steps.pop_back();
    if (steps.empty()) return S_FALSE;
    HRESULT hr = Check(steps);
    if (FAILED(hr)) return hr;
    Entry drive;
    drive.name = qv::ToUtf8(steps[0].value);
    hr = Builder(steps, deep, limits_).Run(drive);
    if (hr != S_OK) return hr;
    Write(out, drive);
    return S_OK;
}

std::u16string StepsOfPath(std::u16string_view path) {
    std::u16string out;
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/') continue;
        std::u16string_view part = path.substr(start, i - start);
        start = i + 1;
        if (first && part.empty() && i < path.size()) part = u"C:";  // a path from the root
        first = false;
        if (part.empty() && i == path.size()) break;
        PathStep s;
        if (!qv::support::adaptor::ParseStep(part, s) || s.hasPredicate || s.name.empty()) return {};
        if (!out.empty()) out += u'/';
        out += u"child[@name=\"" + s.name + u"\"]";
    }
    return out;
}

}  // namespace qv::support::datafiles
