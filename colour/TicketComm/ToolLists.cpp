#include "ToolLists.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <memory>

#include "TicketRequest.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "common/SecuredArchiveName.h"
#include "common/XmlText.h"
#include "fs/fs.h"
#include "sync/sync.h"

namespace ticketcomm::tools {

namespace {

const char kShippedToken[] = "{7C2D1B83-E6F0-4A17-B2C8-91D3A5E06B42}";
const char kUnknown[] = "Error! Unknown exception thrown!";
// The facade's options: the text stored and read as UTF-8.
constexpr ULONG kTextOptions = 9;
constexpr DWORD kLockWaitMs = 10000;
constexpr size_t kMaxArchivePath = 259;

std::string Utf8(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// The text of the first child element of that name; empty when there is none.
std::u16string ChildText(xmlNodePtr parent, const std::string& name) {
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && Utf8(c->name) == name) {
            std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(c), xmlFree);
            return qv::ToUtf16(Utf8(text.get()));
        }
    return {};
}

}  // namespace

const ListForm kCameras{u"cameras", u"camera", u"profile", u"\t\t<cameras>\n", u"\t\t\t", u"\t\t\t\t", u"\t\t</cameras>\n"};
const ListForm kLights{u"lights", u"light", u"profile", u"\t\t<lights>\n", u"\t\t\t", u"\t\t\t\t", u"\t\t</lights>\n"};
const ListForm kCharts{u"charts", u"chart", u"file", u"<charts>\n", u"\t", u"\t\t", u"</charts>\n"};

std::u16string ArchiveToken() {
    return qv::ToUtf16(RegistryGetString(kSettingsKey, "ArchiveToken", kShippedToken, HKEY_LOCAL_MACHINE));
}

std::u16string ProductArchivePath(const char16_t* file) {
    std::unique_ptr<char, decltype(&std::free)> folder(GetPluginFolderFromRegistry(), &std::free);
    if (!folder || !*folder) throw Failed{"Couldn't find SARVEL PLUGIN REGISTRY PATH!"};
    std::u16string path = qv::ToUtf16(folder.get()) + file;
    if (path.size() > kMaxArchivePath) throw Failed{"Couldn't set original archive information!"};
    return path;
}

std::u16string UserArchivePath(const char16_t* file) {
    char16_t base[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) || !base[0])
        throw Failed{"Couldn't set user archive information!"};
    const std::u16string folder = std::u16string(base) + u"\\QV\\Tessaly\\";
    if (!PathExists(folder)) {
        QV_LOG(1, "Directory for archive files does not exist, creating one!");
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    }
    return folder + file;
}

bool PathExists(const std::u16string& path) {
    struct stat st;
    return !path.empty() && stat(qv::fs::NativePath(path).c_str(), &st) == 0;
}

Archives::Archives() {
    if (FAILED(qv::CreateByProgId(VIPROGID_SecureArchiveManager, manager_)) || !manager_)
        throw Failed{"Couldn't create ZIV_SECURE_ARCHIVE_MANAGER instance!"};
}

void Archives::Open(const std::u16string& path, const char* pathRefused, const char* tokenRefused) {
    if (FAILED(manager_->put_archive(qv::Bstr(path)))) throw Failed{pathRefused};
    if (FAILED(manager_->put_authorizationToken(qv::Bstr(ArchiveToken())))) throw Failed{tokenRefused};
}

void Archives::OpenProduct(const std::u16string& path) {
    Open(path, "Couldn't set original archive information!", "Couldn't set original authorization token!");
}

void Archives::OpenUser(const std::u16string& path) {
    Open(path, "Couldn't set user archive information!", "Couldn't set user authorization token!");
}

std::u16string Archives::Get(const std::u16string& entry) {
    qv::Bstr text;
    if (FAILED(manager_->GetStream(qv::Bstr(entry), kTextOptions, text.put()))) {
        QV_LOG(1, "Cannot read %s from the archive", qv::ToUtf8(entry).c_str());
        throw Failed{kUnknown};
    }
    return std::u16string(text.view());
}

