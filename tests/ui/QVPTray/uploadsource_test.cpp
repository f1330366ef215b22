// The uploader's device list from a tree of DOMFX objects of the real
// object template: which devices it keeps and what it reads of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "DOMFXObjectImpl.h"
#include "UploadSource.h"
#include "agent_install.h"
#include "comtest.h"
#include "domfx_fixture.h"
#include "portmap_fixture.h"

namespace {

using namespace tray;

// An object of a type, with the id and text attributes given.
class Node final : public domfx::DOMFXObjectImpl<Node, IFixtureElement> {
public:
    // The tests nest nodes at several levels and set ids after construction, so the template has
    // to permit both.
    static constexpr bool kAllowChildren = true, kAllowIdChange = true;
    static const qv::ErrorSource& Errors() {
        static const qv::ErrorSource e{u"Node", &IID_IFixtureElement, 1, {}};
        return e;
    }
    Node(const char16_t* type, std::map<std::u16string, std::u16string> attributes)
        : DOMFXObjectImpl(type), attributes_(std::move(attributes)) {}
    HRESULT ParseXML(VARIANT, BSTR, VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT ToXML(ULONG, BSTR* out) override { return qv::ReturnText(u"", out); }
    // An attribute not given leaves the value empty and returns S_FALSE, which still passes
    // SUCCEEDED. That differs from an attribute given as empty text, which returns S_OK; the
    // device d8 below depends on it. The caller frees the string.
    HRESULT GetAttribute(BSTR name, ULONG, VARIANT* value) override {
        VariantInit(value);
        auto it = attributes_.find(std::u16string(qv::View(name)));
        if (it == attributes_.end()) return S_FALSE;
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(it->second.c_str());
        return S_OK;
    }

private:
    // Private because reference counting ends a node's life, not a delete from outside.
    ~Node() override = default;
    std::map<std::u16string, std::u16string> attributes_;
};

// Makes a node, gives it its id and hangs it under the parent. The id goes through put_Id as well
// as into the attributes, since an object's own id is separate from what GetAttribute answers
// here.
qv::ComPtr<IDOMFXObject> Add(IDOMFXObject* parent, const char16_t* type, std::map<std::u16string, std::u16string> a) {
    // Copied before the map is moved into the node.
    const std::u16string id = a.count(u"id") ? a[u"id"] : u"";
    qv::ComPtr<IDOMFXObject> o = Node::Make<IDOMFXObject>(type, std::move(a));
    if (!id.empty()) {
        EXPECT_EQ(S_OK, o->put_Id(qv::Bstr(id)));
    }
    VARIANT item, none;
    VariantInit(&none);
    VariantInit(&item);
    item.vt = VT_UNKNOWN;
    // The variant borrows the pointer without a reference of its own and is therefore not cleared;
    // o keeps the object alive during the call.
    item.punkVal = o.get();
    EXPECT_EQ(S_OK, parent->Add(item, none, VARIANT_FALSE, nullptr));
    return o;
}

class UploadSourceTest : public qv::test::ComTest {};

// The tree has one device for each reason to keep or drop one. d1, d2 and d8 stay; the others
// differ from them in place, type, model or support.
TEST_F(UploadSourceTest, OnlySupportedDevicesOfSupportedModelsAreKept) {
    qv::ComPtr<IDOMFXObject> root = Node::Make<IDOMFXObject>(u"DataManager", std::map<std::u16string, std::u16string>{});
    // A good model, but not below AllDevices, so it must not be found.
    Add(root.get(), u"Device", {{u"id", u"outside"}, {u"model", u"Tessaly Kestrel 24"}});
    auto all = Add(root.get(), u"Devices", {{u"id", u"AllDevices"}});
    Add(all.get(), u"Device", {{u"id", u"d1"}, {u"model", u"Tessaly Kestrel 24"}, {u"serviceuri", u"http://p1/wss"},
                               {u"serviceid", u"urn:1"}});
    // d2 lies one level deeper than d1, so the search has to go down through nodes that are not
    // devices.
    auto group = Add(all.get(), u"Group", {});
    Add(group.get(), u"Device", {{u"id", u"d2"}, {u"model", u"Tessaly Nightjar 64"}, {u"supported", u"true"}});
    Add(all.get(), u"Device", {{u"id", u"d3"}, {u"model", u"Tessaly Kestrel 24"}, {u"supported", u"false"}});
    // As the data manager writes a value never set.
    Add(all.get(), u"Device", {{u"id", u"d8"}, {u"model", u"Tessaly Osprey 44"}, {u"supported", u""}});
    // Differs from d1's model in case only, so model names are compared exactly. The next two have
    // a text that is no supported model and no model at all.
    Add(all.get(), u"Device", {{u"id", u"d4"}, {u"model", u"tessaly kestrel 24"}});
    Add(all.get(), u"Device", {{u"id", u"d5"}, {u"model", u"end_devices_list"}});
    Add(all.get(), u"Device", {{u"id", u"d6"}});
    // The model would do, but the object's type is not Device.
    Add(all.get(), u"Printer", {{u"id", u"d7"}, {u"model", u"Tessaly Kestrel 24"}});

    UploadDevices devices;
    ASSERT_EQ(S_OK, DevicesOf(root.get(), devices));
    // Only an explicit "false" excludes a device: d1 has no supported attribute, d2 has "true" and
    // d8 an empty text. They come in the order of the tree.
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ("d1", devices[0].id);
    EXPECT_EQ("http://p1/wss", devices[0].serviceUri);
    EXPECT_EQ("urn:1", devices[0].serviceId);
    EXPECT_EQ("Tessaly Kestrel 24", devices[0].model);
    EXPECT_EQ("d2", devices[1].id);
    // An attribute the device lacks is read as empty text and does not drop the device.
    EXPECT_EQ("", devices[1].serviceId);
    EXPECT_EQ("d8", devices[2].id);
    root->RemoveAll();

    // A document without the device list.
    EXPECT_TRUE(FAILED(DevicesOf(root.get(), devices)));
    // The vector still held three devices from the call before, so a failing call has to empty it.
    EXPECT_TRUE(devices.empty());
}

}  // namespace

namespace {

// A device of the port map whose service the fixture transport answers.
class FacadeDocumentTest : public portmaptest::PortMapTest {
protected:
    // The installation is built in the test's root, so the base class comes first. P1 offers its
    // one service over transport B, and the fixture's prepared answers stand in for the device.
    void SetUp() override {
        PortMapTest::SetUp();
        install_ = std::make_unique<qv::test::AgentInstall>(root());
        install_->Transports("A", {{"A", "QvTransportFixtureA.so"}, {"B", "QvTransportFixtureB.so"}});
        qv::test::AgentInstall::AddDevice(u"P1", {{u"urn:WSS:1", u"http://127.0.0.1:1/wss", u"B"}});
        install_->Answer("StartSession", "s1");
    }
    void TearDown() override {
        // Released before the base class takes down the root it was built in.
        install_.reset();
        PortMapTest::TearDown();
    }
    std::unique_ptr<qv::test::AgentInstall> install_;
};

// Follows one request through the real facades: the source finds the service by its id in the port
// map, the transport answers with the prepared text, and the recorded calls show what was asked.
TEST_F(FacadeDocumentTest, TheDocumentComesThroughTheFacadesInUnicode) {
    // Omega and a Japanese character would be lost in a one-byte code page, and the entity must
    // come back still escaped.
    install_->Answer("GetData", "<xdm:Device><dd:Description>\xce\xa9 \xe6\x97\xa5 &amp;</dd:Description></xdm:Device>");
    DataManagerSource source;
    std::string xml;
    ASSERT_EQ(S_OK, source.Document({"P1", "http://127.0.0.1:1/wss", "urn:WSS:1", "", "Tessaly Kestrel 24"}, xml));
    EXPECT_NE(std::string::npos, xml.find("<dd:Description>\xce\xa9 \xe6\x97\xa5 &amp;</dd:Description>")) << xml;
    // The path and both prefixes reached the device.
    std::string calls;
    // All parts of all calls are joined into one text, so the checks don't depend on which call or
    // argument carried them.
    for (const auto& c : install_->Calls())
        for (const auto& part : c) calls += part + "|";
    EXPECT_NE(std::string::npos, calls.find("/xdm:Device//*")) << calls;
    // On the printers' schema host, where the device data is.
    EXPECT_NE(std::string::npos, calls.find("http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/")) << calls;
    EXPECT_NE(std::string::npos, calls.find("http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/")) << calls;

    // The tray process announced itself to the host controller first.
    EXPECT_EQ(std::to_string(getpid()) + "\n", qv::test::ReadFile(root() + "/initializer-calls.txt").substr(0, std::to_string(getpid()).size() + 1));

    // A service the port map does not know.
    EXPECT_EQ(E_UNEXPECTED, source.Document({"P9", "http://127.0.0.1:2/wss", "urn:WSS:9", "", "m"}, xml));
}

}  // namespace
