// What the two data roots share ("ZEZOD.DataManager" and
// "ZEZOD.DataManagerSingleton"): the two-pass ParseXML over the
// installation's configuration archive and the user's archive, the
// "contentpath" attribute and the members every page reads.
//
// Derived gives kName (the class name of its log lines) and the hooks
//   bool CheckFreshness() const;              the user's copy is compared with the installation's
//   void ClearModified(); void SetModified();
//   HRESULT BuildTree(IXMLDOMNode*, const VARIANT& Param, IDOMFXModuleLoader* archive);
//   void TakeIdMap(const VARIANT& Param);
#pragma once
#include <string>
#include <unordered_map>
#include "OLEDBSimpleProviderImpl.h"
#include "ScriptHost.h"
#include "UserArchive.h"
#include "common/XMLDomHelpers.h"

namespace ddm {

template <class Derived, class Main, class... Extra>
class DataManagerImpl : public dso::IOLEDBSimpleProviderImpl<Derived, Main, Extra...> {
    using Base = dso::IOLEDBSimpleProviderImpl<Derived, Main, Extra...>;

public:
    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        QV_LOG(0x2010, "%s::ParseXML Enter", Derived::kName);
        HRESULT hr = this->Run([&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
        QV_LOG(0x2010, "%s::ParseXML Exit | hr=0x%X", Derived::kName, static_cast<unsigned>(hr));
        return hr;
    }
    // "contentpath" carries no token (that stays with the object), so what
    // a page reads here opens nothing by itself.
    HRESULT GetAttribute(BSTR Attribute, ULONG Options, VARIANT* Value) override {
        HRESULT hr = Base::GetAttribute(Attribute, Options, Value);
        if (SUCCEEDED(hr) && Value && Value->vt == VT_BSTR && qv::View(Attribute) == u"contentpath") {
            std::u16string text(qv::View(Value->bstrVal));
            const std::u16string root = basePath_.substr(0, basePath_.empty() ? 0 : basePath_.size() - 1);
            bool replaced = false;
            for (size_t at = text.find(u"&RootDir;"); at != std::u16string::npos; at = text.find(u"&RootDir;", at + root.size()))
                text.replace(at, 9, root), replaced = true;
            if (replaced) {
                VariantClear(Value);
                Value->vt = VT_BSTR;
                Value->bstrVal = qv::MakeBstr(text).detach();
            }
        }
        return hr;
    }

    HRESULT get_Environment(IDispatch** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return environment_ ? environment_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out)) : S_OK;
    }
    HRESULT get_BasePath(BSTR* out) { return qv::ReturnText(basePath_, out); }
    HRESULT get_Language(BSTR*) { return E_NOTIMPL; }

protected:
    DataManagerImpl() : Base(u"DataManager"), basePath_(InstallationFolder()) {
        QV_LOG(0x2014, "%s::FinalConstruct() | basedir=%S", Derived::kName, basePath_.c_str());
    }
    ~DataManagerImpl() override { QV_LOG(0x2014, "CDataManager::FinalRelease()"); }

    UserArchive PrepareArchive() { return PrepareUserArchive(basePath_, userArchiveChecked_); }
    HRESULT SetUserArchive(IDOMFXModuleLoader* loader) { return ddm::SetUserArchive(loader, PrepareArchive(), "CDataManager"); }
    // A new loader at the content root, with the content's token.
    qv::ComPtr<IDOMFXModuleLoader> ContentLoader() {
        qv::ComPtr<IDOMFXModuleLoader> l;
        if (FAILED(domfx::CreateModuleLoader(l)) || !l) return nullptr;
        if (FAILED(l->put_RootPath(qv::Bstr(Field(u"contentpath"))))) return nullptr;
        if (!contentToken_.empty() && FAILED(l->put_AccessToken(qv::Bstr(contentToken_), VARIANT_FALSE))) return nullptr;
        return l;
    }
    std::u16string Field(const std::u16string& name) const {
        auto it = this->fields_.find(name);
        return it == this->fields_.end() ? std::u16string() : it->second.text;
    }
    void SetPlainField(const std::u16string& name, std::u16string text) { this->fields_[name] = typename Base::Field{nullptr, std::move(text)}; }
    bool HasField(const std::u16string& name) const { return this->fields_.count(name) != 0; }
    bool HasChildren() { return !this->list_.items().empty(); }