void Archives::Add(const std::u16string& entry, const std::u16string& text) {
    if (FAILED(manager_->AddStream(qv::Bstr(entry), qv::Bstr(text), kTextOptions))) {
        QV_LOG(1, "Cannot write %s into the archive", qv::ToUtf8(entry).c_str());
        throw Failed{kUnknown};
    }
}

void Archives::Remove(const std::u16string& entry) {
    if (FAILED(manager_->RemoveFile(qv::Bstr(entry)))) {
        QV_LOG(1, "Cannot remove %s from the archive", qv::ToUtf8(entry).c_str());
        throw Failed{kUnknown};
    }
}

UserArchiveLock::UserArchiveLock(const std::u16string& path) {
    handle_ = CreateMutexW(nullptr, FALSE, SecuredArchiveLockName(path).c_str());
    const DWORD wait = handle_ ? WaitForSingleObject(handle_, kLockWaitMs) : WAIT_FAILED;
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (!held_) {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
        QV_LOG(1, "The user archive is held by another writer");
        throw Failed{kUnknown};
    }
}

UserArchiveLock::~UserArchiveLock() {
    if (held_) ReleaseMutex(handle_);
    if (handle_) CloseHandle(handle_);
}

namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The document's root element when it is named root; Failed otherwise.
xmlNodePtr Root(const std::u16string& text, const char16_t* root, Doc& doc) {
    const std::string utf8 = qv::ToUtf8(text);
    doc.reset(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNodePtr r = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!r || Utf8(r->name) != qv::ToUtf8(root)) {
        QV_LOG(1, "The archive's %s entry cannot be read", qv::ToUtf8(root).c_str());
        throw Failed{kUnknown};
    }
    return r;
}

}  // namespace

std::vector<Entry> ReadList(const std::u16string& text, const ListForm& form) {
    Doc doc(nullptr, &xmlFreeDoc);
    xmlNodePtr root = Root(text, form.list, doc);
    const std::string item = qv::ToUtf8(form.item), where = qv::ToUtf8(form.where);
    std::vector<Entry> entries;
    for (xmlNodePtr c = root->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && Utf8(c->name) == item) entries.push_back({ChildText(c, "name"), ChildText(c, where)});
    return entries;
}

Entry Separator(size_t longest) {
    return {std::u16string(longest, u'-'), u"DISABLED"};
}

std::u16string SeparatorText(const Entry& separator, const ListForm& form) {
    const std::u16string item = form.item, where = form.where;
    return u"\t\t<" + item + u">\n\t\t\t\t<name>" + separator.name + u"</name>\n\t\t\t\t<" + where + u">" +
           separator.where + u"</" + where + u">\n\t\t\t</" + item + u">\n\t";
}

std::u16string WritePreferences(const Entry& camera, const Entry& light) {
    std::u16string out = u"<preferences>\n";
    for (const auto& [tag, e] : {std::pair{u"camera", &camera}, std::pair{u"light", &light}}) {
        const std::u16string t = tag;
        out += u"<" + t + u">\n\t<name>" + qv::EscapeMarkup(e->name) + u"</name>\n\t<profile>" + qv::EscapeMarkup(e->where) +
               u"</profile>\n</" + t + u">\n";
    }
    return out + u"</preferences>\n";
}

std::u16string PreferredName(const std::u16string& text, const char16_t* device) {
    Doc doc(nullptr, &xmlFreeDoc);
    xmlNodePtr root = Root(text, u"preferences", doc);
    const std::string tag = qv::ToUtf8(device);
    for (xmlNodePtr c = root->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && Utf8(c->name) == tag) return ChildText(c, "name");
    return {};
}

std::u16string WriteList(const std::vector<Entry>& entries, const ListForm& form) {
    const std::u16string item = form.item, where = form.where;
    std::u16string out = form.open;
    for (const Entry& e : entries) {
        out += form.itemIndent + (u"<" + item + u">\n");
        out += form.fieldIndent + (u"<name>" + qv::EscapeMarkup(e.name) + u"</name>\n");
        out += form.fieldIndent + (u"<" + where + u">" + qv::EscapeMarkup(e.where) + u"</" + where + u">\n");
        out += form.itemIndent + (u"</" + item + u">\n");
    }
    return out + form.close;
}

