// What the data-source tests share: a tree of fixture data sources whose
// first element is the one under test, read as the binding reads it.
#pragma once
#include <string>

#include "SimpleProvider.h"
#include "domfx_test.h"

namespace domfx::test {

class SourceTreeTest : public TreeTest {
protected:
    // Maps the modules (a <Modules> map) for the loader.
    void MapModules(const char16_t* modules) {
        VARIANT m = Text(modules);
        ASSERT_EQ(S_OK, loader_->ParseXML(m, Empty()));
        VariantClear(&m);
    }
    // Loads the tree (one of the installation's own documents unless own is
    // false) and takes its first element as the data source.
    void Tree(const std::string& xml, bool own = true) {
        Write("t.xml", xml);
        ASSERT_EQ(S_OK, Load(u"t.xml", own));
        printer_ = Child(doc_.get(), 0);
        ASSERT_TRUE(printer_);
        rowset_ = printer_.As<OLEDBSimpleProvider>();
        ASSERT_TRUE(rowset_);
    }

    qv::ComPtr<IDOMFXObject> printer_;
    qv::ComPtr<OLEDBSimpleProvider> rowset_;
};

}  // namespace domfx::test
