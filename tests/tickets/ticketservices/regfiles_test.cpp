// Registration files dropped into "xmlreg": read and deleted by every new
// dispatcher, modules self-registered only from the installation folder.
#include <filesystem>
#include <fstream>

#include "dispatch_fixture.h"
#include "fs/fs.h"

using namespace tt;
using namespace dt;
namespace sfs = std::filesystem;

namespace {

class RegFiles : public TicketTest {
protected:
    std::string Drop() { return ProductFolder() + "xmlreg/"; }
    void Put(const std::string& name, const std::string& text) {
        sfs::create_directories(Drop());
        std::ofstream(Drop() + name) << text;
    }
    std::string RegistryText() { return ReadFile(ProductFolder() + "XMLDispatchData.xml"); }
};

TEST_F(RegFiles, EntriesAreRegisteredAndTheFileDeleted) {
    { auto first = NewDispatcher(); }  // makes the drop folder
    ASSERT_TRUE(sfs::is_directory(Drop()));
    Put("a.XML",
        "<XMLDispatchHandlerRegistration>"
        "<Handler id='s' progid='S.Handler' xmlformat='xmlstream'/>"
        "<Group><Handler id='d' progid='D.Handler' xmlformat='stream'/></Group>"
        "<Filter id='s:df' progid='DF' sequence=' -3'/>"
        "<Filter id='s:rf' progid='RF'/>"
        "</XMLDispatchHandlerRegistration>");
    Put("other.xml", "<SomethingElse><Handler id='never' progid='N'/></SomethingElse>");
    Put("broken.xml", "<XMLDispatchHandlerRegistration>");
    Put("notes.txt", "<XMLDispatchHandlerRegistration><Handler id='txt' progid='T'/></XMLDispatchHandlerRegistration>");
    sfs::create_directories(Drop() + "dir.xml");

    auto d = NewDispatcher();
    EXPECT_FALSE(sfs::exists(Drop() + "a.XML"));
    EXPECT_TRUE(sfs::exists(Drop() + "other.xml"));
    EXPECT_TRUE(sfs::exists(Drop() + "broken.xml"));
    EXPECT_TRUE(sfs::exists(Drop() + "notes.txt"));
    EXPECT_TRUE(sfs::is_directory(Drop() + "dir.xml"));
    std::string reg = RegistryText();
    EXPECT_NE(std::string::npos, reg.find("id=\"s\" progid=\"S.Handler\" xmlformat=\"stream\"")) << reg;
    EXPECT_NE(std::string::npos, reg.find("id=\"d\" progid=\"D.Handler\" xmlformat=\"dom\"")) << reg;
    EXPECT_NE(std::string::npos, reg.find("<DataFilter id=\"df\" progid=\"DF\" sequence=\"3\"")) << reg;
    EXPECT_NE(std::string::npos, reg.find("<ResultFilter id=\"rf\" progid=\"RF\" sequence=\"0\"")) << reg;
    EXPECT_EQ(std::string::npos, reg.find("never"));
    EXPECT_EQ(std::string::npos, reg.find("txt"));

    // Kept files are looked at again by the next dispatcher.
    Put("other.xml", "<XMLDispatchHandlerRegistration><Handler id='now' progid='N'/></XMLDispatchHandlerRegistration>");
    auto d2 = NewDispatcher();
    EXPECT_FALSE(sfs::exists(Drop() + "other.xml"));
    EXPECT_NE(std::u16string::npos, HandlerList(d2.get()).find(u"id='now'"));
}

TEST_F(RegFiles, ModulesRegisterOnlyFromTheInstallationFolder) {
    { auto first = NewDispatcher(); }
    // A copy of a real component planted in the user's plug-in folder is not run.
    sfs::create_directories(ProductFolder() + "plugins");
    sfs::copy_file(qv::test::ModulePath("qvliZivXml"), ProductFolder() + "plugins/planted.so");
    Put("plugin.xml", "<XMLDispatchHandlerRegistration id='planted.so'/>");
    { auto d = NewDispatcher(); }
    EXPECT_FALSE(sfs::exists(Drop() + "plugin.xml"));
    CLSID clsid;
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"RADIZ.ASIXMLData", &clsid)));

    // The same module from the installation folder is, named by the root or by a
    // dependency, with either separator.
    std::string installed = qv::test::ModulePath("qvliZivXml");
    std::string backslashed;
    for (char c : installed) backslashed += c == '/' ? '\\' : c;
    struct Case { const char* form; std::string text; } cases[] = {
        {"dependency, backslashes", "<XMLDispatchHandlerRegistration><Dependencies><Dependency file='" + backslashed +
                                        "'/></Dependencies></XMLDispatchHandlerRegistration>"},
        {"dependency, native path", "<XMLDispatchHandlerRegistration><Dependencies><Dependency file='" + installed +
                                        "'/></Dependencies></XMLDispatchHandlerRegistration>"},
        {"root, native path", "<XMLDispatchHandlerRegistration id='" + installed + "'/>"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(qv::test::UnregisterModule("qvliZivXml"));
        ASSERT_TRUE(FAILED(CLSIDFromProgID(u"RADIZ.ASIXMLData", &clsid)));
        Put("dep.xml", c.text);
        { auto d = NewDispatcher(); }
        EXPECT_FALSE(sfs::exists(Drop() + "dep.xml")) << c.form;
        EXPECT_EQ(S_OK, CLSIDFromProgID(u"RADIZ.ASIXMLData", &clsid)) << c.form;
    }
}

// The modules are the parent's, registered in the root it shares: two
// children registering them again at once could meet each other's
// ForceRemove (ERROR_KEY_DELETED), which is not what this case is about.
QV_CHILD(construct_dispatcher) {
    auto d = NewDispatcher();
    return d ? 0 : 1;
}

TEST_F(RegFiles, TwoProcessesOnOneDropFolderRegisterEachEntryOnce) {
    { auto first = NewDispatcher(); }
    std::string body = "<XMLDispatchHandlerRegistration>";
    for (int i = 0; i < 20; ++i) body += "<Handler id='h" + std::to_string(i) + "' progid='P'/>";
    Put("many.xml", body + "</XMLDispatchHandlerRegistration>");
    auto a = qv::test::StartChild("construct_dispatcher");
    auto b = qv::test::StartChild("construct_dispatcher");
    EXPECT_EQ(0, a.Wait(60000));
    EXPECT_EQ(0, b.Wait(60000));
    EXPECT_FALSE(sfs::exists(Drop() + "many.xml"));
    std::string reg = RegistryText();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(1u, Count(reg, "id=\"h" + std::to_string(i) + "\"")) << reg;
}

}  // namespace