const Entry* FindName(const std::vector<Entry>& entries, std::u16string_view name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

size_t LongestName(const std::vector<Entry>& entries) {
    size_t n = 0;
    for (const Entry& e : entries) n = std::max(n, e.name.size());
    return n;
}

size_t AfterStartTag(const std::u16string& text, const ListForm& form) {
    const std::u16string tag = u"<" + std::u16string(form.list);
    for (size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + 1)) {
        const size_t end = at + tag.size();
        if (end < text.size() && (text[end] == u'>' || text[end] == u' ' || text[end] == u'\t' || text[end] == u'\n' ||
                                  text[end] == u'\r' || text[end] == u'/'))
            return end;
    }
    return std::u16string::npos;
}

std::u16string InsertBeforeEnd(const std::u16string& text, const ListForm& form, const std::u16string& insert) {
    const size_t end = text.rfind(u"</" + std::u16string(form.list) + u">");
    if (end == std::u16string::npos) throw Failed{kUnknown};
    const size_t at = end ? end - 1 : 0;
    return text.substr(0, at) + insert + text.substr(at);
}

FileParts SplitPath(const std::u16string& path) {
    FileParts p;
    const size_t sep = path.find_last_of(u"\\/");
    p.file = sep == std::u16string::npos ? path : path.substr(sep + 1);
    const size_t dot = p.file.rfind(u'.');
    p.name = dot == std::u16string::npos ? p.file : p.file.substr(0, dot);
    p.extension = dot == std::u16string::npos ? p.file : p.file.substr(dot + 1);
    return p;
}

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

const char* Refusal(const FileParts& parts, std::initializer_list<std::u16string_view> extensions) {
    const std::u16string extension = Lower(parts.extension);
    if (parts.name == parts.file || parts.name.empty() ||
        std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
        return "Invalid file format";
    // The file's name becomes the name of its entry.
    return UsableFileName(parts.file) ? nullptr : "Invalid file name";
}

std::vector<Entry> OpenUserList(Archives& archives, const std::u16string& path, const std::u16string& entry,
                                const ListForm& form, bool& existed) {
    existed = PathExists(path);
    archives.OpenUser(path);
    return existed ? ReadList(archives.Get(entry), form) : std::vector<Entry>();
}

Removal RemoveFromUserList(const std::u16string& path, const std::u16string& listEntry, const ListForm& form,
                           const std::function<bool(const Entry&)>& match) {
    Archives archives;
    UserArchiveLock lock(path);
    if (!PathExists(path)) return Removal::kNoArchive;
    archives.OpenUser(path);
    std::vector<Entry> entries = ReadList(archives.Get(listEntry), form);
    auto found = std::find_if(entries.begin(), entries.end(), match);
    if (found == entries.end()) return Removal::kNotFound;
    const std::u16string entry = found->where;
    entries.erase(found);
    archives.Add(listEntry, WriteList(entries, form));
    archives.Remove(entry);
    return Removal::kRemoved;
}

bool UsableFileName(const std::u16string& file) {
    if (file.empty() || file[0] == u'.' || file.find(u"..") != std::u16string::npos) return false;
    for (char16_t c : file)
        if (c < 0x20 || c == 0x7f) return false;
    return qv::XmlCarries(file);
}

bool ReadTextFile(const std::u16string& path, std::u16string& text) {
    const std::string native = qv::fs::NativePath(path);
    if (access(native.c_str(), R_OK) != 0) return false;
    std::ifstream in(native, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    text.clear();
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
    return true;
}


std::string WorkingFileBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char16_t c : text) {
        if (c == u'\r') continue;
        if (c == u'\n') bytes += "\r\n";
        else if (c < 0x100) bytes += static_cast<char>(c);
        else bytes += qv::ToUtf8(std::u16string(1, c));
    }
    return bytes;
}

}  // namespace ticketcomm::tools
