// Registration files: handlers, filters and modules dropped into "xmlreg"
// are entered into the registry by the next dispatcher object, then deleted.
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/XMLDomHelpers.h"
#include "common/CPComPtr.h"
#include "TicketLog.h"
#include "XMLDispatcher.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace d = qv::dom;
namespace sfs = std::filesystem;

namespace {

bool EndsWithXml(const std::u16string& name) {
    if (name.size() < 4) return false;
    return qv::EqualsNoCaseAscii(std::u16string_view(name).substr(name.size() - 4), u".xml");
}

// Whether the module lies in the installation folder: a registration file
// must not make the dispatcher run the registration code of a module
// planted anywhere else.
bool InInstallFolder(const std::u16string& modulePath) {
    std::error_code ec;
    sfs::path install = sfs::weakly_canonical(qv::fs::InstallFolder(), ec);
    if (ec) return false;
    sfs::path module = sfs::weakly_canonical(qv::fs::NativePath(modulePath), ec);
    if (ec) return false;
    auto rel = module.lexically_relative(install);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

void SelfRegister(const std::u16string& workDir, const std::u16string& name) {
    if (name.empty()) return;
    // A bare name lies in the plug-in folder; "/" and "\\" both make it a path.
    std::u16string path = name.find_first_of(u"\\/") == std::u16string::npos ? workDir + u"plugins\\" + name : name;
    if (!InInstallFolder(path)) {
        QV_LOG(1, "XMLDispatcher::ProcessRegistrationFiles - module outside the installation folder not registered: %s",
               tickets::N(path).c_str());
        return;
    }
    CPComPtr<IUnknown>::RegisterComponent(path.c_str(), true);
}

}  // namespace

void XMLDispatcher::ProcessRegistrationFiles() {
    QV_LOG(5, "XMLDispatcher::ProcessRegistrationFiles() Enter");
    std::u16string workDir = WorkingDirectory();
    std::u16string dropFolder = workDir + u"xmlreg";
    std::string nativeDrop = qv::fs::NativePath(dropFolder);
    std::error_code ec;
    if (!sfs::is_directory(nativeDrop, ec)) {
        sfs::create_directory(nativeDrop, ec);
        QV_LOG(5, "XMLDispatcher::ProcessRegistrationFiles() Exit");
        return;
    }
    qv::ComPtr<IXMLDataUnion> ticket;
    // Without a ticket no file can be read, so none is deleted.
    if (SUCCEEDED(qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket))) {
        std::vector<sfs::path> entries;
        for (sfs::directory_iterator it(nativeDrop, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        for (const sfs::path& entry : entries) {
            std::u16string name = qv::ToUtf16(entry.filename().string());
            if (!EndsWithXml(name) || !sfs::is_regular_file(entry, ec)) continue;
            std::u16string path = dropFolder + u"\\" + name;
            ticket->put_type(XMLTYPE_UNINITIALIZED);
            ticket->put_options(XMLOPT_NOCACHE);
            qv::Bstr fileId(path);
            ticket->put_xmlfileid(fileId.get());
            try {
                ResolveEntityMacros(ticket.get(), u"", false);
                qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(ticket.get());
                qv::ComPtr<IXMLDOMElement> rootEl = doc ? d::DocumentElement(doc.get()) : nullptr;
                qv::ComPtr<IXMLDOMNode> root;
                if (rootEl) rootEl.As(root);
                if (!root || d::NodeName(root.get()) != u"XMLDispatchHandlerRegistration") continue;
                SelfRegister(workDir, d::GetAttribute(root.get(), u"id"));
                auto each = [&](const char16_t* xpath, auto&& fn) {
                    qv::ComPtr<IXMLDOMNodeList> list = d::SelectNodes(root.get(), xpath);
                    long n = list ? d::Length(list.get()) : 0;
                    for (long i = 0; i < n; ++i) fn(d::Item(list.get(), i).get());
                };
                each(u"//Dependencies/Dependency", [&](IXMLDOMNode* e) { SelfRegister(workDir, d::GetAttribute(e, u"file")); });
                each(u"//Handler", [&](IXMLDOMNode* e) {
                    RegisterHandler(d::GetAttribute(e, u"id"), d::GetAttribute(e, u"progid"),
                                    d::GetAttribute(e, u"xmlformat") == u"xmlstream" ? 1 : -1);
                });
                each(u"//Filter", [&](IXMLDOMNode* e) {
                    long n = std::strtol(tickets::N(d::GetAttribute(e, u"sequence")).c_str(), nullptr, 10);
                    RegisterHandler(d::GetAttribute(e, u"id"), d::GetAttribute(e, u"progid"), static_cast<LONG>(n));
                });
            } catch (const CPException&) {
                continue;
            }
            // A second dispatcher may have deleted it already: ignored.
            sfs::remove(entry, ec);
        }
    }
    QV_LOG(5, "XMLDispatcher::ProcessRegistrationFiles() Exit");
}