    std::u16string basePath_;
    std::u16string contentToken_;
    qv::ComPtr<IDOMFXObjectMap> environment_;
    bool userArchiveChecked_ = false;

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    HRESULT Parse(const VARIANT& XML, BSTR NamespaceContext, const VARIANT& XMLModuleLoader, const VARIANT& Param) {
        if (HasChildren()) return S_OK;
        self().ClearModified();
        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> element;
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (!doc) {
                QV_LOG(1, "%s::ParseXML - error: unable to create xml dom object!!!", Derived::kName);
                return E_FAIL;
            }
            if (!qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal))) {
                QV_LOG(1, "%s::ParseXML - error: dom load xml failed!!!", Derived::kName);
                return E_FAIL;
            }
            LoadModuleMap();
            if (HasField(u"contentpath") && HasField(u"configuration")) DeclaredModuleMap(doc.get());
            if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, element.put_void());
        } else if (IUnknown* p = domfx::ObjectIn(XML)) {
            p->QueryInterface(IID_IXMLDOMNode, element.put_void());
        }
        if (!element) {
            QV_LOG(1, "%s::ParseXML - error: xml element is null!!!", Derived::kName);
            return E_FAIL;
        }
        std::unordered_map<std::u16string, std::u16string> attributes;
        dso::ReadXMLAttributes(element.get(), attributes);
        this->namespace_ = NamespaceContext ? qv::MakeBstr(qv::View(NamespaceContext)) : qv::Bstr();
        if (IUnknown* l = domfx::ObjectIn(XMLModuleLoader)) {
            qv::ComPtr<IDOMFXModuleLoader> given;
            l->QueryInterface(IID_IDOMFXModuleLoader, given.put_void());
            this->loader_ = given;
        }
        if (!this->loader_) qv::Check(this->EnsureModuleLoader(), "the module loader could not be made");
        const std::u16string name = qv::dom::NodeName(element.get());
        if (name != u"DataManager") {
            QV_LOG(1, "%s::ParseXML - error: element name is not 'DataManager'!!! | elementname=%S", Derived::kName, name.c_str());
            return E_FAIL;
        }
        this->document_ = this->Self();
        if (qv::dom::HasChildNodes(element.get())) return Configure(element.get(), attributes, Param);
        return Bootstrap(attributes, Param);
    }

    void LoadModuleMap() {
        qv::Bstr map;
        if (this->loader_ && SUCCEEDED(this->loader_->GetItem(qv::Bstr(u"DMModules.xml"), 1, map.put())) && !map.view().empty()) {
            qv::Variant none;
            this->loader_->ParseXML(qv::Variant(map.view()).v, none.v);
        }
    }
    // A "DOMFXModules" instruction, or the root's "modulemap", names the
    // configuration's own module map in the content root.
    void DeclaredModuleMap(IXMLDOMDocument2* doc) {
        qv::ComPtr<IDOMFXModuleLoader> content = ContentLoader();
        if (!content) return;
        qv::ComPtr<IXMLDOMNode> node;
        doc->QueryInterface(IID_IXMLDOMNode, node.put_void());
        auto root = qv::dom::DocumentElement(doc);
        qv::ComPtr<IXMLDOMNode> rootNode;
        if (root) root->QueryInterface(IID_IXMLDOMNode, rootNode.put_void());
        std::u16string named = this->ParseChildNodes(node.get(), content.get(), true);
        if (!named.empty()) {
            if (rootNode) qv::dom::SetAttribute(rootNode.get(), u"modulemap", named);
            self().SetModified();
            QV_LOG(0x2000, "%s::ParseXML - loaded module map: %S", Derived::kName, named.c_str());
            return;
        }
        const std::u16string attribute = rootNode ? qv::dom::GetAttribute(rootNode.get(), u"modulemap") : std::u16string();
        if (attribute.empty()) return;
        qv::Bstr map;
        if (FAILED(content->GetItem(qv::Bstr(attribute), 1, map.put())) || map.view().empty()) return;
        if (FAILED(this->EnsureModuleLoader())) return;
        qv::Variant none;
        this->loader_->ParseXML(qv::Variant(map.view()).v, none.v);
        QV_LOG(0x2000, "%s::ParseXML - loaded module map: %S", Derived::kName, attribute.c_str());
    }

    HRESULT Configure(IXMLDOMNode* element, const std::unordered_map<std::u16string, std::u16string>& attributes, const VARIANT& Param) {
        const std::u16string user = CurrentUserName();
        qv::ComPtr<IDOMFXModuleLoader> archive;
        HRESULT hr = this->loader_->Clone(archive.put());
        if (FAILED(hr) || !archive) return FAILED(hr) ? hr : E_FAIL;
        qv::ComPtr<IScriptHost> host;
        this->loader_->get_ScriptHost(host.put());
        this->type_ = qv::Bstr(qv::dom::NodeName(element));
        auto id = attributes.find(u"id");
        this->id_ = id == attributes.end() ? qv::Bstr() : qv::MakeBstr(id->second);
        qv::dom::SetAttribute(element, u"user", user);
        qv::dom::RemoveAttribute(element, u"contentpath");
        if (host) Publish(host.get());
        hr = SetUserArchive(archive.get());
        if (FAILED(hr)) return hr;
        // The configuration is the installation's: its values may name targets.
        const domfx::OwnDocumentRead own(archive.get());
        return self().BuildTree(element, Param, archive.get());
    }
    void Publish(IScriptHost* host) {
        if (!this->id_.view().empty()) AddNamedItem(host, this->id_.str(), static_cast<Main*>(&self()));
        environment_ = nullptr;
        if (FAILED(CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, environment_.put_void())) || !environment_) {
            environment_ = nullptr;
            QV_LOG(1, "%s::ParseXML - error: unable to create Environment object!!!", Derived::kName);
            return;
        }
        environment_->put_Duplicates(VARIANT_FALSE);
        AddNamedItem(host, u"Environment", environment_.get());
    }
    static void AddNamedItem(IScriptHost* host, const std::u16string& name, IDispatch* object) {
        qv::Bstr result;
        host->AddNamedItem(qv::Bstr(name), qv::Variant::Dispatch(object).v, VARIANT_FALSE, VARIANT_TRUE, result.put());
    }

    HRESULT Bootstrap(const std::unordered_map<std::u16string, std::u16string>& attributes, const VARIANT& Param) {
        HRESULT hr = E_FAIL;
        qv::ComPtr<IDOMFXModuleLoader> user;
        domfx::CreateModuleLoader(user);
        const std::u16string userName = CurrentUserName();
        const std::u16string token = ArchiveAuthorizationToken();
        this->loader_->put_AccessToken(qv::Bstr(token), VARIANT_FALSE);
        const std::u16string installUrl = InstallationUrl(basePath_);
        auto given = attributes.find(u"contentpath");
        if (given != attributes.end() && !given->second.empty()) {
            auto [url, own] = SplitToken(given->second);
            SetPlainField(u"contentpath", url);
            contentToken_ = own;
        } else {
            SetPlainField(u"contentpath", installUrl);
            contentToken_ = token;
        }
        qv::Bstr text;
        if (userName.empty() || FAILED(hr = this->loader_->put_RootPath(qv::Bstr(installUrl))) || !user) {
            if (userName.empty()) hr = E_FAIL;
            QV_LOG(1, "%s::ParseXML - error: invalid user or archive path | user=%S | archive=%S", Derived::kName, userName.c_str(),
                    installUrl.c_str());
        } else {
            auto named = attributes.find(u"configuration");
            const std::u16string configuration = named == attributes.end() ? std::u16string() : named->second;
            hr = OpenUserArchive(user.get());
            if (SUCCEEDED(hr)) {
                hr = configuration.empty() ? DefaultConfiguration(text) : NamedConfiguration(user.get(), configuration, text);
                if (SUCCEEDED(hr)) EnsureInstance(user.get());
            }
        }
        if (SUCCEEDED(hr) && !text.view().empty()) {
            qv::Bstr instance;
            if (SUCCEEDED(user->GetItem(qv::Bstr(kInstanceItem), 9, instance.put()))) SetPlainField(u"instance", instance.str());
            const std::u16string configuration = HasField(u"configuration") ? Field(u"configuration") : u"NULL";
            QV_LOG(0x2000, "%s::ParseXML - instance=%S | contentpath=%S | configuration=%S", Derived::kName, Field(u"instance").c_str(),
                    Field(u"contentpath").c_str(), configuration.c_str());
            self().TakeIdMap(Param);
            qv::Variant none;
            return static_cast<IDOMFXObject*>(this)->ParseXML(qv::Variant(text.view()).v, nullptr, none.v, const_cast<VARIANT&>(Param));
        }
        QV_LOG(1, "%s::ParseXML - error: unable to load configuration file!!!", Derived::kName);
        return SUCCEEDED(hr) ? E_FAIL : hr;
    }
    // A user archive that exists but cannot be listed (damaged, another
    // token, a passing failure) is kept as it is and the start-up fails: a
    // later start may read it again. A missing one is made by the first write.
    HRESULT OpenUserArchive(IDOMFXModuleLoader* user) {
        const UserArchive a = PrepareArchive();
        HRESULT hr = ddm::SetUserArchive(user, a, "CDataManager");
        if (!FileExists(a.path)) return a.token.empty() ? E_ACCESSDENIED : S_OK;
        qv::Bstr list;
        if (SUCCEEDED(hr)) hr = user->GetItemList(qv::Bstr(u"."), list.put());
        if (SUCCEEDED(hr)) return S_OK;
        QV_LOG(1, "%s::ParseXML - error: invalid user config file - kept unchanged: %S | hr=0x%X", Derived::kName, a.path.c_str(),
                static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT DefaultConfiguration(qv::Bstr& text) {
        QV_LOG(0x2000, "%s::ParseXML - loading default configuration file: DMConfigBase.xml | archive=%S", Derived::kName, kSecuredScheme);
        return this->loader_->GetItem(qv::Bstr(u"DMConfigBase.xml?JITL=true"), kInstallationItemOptions, text.put());
    }
    HRESULT NamedConfiguration(IDOMFXModuleLoader* user, const std::u16string& name, qv::Bstr& text) {
        const std::u16string contentPath = Field(u"contentpath");
        std::u16string stamp;
        if (self().CheckFreshness()) stamp = ConfigurationTimestamp(contentPath + u"\\" + name);
        HRESULT hr = user->GetItem(qv::Bstr(name), 9, text.put());
        if (SUCCEEDED(hr) && self().CheckFreshness() && !CopyIsCurrent(text.view(), stamp)) hr = E_FAIL, text = qv::Bstr();
        if (SUCCEEDED(hr)) {
            QV_LOG(0x2000, "%s::ParseXML - loading existing configuration file: %S | archive=%S", Derived::kName, name.c_str(),
                    kSecuredScheme);
        } else {
            text = qv::Bstr();
            qv::ComPtr<IDOMFXModuleLoader> content = ContentLoader();
            hr = content ? content->GetItem(qv::Bstr(name + u"?JITL=true"), 1, text.put()) : E_FAIL;
            if (SUCCEEDED(hr) && !text.view().empty()) hr |= user->SetItem(qv::Bstr(name), text.get(), WriteOptions());
            else if (SUCCEEDED(hr)) hr = E_FAIL;
            if (SUCCEEDED(hr))
                QV_LOG(0x2000, "%s::ParseXML - loaded initial configuration file: %S | archive=%S", Derived::kName, name.c_str(),
                        contentPath.c_str());
            else
                QV_LOG(1, "%s::ParseXML - error: unable to load configuration file: %S | archive=%S", Derived::kName, name.c_str(),
                        contentPath.c_str());
        }
        if (SUCCEEDED(hr)) {
            SetPlainField(u"configuration", name);
            if (self().CheckFreshness()) SetPlainField(u"timestamp", stamp);
        }
        return hr;
    }
    void EnsureInstance(IDOMFXModuleLoader* user) {
        qv::Bstr path;
        if (user->GetItemFilePath(qv::Bstr(kInstanceItem), path.put()) == S_OK) return;
        const std::u16string guid = NewInstanceGuid();
        user->SetItem(qv::Bstr(kInstanceItem), qv::Bstr(guid), WriteOptions());
        QV_LOG(0x2000, "%s::ParseXML - setting user instance: %S", Derived::kName, guid.c_str());
    }
};

}  // namespace ddm
