// The colour centre's installed plug-in folder: the pages the program opens
// and the footer's logo in qvcc.zip, its signature, icon and action map
// beside it; the map in the form the action mapper reads, every action the
// pages run found in it, every call a method of the real ticket object.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <vector>

#include "TicketComm.h"
#include "base/strconv.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "vellmar_rig.h"

namespace vellmar::test {
namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

std::string Attr(xmlNodePtr n, const char* name) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> v(xmlGetProp(n, reinterpret_cast<const xmlChar*>(name)), xmlFree);
    return v ? reinterpret_cast<const char*>(v.get()) : "";
}
bool HasAttr(xmlNodePtr n, const char* name) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)) != nullptr; }
bool Is(xmlNodePtr n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}
// Every element named name below n, at any depth, in document order.
void Below(xmlNodePtr n, const char* name, std::vector<xmlNodePtr>& out) {
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (Is(c, name)) out.push_back(c);
        Below(c, name, out);
    }
}
std::vector<xmlNodePtr> Below(xmlNodePtr n, const char* name) {
    std::vector<xmlNodePtr> out;
    Below(n, name, out);
    return out;
}
// The text of n's first child element named name; false when it has none.
bool Child(xmlNodePtr n, const char* name, std::string* text) {
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (Is(c, name)) {
            std::unique_ptr<xmlChar, decltype(xmlFree)> v(xmlNodeGetContent(c), xmlFree);
            *text = v ? reinterpret_cast<const char*>(v.get()) : "";
            return true;
        }
    return false;
}

struct Call {
    std::string id, name;
    std::vector<std::string> inputs, outputs;
};

class MapTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        doc_ = Doc(xmlReadFile((PluginFolder() + "actionController.xml").c_str(), nullptr, XML_PARSE_NONET), xmlFreeDoc);
        ASSERT_TRUE(doc_) << "the action map is no well-formed XML";
    }
    Doc doc_{nullptr, xmlFreeDoc};
};

TEST(PluginFolder, HoldsThePagesTheProgramOpensWithTheirSignatureIconAndMap) {
    const std::set<std::string> entries = Entries();
    // The colour centre's pages by action, and the loading screen's.
    for (const char* page : {"deviceSelectNoPrinter", "sharedPrinterError", "setAddressError", "alertSettings", "addPaper",
                             "createICC", "advanced", "paperListAlert", "paperPropertiesLight", "calibrate", "installICC",
                             "qfx", "chartool", "loading"})
        EXPECT_EQ(1u, entries.count(std::string("vellmar/") + page + ".html")) << page;
    // What the pages load besides: nothing outside the archive.
    for (const char* shared : {"vellmar/qvcc.css", "vellmar/qvcc.js"}) EXPECT_EQ(1u, entries.count(shared)) << shared;
    const std::string logo = Entry("vellmar/images/qv.bmp");
    ASSERT_GT(logo.size(), 54u);
    EXPECT_EQ("BM", logo.substr(0, 2));
    EXPECT_EQ(24, logo[28]) << "the footer reads 24-bit logos";
    for (const std::string& item : entries) {
        if (item.size() < 5 || item.substr(item.size() - 5) != ".html") continue;
        const std::string page = Entry(item);
        EXPECT_NE(std::string::npos, page.find("href=\"qvcc.css\"")) << item;
        EXPECT_NE(std::string::npos, page.find("src=\"qvcc.js\"")) << item;
        EXPECT_EQ(std::string::npos, page.find("http:")) << item << " reaches outside the package";
    }
    for (const char* beside : {"qvcc.zip.sig", "qvcc.ico", "actionController.xml"})
        EXPECT_TRUE(std::filesystem::exists(PluginFolder() + beside)) << beside;
}

// The rules the mapper rejects a whole file for, and those that drop an
// input or output silently, kept by the installed map; actions are not
// nested (a nested action's calls would belong to both).
TEST_F(MapTest, EveryActionCallInputAndOutputHasWhatTheMapperNeeds) {
    const std::vector<xmlNodePtr> actions = Below(xmlDocGetRootElement(doc_.get()), "action");
    ASSERT_FALSE(actions.empty());
    std::set<std::string> names;
    for (xmlNodePtr a : actions) {
        const std::string name = Attr(a, "name");
        SCOPED_TRACE(name);
        ASSERT_TRUE(HasAttr(a, "name"));
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << "a second action of the name is never run";
        EXPECT_TRUE(Below(a, "action").empty()) << "nested action";
        const std::vector<xmlNodePtr> calls = Below(a, "call");
        EXPECT_FALSE(calls.empty()) << "an action without calls always fails";
        int last = 0;
        for (xmlNodePtr c : calls) {
            const std::string id = Attr(c, "id");
            EXPECT_TRUE(!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) << id;
            EXPECT_GT(std::atoi(id.c_str()), last) << "ids follow the order the calls run in";
            last = std::atoi(id.c_str());
            EXPECT_FALSE(Attr(c, "name").empty());
            EXPECT_TRUE(Below(c, "call").empty()) << "nested call";
            for (const char* part : {"input", "output"})
                for (xmlNodePtr io : Below(c, part)) {
                    std::string key;
                    EXPECT_TRUE(Child(io, "key", &key) && !key.empty()) << part << " without key in " << Attr(c, "name");
                }
        }
    }
}

// Every action a page runs is in the map and every action of the map is
// run by a page; every call names a method the ticket object answers to
// by name, as the mapper resolves it.
TEST_F(MapTest, ThePagesActionsAreInTheMapAndEveryCallIsATicketMethod) {
    std::set<std::string> mapped, methods;
    for (xmlNodePtr a : Below(xmlDocGetRootElement(doc_.get()), "action")) {
        mapped.insert(Attr(a, "name"));
        for (xmlNodePtr c : Below(a, "call")) methods.insert(Attr(c, "name"));
    }
    const std::set<std::string> used = PageActions();
    EXPECT_GE(used.size(), 10u);
    for (const std::string& a : used) EXPECT_EQ(1u, mapped.count(a)) << a << " is run by a page but not in the map";
    for (const std::string& a : mapped) EXPECT_EQ(1u, used.count(a)) << a << " is in the map but run by no page";

    qv::ComPtr<IDispatch> ticket;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TicketComm, ticket));
    for (const std::string& m : methods) {
        const std::u16string wide = qv::ToUtf16(m);
        LPOLESTR name = const_cast<LPOLESTR>(wide.c_str());
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(S_OK, ticket->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id)) << m;
    }
    // The check itself tells a name the object lacks.
    std::u16string wrong = u"GetMediumListRequests";
    LPOLESTR name = wrong.data();
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, ticket->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id));
}

}  // namespace
}  // namespace vellmar::test
