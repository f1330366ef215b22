/*
 * Turns a ticket, the parameter container passed as params, into a SOAP exchange with a printer
 * and writes outcome and values back into that ticket. SetAddress has to succeed first, since it
 * binds the wrappers that Send and SendForTree call. A typical request runs inside Frame, fills a
 * typed request in a soap context, sends it, reads the answer and sets ticket keys, throwing
 * Failed with a message when a step goes wrong. Raw lists stay in the ticket as OriginalList and
 * OriginalCategoryList, where later requests find them. Long jobs run in a worker with a container
 * of its own, which GetThreadStatus reads.
 */
#include "TicketLink.h"

#include <ctime>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "AnswerDom.h"
#include "ColourTicketAnswers.h"
#include "ColourTicketNamespaces.h"
#include "PUService.h"
#include "TicketRequest.h"
#include "TicketTexts.h"
#include "ZivSvc.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CallByName.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "xml/msxml.h"
#include "qvccH.h"
#include "stdsoap2.h"

namespace ticketcomm {

namespace {

// The category id that the filters, the reordering of the medium list and the PenToRib value test
// for, by exact spelling.
const char kCustom[] = "CUSTOM";
// Built by joining adjacent literals, so QV_COLOUR_SCHEMA_HOST has to be a string literal itself.
// The root element of a medium list is checked against the result.
const char kPaperManagementNs[] = "http://" QV_COLOUR_SCHEMA_HOST "/PaperManagement";
// The most of an answer the ticket takes, as the schema's readers bound it.
constexpr size_t kMaxAnswer = 8u << 20;
// Media of this category are left out by "core-only" just like custom ones, and count as erasable
// when the printer does not say.
const char kExtended[] = "QV_EXTENDED_MEDIA";

const char* Bool(bool b) {
    return b ? "true" : "false";
}

// The scheme and authority of a URI, without any path.
std::u16string Origin(const std::u16string& uri) {
    const size_t scheme = uri.find(u"://");
    if (scheme == std::u16string::npos) return uri;
    return uri.substr(0, uri.find(u'/', scheme + 3));
}

// Asks for IDispatch because the wrappers are called by method name later. Both steps also test
// the pointer, so a success code without an object still throws and the caller gets no null
// wrapper. The two texts tell the caller's log which step failed.
qv::ComPtr<IDispatch> Instance(IPUService* service, const char16_t* type, const char* createFailed,
                               const char* queryFailed) {
    qv::ComPtr<IUnknown> made;
    if (FAILED(service->CreateServiceInstance(qv::Bstr(type), made.put())) || !made) throw Failed{createFailed};
    qv::ComPtr<IDispatch> wrapper;
    if (FAILED(made->QueryInterface(IID_IDispatch, wrapper.put_void())) || !wrapper) throw Failed{queryFailed};
    return wrapper;
}

}  // namespace

TicketLink::Contexts::~Contexts() {
    // Only parked contexts are freed here, so a taken one must be given back first. Give has
    // already emptied them, which is why soap_free alone is enough.
    for (struct soap* s : spare_) soap_free(s);
}

// Hands out the context parked last and makes a new one only when none is spare. The caller holds
// it until it passes it to Give.
struct soap* TicketLink::Contexts::Take() {
    if (!spare_.empty()) {
        struct soap* s = spare_.back();
        spare_.pop_back();
        return s;
    }
    // With this mode gSOAP keeps char strings as UTF-8, which is what the conversions between the
    // ticket's UTF-16 and the typed messages rely on.
    struct soap* s = soap_new1(SOAP_C_UTFSTRING);
    if (!s) throw std::bad_alloc();
    // Done once for each new context; a reused one comes back from Give without being prepared
    // again.
    PrepareColourTicketContext(s);
    return s;
}

void TicketLink::Contexts::Give(struct soap* soap) {
    // gSOAP wants this order: soap_destroy deletes the C++ objects, then soap_end releases the
    // remaining data. Afterwards all pointers into answers read with this context dangle, so
    // values must be copied out before it is given back.
    soap_destroy(soap);
    soap_end(soap);
    try {
        // Parking only saves work. If the vector cannot grow, the context is freed instead, so
        // nothing leaks and the exception does not leave this method.
        spare_.push_back(soap);
    } catch (...) {
        soap_free(soap);
    }
}

// Finds the service for the ticket's host, then makes the management, calibration and remote
// wrappers from it. Calling it again rebinds the object to another host, and a call that fails
// leaves the earlier binding in use.
HRESULT TicketLink::SetAddress(IUnknown* params) {
    Timer("Entering", "SetAddress");
    return Frame("CTicketComm::SetAddress", params, [&](Ticket& t) {
        auto host = t.Get(u"host");
        if (!host) {
            QV_LOG(1, "Error! No value for %s", "host");
            t.Outcome("ERROR");
            return E_FAIL;
        }
        QV_LOG(3, "%s=%s", "host", host->c_str());
        qv::ComPtr<IPUListServices> list;
        if (FAILED(qv::CreateByProgId(VIPROGID_PUListServices, list))) throw Failed{"Error in CoCreateInstance"};
        qv::ComPtr<IUnknown> found;
        // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE
        // also counts as no service found.
        if (list->GetServiceByAddress(qv::Bstr(qv::ToUtf16(*host)), found.put()) != S_OK || !found)
            throw Failed{"Error in GetServiceByAddress"};
        qv::ComPtr<IPUService> service;
        if (FAILED(found->QueryInterface(IID_IPUService, service.put_void()))) throw Failed{"Error in ppService->QueryInterface"};
        // Both services are bound before either replaces the old binding.
        Services fresh;
        fresh.management = Instance(service.get(), u"paper.management",
                                    "Error in pIService->CreateServiceInstance for paper.management",
                                    "Error in ppNewService->QueryInterface for ManagementService");
        fresh.calibration = Instance(service.get(), u"paper.calibration",
                                     "Error in pIService->CreateServiceInstance for paper.calibration",
                                     "Error in ppNewService->QueryInterface for CalibrationService");
        // Remote management shares the calibration service's port at a path of its own.
        fresh.remote = Instance(service.get(), u"paper.calibration",
                                "Error in pIService->CreateServiceInstance for paper.calibration",
                                "Error in ppNewService->QueryInterface for CalibrationService");
        // The remote wrapper was requested separately because its ServiceUri is rewritten here;
        // doing this to fresh.calibration would send calibration requests to the wrong path. The
        // type test comes before bstrVal is read, as another variant type would make that member
        // meaningless.
        qv::Variant uri;
        if (FAILED(qv::CallByName(fresh.remote.get(), u"ServiceUri", qv::Args(), DISPATCH_PROPERTYGET, uri.put())) ||
            uri.v.vt != VT_BSTR)
            throw Failed{"Error in ppNewService->QueryInterface for CalibrationService"};
        qv::Args put;
        put.Text(Origin(std::u16string(qv::View(uri.v.bstrVal))) + u"/RemoteManagement");
        if (FAILED(qv::CallByName(fresh.remote.get(), u"ServiceUri", put, DISPATCH_PROPERTYPUT)))
            throw Failed{"Error in ppNewService->QueryInterface for CalibrationService"};
        services_ = std::move(fresh);
        t.Outcome("OK", 5, "SetAddress successfully executed");
        Timer("Leaving", "SetAddress ");
        return S_OK;
    });
}

// Returns a borrowed pointer without adding a reference, good only while services_ keeps that
// wrapper. It is null until SetAddress has succeeded, so callers must test it.
IDispatch* TicketLink::Bound(Service which) const {
    return which == Service::Management    ? services_.management.get()
           : which == Service::Calibration ? services_.calibration.get()
                                           : services_.remote.get();
}

// Reports failure through its HRESULT rather than by throwing Failed. Most callers turn a failing
// code into Failed{kNoData}, while SetDefaultPaperPresetRequest looks at the code first. The
// answer is written only on success.
HRESULT TicketLink::Send(Service which, const char* operationPath, const std::string& request, std::u16string& answer) {
    QV_LOG(5, "%s - Entering", "CTicketComm::sendSoapRequest");
    IDispatch* wrapper = Bound(which);
    // Remains the result when no wrapper is bound, since the call that would replace it is
    // skipped.
    HRESULT hr = E_UNEXPECTED;
    if (!wrapper) {
        QV_LOG(1, "Error! No printer bound: SetAddress has not succeeded");
    } else {
        qv::Args a;
        a.Text(qv::ToUtf16(Action(operationPath))).Text(qv::ToUtf16(request));
        qv::Variant v;
        Timer("Entering", "gSoap");
        hr = qv::CallByName(wrapper, u"SendSoapRequest", a, DISPATCH_METHOD, v.put());
        Timer("Leaving", "gSoap ");
        if (SUCCEEDED(hr)) {
            // A successful call that returns something other than a string carries no answer to
            // parse, so it is turned into a failure.
            if (v.v.vt == VT_BSTR) answer.assign(qv::View(v.v.bstrVal));
            else hr = E_FAIL;
        }
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::sendSoapRequest", static_cast<unsigned>(hr));
    return hr;
}

// The same exchange as Send, but the wrapper returns its parsed tree, so a long list need not be
// parsed again. The caller gets the text as well, which GetMediumListRequest keeps in the ticket.
HRESULT TicketLink::SendForTree(Service which, const char* operationPath, const std::string& request,
                                std::u16string& answer, qv::ComPtr<IXMLNodeTree>& tree) {
    QV_LOG(5, "%s - Entering", "CTicketComm::sendSoapRequest");
    IDispatch* wrapper = Bound(which);
    if (!wrapper) {
        QV_LOG(1, "Error! No printer bound: SetAddress has not succeeded");
        return E_UNEXPECTED;
    }
    qv::Args a;
    a.Text(qv::ToUtf16(Action(operationPath))).Text(qv::ToUtf16(request));
    qv::Variant v;
    Timer("Entering", "gSoap");
    HRESULT hr = qv::CallByName(wrapper, u"SoapRequestToDOM", a, DISPATCH_METHOD, v.put());
    Timer("Leaving", "gSoap ");
    // A borrowed pointer, owned by v. VT_DISPATCH may be read through punkVal because IDispatch
    // derives from IUnknown and both share the variant's storage. The tree takes a reference of
    // its own through QueryInterface and so outlives v.
    IUnknown* got = SUCCEEDED(hr) && (v.v.vt == VT_UNKNOWN || v.v.vt == VT_DISPATCH) ? v.v.punkVal : nullptr;
    // One returned object must offer both interfaces, the DOM node for its text and IXMLNodeTree
    // for ReadTree. If the call itself failed its code is kept; if it succeeded but an interface
    // or the text is missing, the result becomes E_FAIL.
    qv::ComPtr<IXMLDOMNode> node;
    qv::Bstr text;
    // The answer's text as SendSoapRequest gives it.
    if (!got || FAILED(got->QueryInterface(IID_IXMLDOMNode, node.put_void())) ||
        FAILED(got->QueryInterface(IID_IXMLNodeTree, tree.put_void())) || FAILED(node->get_xml(text.put())))
        hr = FAILED(hr) ? hr : E_FAIL;
    else
        answer.assign(text.view());
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::sendSoapRequest", static_cast<unsigned>(hr));
    return hr;
}

namespace {

// Calls read with the medium list where the wrapper's tree holds it; what
// read throws is thrown on, an answer without an element is a bad answer.
template <class Read> void ReadList(IXMLNodeTree* tree, Read read) {
    // The callback is a lambda without captures, as it has to convert to a plain function pointer,
    // so read and the slot for its exception travel through the context pointer. The struct is on
    // this stack frame, so it is valid only until ReadList returns.
    struct Call {
        Read* read;
        std::exception_ptr error;
    } call{&read, nullptr};
    const HRESULT hr = tree->ReadTree(
        [](_xmlNode* n, void* context) -> HRESULT {
            auto* c = static_cast<Call*>(context);
            try {
                // The list is a view made for the duration of the callback; read has to copy out
                // what it wants to keep.
                const MediumListTree list(n);
                (*c->read)(list);
                return S_OK;
            } catch (const std::runtime_error&) {
                // A std::runtime_error from the view or from read becomes the bad-answer failure,
                // while others, such as std::bad_alloc, keep their type. Either way the exception
                // is stored, so that it does not unwind through ReadTree, a COM call.
                c->error = std::make_exception_ptr(Failed{kBadAnswer});
            } catch (...) {
                c->error = std::current_exception();
            }
            return E_FAIL;
        },
        &call);
    // The stored exception goes first because it says more than the E_FAIL the callback returned
    // for it. A failing hr without one means that ReadTree itself failed.
    if (call.error) std::rethrow_exception(call.error);
    if (FAILED(hr)) throw Failed{kBadAnswer};
}

// The answer pointer refers to memory of the Context given to Categories, so it must not be used
// after that Context is gone. The text is a copy of its own.
struct CategoryList {
    HRESULT hr = E_FAIL;
    std::u16string text;
    _PaperManagement__GET_MEDIUM_CATEGORY_LIST_RESPONSE* answer = nullptr;
};

}  // namespace

// The category list, read into c; the caller's frame reports failures.
static CategoryList Categories(TicketLink& link, Context& c, Ticket& t) {
    _PaperManagement__GET_MEDIUM_CATEGORY_LIST_REQUEST request;
    // soap_default resets the members, so it has to come before they are assigned; a language set
    // earlier would be lost.
    request.soap_default(c);
    request.language = c.Own(Language(c, t));
    CategoryList out;
    out.hr = link.Send(TicketLink::Service::Management, "/PaperManagement/getMediumCategoryList",
                       c.Write(request, "PaperManagement:GET-MEDIUM-CATEGORY-LIST-REQUEST"), out.text);
    // Because a failing code is thrown here, the hr that callers find in the returned list is a
    // success code, which they can return as their own result.
    if (FAILED(out.hr)) throw Failed{kNoData};
    out.answer = &c.Read<_PaperManagement__GET_MEDIUM_CATEGORY_LIST_RESPONSE>(out.text, "GET-MEDIUM-CATEGORY-LIST-RESPONSE");
    // Stored only after Read has accepted the text, so an answer that does not parse is not kept
    // for later requests.
    t.Set(u"OriginalCategoryList", std::u16string_view(out.text));
    return out;
}

HRESULT TicketLink::GetMediumCategoryListRequest(IUnknown* params, Text& text) {
    Timer("Entering", "GetMediumCategoryListRequest");
    return Frame("CTicketComm::GetMediumCategoryListRequest", params, [&](Ticket& t) {
        Context c(*this);
        CategoryList list = Categories(*this, c, t);
        // The mere presence of "namespaces" decides, whatever its value. GetMediumListRequest puts
        // that key into its ticket, so a category request on the same ticket gets the printer's
        // text as it came.
        text = Logged(t, u"namespaces") ? list.text : WithoutDefaultNamespace(list.text);
        QV_LOG(5, "%s successfully executed", "GetMediumCategoryListRequest");
        Timer("Leaving", "GetMediumCategoryListRequest ");
        return list.hr;
    });
}

namespace {

bool True(const std::optional<bool>& b) {
    return b && *b;
}

// Whether the filter keeps the medium; profiling falls back to scanning for
// a printer that does not tell.
bool Keeps(const std::string& filter, const MediumFacts& m, bool profilingByScanning) {
    // Filter names are matched exactly, including case. For this one and the next two, a fact the
    // printer left out counts as false and the medium is dropped.
    if (filter == "ClonationSupported") return True(m.clonation);
    if (filter == "ScanningSupported") return True(m.scanning);
    if (filter == "ProfilingSupported") return True(profilingByScanning ? m.scanning : m.profiling);
    // The printer's own flag wins over the category. A custom medium marked not erasable is
    // dropped, while one without the flag is kept because of its category.
    if (filter == "erasable") return m.erasable ? *m.erasable : m.category == kCustom || m.category == kExtended;
    if (filter == "custom") return m.category == kCustom;
    if (filter == "core-only") return m.category != kCustom && m.category != kExtended;
    // An unknown filter name keeps nothing, so the request ends as "NO-MEDIA" rather than with an
    // unfiltered list.
    return false;
}

}  // namespace

// Works in two passes over one tree: the first copies the facts of each medium, the second writes
// the text. In between, order, category names and selection are worked out in arrays parallel to
// media, so index i must mean the same medium in media, edits.category and stays.
HRESULT TicketLink::GetMediumListRequest(IUnknown* params, Text& text) {
    return Frame("CTicketComm::GetMediumListRequest", params, [&](Ticket& t) {
        Context c(*this);
        std::string language;
        _PaperManagement__GET_MEDIUM_LIST_REQUEST request;
        request.soap_default(c);
        request.language = c.Own(Language(c, t, &language));
        std::u16string original;
        qv::ComPtr<IXMLNodeTree> tree;
        if (FAILED(SendForTree(Service::Management, "/PaperManagement/getMediumList",
                               c.Write(request, "PaperManagement:GET-MEDIUM-LIST-REQUEST"), original, tree)))
            throw Failed{kNoData};
        // Read off the wrapper's tree: a typed read of a long list, or
        // writing it out and parsing it again, costs more than its exchange.
        EngineOperations__Outcome outcome{};
        std::vector<MediumFacts> media;
        ReadList(tree.get(), [&](const MediumListTree& list) {
            // The tree arrives already parsed, so the checks on size, root element and outcome are
            // made here by hand. The limit counts UTF-16 units: 8388608 of them still pass, one
            // more is a bad answer.
            const auto outcomeText = list.RootAttribute("outcome");
            if (original.size() > kMaxAnswer || !list.RootIs("GET-MEDIUM-LIST-RESPONSE", kPaperManagementNs) ||
                !outcomeText || soap_s2EngineOperations__Outcome(c, outcomeText->c_str(), &outcome) != SOAP_OK)
                throw Failed{kBadAnswer};
            media.reserve(list.media());
            for (size_t i = 0; i < list.media(); ++i) media.push_back(list.FactsOf(i));
        });

        // The key stays in the ticket after this request and so also affects a later
        // GetMediumCategoryListRequest on it.
        t.Put(u"namespaces", u"keep");
        CategoryList categories;
        try {
            categories = Categories(*this, c, t);
        } catch (const std::bad_alloc&) {
            // Running out of memory keeps its own type; other failures are folded into one
            // message. The list is not returned without its categories, so their failure fails the
            // whole request.
            throw;
        } catch (...) {
            throw Failed{"Error retrieving categories"};
        }
        // Category names are looked up by id, and the first match wins. A medium whose category
        // the printer does not list keeps the empty entry from resize.
        MediumListTree::Edits edits;
        edits.category.resize(media.size());
        for (size_t i = 0; i < media.size(); ++i)
            for (const auto* cat : categories.answer->Category)
                if (cat && cat->Id == media[i].category) {
                    edits.category[i] = cat->__item;
                    break;
                }

        // With many custom media the first of them leads the list.
        size_t customs = 0, firstCustom = 0;
        for (size_t i = 0; i < media.size(); ++i)
            if (media[i].category == kCustom) {
                if (!firstCustom && i > 0) firstCustom = i;
                ++customs;
            }
        // More than 15 means from 16 on. If the custom media sit at 40 to 55, entries 0 and 40
        // trade places: the medium that led the list moves to 40 and the others stay put.
        if (customs > 15 && firstCustom) {
            std::swap(media[0], media[firstCustom]);
            // Swapped together with media to keep the indexes parallel. The tree keeps the
            // printer's order, so Write learns of the exchange through swapFirstWith. The
            // selection below has to come after this step, since it is indexed by the new order.
            std::swap(edits.category[0], edits.category[firstCustom]);
            edits.swapFirstWith = firstCustom;
        }

        // Which media stay: an absent "Visible" is not visible, no filter keeps every medium.
        std::vector<bool> stays(media.size(), true);
        bool anyLeft = true;
        if (Logged(t, u"Visibility") == std::optional<std::string>("evaluate")) {
            anyLeft = false;
            // The operator |= does not short-circuit, so stays is filled for each medium even
            // after a visible one has been found.
            for (size_t i = 0; i < media.size(); ++i) anyLeft |= (stays[i] = media[i].visible);
        }
        const auto filter = Logged(t, u"filter");
        if (anyLeft && filter) {
            // Whether the printer reports profiling at all is judged by the first medium alone. If
            // that one has no value, the scanning flag decides for the entire list. The test for
            // an empty list protects the access to media[0].
            const bool profilingByScanning = !media.empty() && !media[0].profiling;
            size_t kept = 0;
            for (size_t i = 0; i < media.size(); ++i) {
                // The filter can only narrow the selection: a medium dropped as not visible does
                // not come back.
                stays[i] = stays[i] && Keeps(*filter, media[i], profilingByScanning);
                kept += stays[i];
            }
            anyLeft = kept > 0;
        } else if (anyLeft) {
            // Counts again because anyLeft starts as true even for an empty list. Without this, an
            // empty answer with no filter would report the printer's outcome instead of
            // "NO-MEDIA".
            anyLeft = false;
            for (bool s : stays) anyLeft |= s;
        }

        if (!anyLeft) {
            t.Outcome("NO-MEDIA");
        } else {
            edits.stays = std::move(stays);
            edits.namesForUI = language;
        }
        // The printer's text is kept as received, before selection and reordering, so requests
        // that read OriginalList also find media hidden or filtered out here.
        t.Set(u"OriginalList", std::u16string_view(original));
        ReadList(tree.get(), [&](const MediumListTree& list) {
            // The edits address media by index, so they fit only a tree that still has as many
            // media as in the first pass.
            if (list.media() != media.size()) throw Failed{kBadAnswer};
            text = list.Write(edits);
        });
        QV_LOG(5, "%s successfully executed", "GetMediumListRequest");
        // With media left the ticket gets the printer's own outcome; otherwise the "NO-MEDIA" set
        // above must stand.
        if (anyLeft) t.Outcome(soap_EngineOperations__Outcome2s(c, outcome));
        return categories.hr;
    });
}

namespace {

// The cached list under key, fetched through fetch when absent.
template <class Fetch> std::u16string Cached(Ticket& t, const char16_t* key, Fetch fetch) {
    // Relies on a side effect: fetch has to leave its text in the ticket under key, since its
    // return value only tells success. If it fails or leaves no value, the result is an empty
    // string. A key that is present with empty text counts as cached and is not fetched again.
    if (auto v = t.GetW(key)) {
        QV_LOG(3, "Reading %s from paramsContainer", qv::ToUtf8(key).c_str());
        return *v;
    }
    QV_LOG(3, "No value for %s. Will connect to the printer to retrieve a new one!", qv::ToUtf8(key).c_str());
    if (SUCCEEDED(fetch())) {
        if (auto v = t.GetW(key)) {
            QV_LOG(3, "Reding new %s from paramsContainer", qv::ToUtf8(key).c_str());
            return *v;
        }
    }
    return {};
}

// The first medium of the list with that id.
const EngineOperations__Medium* Find(const _PaperManagement__GET_MEDIUM_LIST_RESPONSE& list, const std::string& id) {
    // Ids are compared exactly and null entries are skipped. The result points into the list, so
    // it lives no longer than the context the list was read with.
    if (list.MediumList)
        for (const auto* m : list.MediumList->Medium)
            if (m && m->MediumId == id) return m;
    return nullptr;
}

// Takes a pointer so that a value of 0, written as "0", stays distinct from one the printer left
// out.
std::string Number(const int* n) {
    return n ? std::to_string(*n) : "NOT-SUPPORTED";
}
// The absent text is a parameter because some ticket keys want a plain "true" or "false" where the
// printer gives nothing.
std::string Flag(const bool* b, const char* absent = "NOT-SUPPORTED") {
    return b ? Bool(*b) : absent;
}

}  // namespace

HRESULT TicketLink::GetMediumPropertiesRequest(IUnknown* params) {
    Timer("Entering", "GetMediumPropertiesRequest");
    return Frame("CTicketComm::GetMediumPropertiesRequest", params, [&](Ticket& t) {
        Context c(*this);
        // A missing id becomes an empty one and goes through the normal search, which ends as
        // "MEDIUM-NOT-FOUND" unless a medium has an empty id.
        const std::string id = t.Get(u"GetMediumPropertiesRequest.mediumId").value_or("");
        QV_LOG(3, "GetMediumPropertiesRequest.mediumId=%s", id.c_str());
        // When nothing is cached, this runs a full GetMediumListRequest on the same ticket, which
        // also sets an outcome there. The code below must therefore write the outcome again in
        // each branch.
        const std::u16string text = Cached(t, u"OriginalList", [&] {
            Text ignored;
            return GetMediumListRequest(t.get(), ignored);
        });
        auto& list = c.Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(text, "GET-MEDIUM-LIST-RESPONSE");
        if (!Succeeded(list.outcome)) {
            // A list the printer refused is passed on as its outcome while the method still
            // returns S_OK, so callers have to read the ticket.
            t.Set(u"outcome", std::string_view(soap_EngineOperations__Outcome2s(c, list.outcome)));
        } else {
            const EngineOperations__Medium* found = Find(list, id);
            if (!found) {
                t.Set(u"outcome", std::string_view("MEDIUM-NOT-FOUND"));
            } else {
                // The printer may leave out either record and any member: each absent one is "NOT-SUPPORTED".
                static const EngineOperations__FixedMediumProperties kNoFixed{};
                static const EngineOperations__VariableMediumProperties kNoVariable{};
                const auto& f = found->Properties.Fixed ? *found->Properties.Fixed : kNoFixed;
                const auto& v = found->Properties.Variable ? *found->Properties.Variable : kNoVariable;
                const bool penToRib = True(f.VariablePenToRibSupported) && v.PenToRib;
                const std::string pen = penToRib ? soap_EngineOperations__PenToRib2s(c, *v.PenToRib) : "NOT-SUPPORTED";
                t.Set(u"outcome", std::string_view(soap_EngineOperations__Outcome2s(c, list.outcome)));
                // PenToRib is given for custom media only, DonorPenToRib for any medium. One from
                // another category thus reports "NOT-SUPPORTED" in the first key and may still
                // carry a value in the second.
                t.Set(u"PenToRib", found->CategoryId == kCustom ? pen : std::string("NOT-SUPPORTED"));
                t.Set(u"DonorPenToRib", pen);
                t.Set(u"DryTimeFactor", Number(v.DryTimeFactor));
                t.Set(u"Cutter", Flag(v.Cutter));
                t.Set(u"InkVolume", Number(v.InkVolume));
                t.Set(u"ManualAdvanceAdjustment", Number(v.ManualAdvanceAdjustment));
                t.Set(u"VacuumPreset", Number(v.VacuumPreset));
                t.Set(u"GlossEnhancerVolume", Number(v.GlossEnhancerVolume));
                // These two do not use "NOT-SUPPORTED": a printer that says nothing counts as
                // having no gloss enhancer support but as supporting the cutter.
                t.Set(u"GlossEnhancerSupported", Flag(f.GlossEnhancerSupported, "false"));
                t.Set(u"cutterSupported", Flag(f.cutterSupported, "true"));
                t.Set(u"CutterCanChange", Flag(f.CutterCanChange));
                t.Set(u"VacuumCanChange", Flag(f.VacuumCanChange));
                t.Set(u"ManualDryingOptionSupported", Flag(f.ManualDryingOptionSupported));
                // Without a calibration record the answer follows from scanning: a medium that can
                // be scanned but has no calibration counts as obsolete, "true", and one that
                // cannot be scanned gives "false".
                t.Set(u"CalibrationObsolete", found->Calibration ? Flag(found->Calibration->obsolete, "false")
                                                                 : Flag(f.ScanningSupported, "false"));
                t.Set(u"ScanningSupported", Flag(f.ScanningSupported));
                t.Set(u"ProfilingSupported", Flag(f.ProfilingSupported));
                t.Set(u"StarWheelPos", v.StarWheelPos ? std::string(soap_EngineOperations__StarWheels2s(c, *v.StarWheelPos))
                                                      : std::string("NOT-SUPPORTED"));
                // Without a preset only DryTimePreset is written. The reduced, extended and
                // seconds keys are not touched, so a reader should look at the preset first.
                if (!v.DryTimePreset) {
                    t.Set(u"DryTimePreset", std::string_view("NOT-SUPPORTED"));
                } else {
                    t.Set(u"DryTimePreset", std::string_view(soap_EngineOperations__DryTimePreset2s(c, *v.DryTimePreset)));
                    t.Set(u"ReducedDryingPreset", Number(f.ReducedDryingPreset));
                    t.Set(u"ExtendedDryingPreset", Number(f.ExtendedDryingPreset));
                    t.Set(u"DryingSeconds", Number(v.DryingSeconds));
                }
            }
        }
        QV_LOG(3, "Successfully executed operation!");
        Timer("Leaving", "GetMediumPropertiesRequest ");
        return S_OK;
    });
}

HRESULT TicketLink::GetMediumListVersionRequest(IUnknown* params, Text& text) {
    return Frame("CTicketComm::GetMediumListVersionRequest", params, [&](Ticket& t) {
        Context c(*this);
        _PaperManagement__GET_MEDIUM_LIST_VERSION_REQUEST request;
        request.soap_default(c);
        std::u16string answerText;
        const HRESULT hr = Send(Service::Management, "/PaperManagement/getMediumListVersion",
                                c.Write(request, "PaperManagement:GET-MEDIUM-LIST-VERSION-REQUEST"), answerText);
        if (FAILED(hr)) throw Failed{kNoData};
        auto& answer = c.Read<_PaperManagement__GET_MEDIUM_LIST_VERSION_RESPONSE>(answerText, "GET-MEDIUM-LIST-VERSION-RESPONSE");
        // A refusal by the printer is still a finished exchange: the ticket gets its outcome, the
        // caller gets the text and a success code, and only the version key is left out.
        if (Succeeded(answer.outcome)) t.Put(u"GetMediumListVersionRequest.Version", qv::ToUtf16(answer.Version));
        t.Put(u"outcome", qv::ToUtf16(soap_EngineOperations__Outcome2s(c, answer.outcome)));
        text = WithoutDefaultNamespace(answerText);
        QV_LOG(5, "%s successfully executed", "GetMediumListVersionRequest");
        return hr;
    });
}

// Returns the number of the first installed source and puts its medium id into mediaType. 0 means
// that no source is installed, and mediaType is then unchanged. A failed exchange or a refused
// query throws instead, so callers cannot mistake it for an empty printer.
int TicketLink::LoadedTray(std::string& mediaType) {
    QV_LOG(5, "%s - Entering", "CTicketComm::getLoadedTray");
    Context c(*this);
    _RemoteManagement__ENUM_MEDIA_SOURCES_REQUEST request;
    request.soap_default(c);
    // No source named: every source answers.
    std::u16string answerText;
    if (FAILED(Send(Service::Remote, "/RemoteManagement/enumMediaSources",
                    c.Write(request, "RemoteManagement:ENUM-MEDIA-SOURCES-REQUEST"), answerText)))
        throw Failed{kNoData};
    // The sources' sizes are not used, and their units ("mm") lie outside
    // the ticket schema's table: they are left out before the answer is read.
    AnswerDom dom(qv::ToUtf8(answerText));
    dom.RemoveElements("Metrics");
    auto& answer =
        c.Read<_RemoteManagement__ENUM_MEDIA_SOURCES_RESPONSE>(qv::ToUtf16(dom.Text()), "ENUM-MEDIA-SOURCES-RESPONSE");
    // A refused query is no answer about the sources.
    if (!Succeeded(answer.result)) throw Failed{kBadAnswer};
    int source = 0;
    // The printer's order decides. If source 2 is not installed but 3 and 4 are, the result is 3
    // and source 4 is not looked at.
    for (const auto* s : answer.Source)
        if (s && s->Status == RemoteManagement__MediaSourceStatusFlags__SOURCE_STATUS_INSTALLED) {
            mediaType = s->MediaType;
            source = s->source;
            break;
        }
    QV_LOG(5, "%s - Exiting ( res: %#x)", "CTicketComm::getLoadedTray", static_cast<unsigned>(source));
    return source;
}

HRESULT TicketLink::GetLoadedMedium(IUnknown* params) {
    return Frame("CTicketComm::GetLoadedMedium", params, [&](Ticket& t) {
        std::string loaded;
        if (!LoadedTray(loaded)) {
            t.Outcome("NO-MEDIUM-LOADED", 5, "GetLoadedMedium");
            return S_OK;
        }
        // Stays S_OK when both lists are already in the ticket; otherwise it holds the result of
        // the last fetch made, and this method returns it.
        HRESULT hr = S_OK;
        const std::u16string listText = Cached(t, u"OriginalList", [&] {
            Text ignored;
            return hr = GetMediumListRequest(t.get(), ignored);
        });
        const std::u16string categoryText = Cached(t, u"OriginalCategoryList", [&] {
            Text ignored;
            return hr = GetMediumCategoryListRequest(t.get(), ignored);
        });
        Context c(*this);
        auto& list = c.Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(listText, "GET-MEDIUM-LIST-RESPONSE");
        auto& categories =
            c.Read<_PaperManagement__GET_MEDIUM_CATEGORY_LIST_RESPONSE>(categoryText, "GET-MEDIUM-CATEGORY-LIST-RESPONSE");
        const EngineOperations__Medium* found = Find(list, loaded);
        // A medium the printer reports as loaded but does not have in its list gives the same
        // outcome as an empty printer.
        if (!found) {
            t.Outcome("NO-MEDIUM-LOADED", 5, "GetLoadedMedium");
            return hr;
        }
        // If no category matches, this stays empty and the ticket key is still written, with an
        // empty value.
        std::string category;
        for (const auto* cat : categories.Category)
            if (cat && cat->Id == found->CategoryId) category = cat->__item;
        // Localization may be absent, in which case the name is written as empty text and the
        // request still succeeds.
        t.Set(u"loadedMedium", found->Localization ? std::string_view(found->Localization->Name) : std::string_view());
        t.Set(u"loadedMediumCategory", std::string_view(category));
        t.Set(u"loadedMediumId", std::string_view(found->MediumId));
        t.Outcome("OK", 5, "GetLoadedMedium");
        return hr;
    });
}

HRESULT TicketLink::ChangeLoadedPaperTypeRequest(IUnknown* params) {
    return Frame("CTicketComm::ChangeLoadedPaperTypeRequest", params, [&](Ticket& t) {
        std::string loaded;
        // The printer is asked before mediumId is looked at, so a ticket without that key is
        // noticed only when a medium is loaded.
        const int source = LoadedTray(loaded);
        if (!source) {
            t.Outcome("NO-MEDIUM-LOADED", 5, "ChangeLoadPaperTypeRequest");
            return S_OK;
        }
        const std::string medium = Required(t, u"mediumId");
        // The wanted medium is already loaded, so "OK" is reported without sending a change to the
        // printer.
        if (medium == loaded) {
            t.Outcome("OK", 5, "ChangeLoadPaperTypeRequest");
            return S_OK;
        }
        Context c(*this);
        _RemoteManagement__CHANGE_LOADED_PAPER_TYPE_REQUEST request;
        request.soap_default(c);
        // Allocated in the context, which frees it with the rest of its data; it must not be
        // deleted here.
        request.Target = soap_new_RemoteManagement__MediaSelection(c);
        // The number comes from the printer's own list of sources in LoadedTray, so the cast turns
        // it back into the kind of value it was read from.
        request.Target->source = static_cast<RemoteManagement__MediaSource>(source);
        request.Target->__item = medium;
        std::u16string answerText;
        const HRESULT hr = Send(Service::Remote, "/RemoteManagement/changeLoadedPaperType",
                                c.Write(request, "RemoteManagement:CHANGE-LOADED-PAPER-TYPE-REQUEST"), answerText);
        if (FAILED(hr)) throw Failed{kNoData};
        auto& answer =
            c.Read<_RemoteManagement__CHANGE_LOADED_PAPER_TYPE_RESPONSE>(answerText, "CHANGE-LOADED-PAPER-TYPE-RESPONSE");
        // The result is a pointer and may be absent, so it is tested before it is dereferenced for
        // the refusal text below.
        if (!answer.result) throw Failed{kBadAnswer};
        // The printer's refusal is its own literal, not a success.
        t.Outcome(Succeeded(answer.result) ? "OK" : soap_RemoteManagement__Result2s(c, *answer.result), 5,
                  "ChangeLoadPaperTypeRequest");
        return hr;
    });
}

HRESULT TicketLink::SetDefaultPaperPresetRequest(IUnknown* params) {
    return Frame("CTicketComm::SetDefaultPaperPresetRequest", params, [&](Ticket& t) {
        Context c(*this);
        _PaperManagement__SET_DEFAULT_PAPER_PRESET_REQUEST request;
        request.soap_default(c);
        request.MediumId = Required(t, u"SetDefaultPaperPresetRequest.MediumId");
        std::u16string answerText;
        const HRESULT hr = Send(Service::Management, "/PaperManagement/setDefaultPaperPreset",
                                c.Write(request, "PaperManagement:SET-DEFAULT-PAPER-PRESET-REQUEST"), answerText);
        // Has to come before the general test, as CO_E_NOT_SUPPORTED is a failing code too and
        // would otherwise end as Failed{kNoData}. The caller gets S_OK and finds the reason in the
        // outcome.
        if (hr == CO_E_NOT_SUPPORTED) {
            t.Outcome("FW_VERSION_NOT_SUPPORTED");
            return S_OK;
        }
        if (FAILED(hr)) throw Failed{kNoData};
        auto& answer = c.Read<_PaperManagement__SET_DEFAULT_PAPER_PRESET_RESPONSE>(answerText, "SET-DEFAULT-PAPER-PRESET-RESPONSE");
        // Only these two outcomes keep their meaning; any other answer is reported as
        // "ERROR-SETTING-DATA".
        t.Outcome(answer.outcome == EngineOperations__Outcome__OK                              ? "OK"
                  : answer.outcome == EngineOperations__Outcome__ALREADY_IN_FACTORY_SETTINGS ? "ALREADY-IN-FACTORY-SETTINGS"
                                                                                             : "ERROR-SETTING-DATA");
        return hr;
    });
}

HRESULT TicketLink::GetThreadStatus(IUnknown* params) {
    Timer("Entering", "GetThreadStatus");
    return Frame("CTicketComm::GetThreadStatus", params, [&](Ticket& t) {
        // Taken once, so that the running flag, the final status and the parameters used below
        // come from the same reading.
        const WorkerStatus::Snapshot s = worker_.Read();
        // Before any worker there is nothing to report on.
        if (!s.started) throw Failed{"Error! No worker was started"};
        // A second ticket over the worker's own container. Values are copied from there to the
        // caller's ticket t.
        Ticket worker(s.params.get());
        auto copy = [&](const char16_t* from, const char16_t* to, bool zero) {
            auto v = worker.GetW(from);
            if (v) t.Set(to, std::u16string_view(*v));
            else if (zero) t.Set(to, std::string_view("0"));
        };
        // While the worker runs, its state is read from its parameters; once it has ended, the
        // status kept in the snapshot counts. kFinished - 100 stands for a missing internalStatus,
        // so no real status may have that value.
        const int code = s.running ? InternalStatus(s.params.get(), kFinished - 100) : s.status;
        if (s.running && code == kFinished - 100) {
            QV_LOG(1, "Error! No value for %s", "internalStatus");
            worker.Outcome("ERROR");
            return E_FAIL;
        }
        // Tested before the running branch, because a worker that has been asked to stop may still
        // run and should show as "CANCELLING", not "RUNNING".
        if (code == kCancelSync || code == kCancelExport) {
            t.Outcome("CANCELLING", 5, "Thread Status is CANCELLING");
        } else if (s.running) {
            t.Outcome("RUNNING", 5, "Thread Status is RUNNING");
            // The worker may not have counted anything yet, so missing progress values are given
            // as "0" instead of being left out.
            copy(u"internalTotal", u"total", true);
            copy(u"internalActual", u"actual", true);
        } else if (code == kFinished) {
            t.Outcome("OK", 5, "Thread Status is OK");
            copy(u"FWVersion", u"FWVersion", false);
        } else if (code == kSyncCancelled || code == kExportCancelled) {
            t.Outcome("CANCELED", 5, "Thread Status is CANCELED");
        } else {
            // A worker that failed shows only in this outcome; the status request itself succeeded
            // and returns S_OK.
            t.Outcome("ERROR", 5, "Thread Status is ERROR");
        }
        // Copied in whatever state the worker is, but only where it has set a value, so an absent
        // key means no result so far.
        for (const char16_t* key : {u"QFXResult", u"QFXErrorCode", u"ChartoolResult", u"ChartoolStatus"})
            copy(key, key, false);
        return S_OK;
    });
}

// Only places the request and does not wait. "CANCELLING" says that it was accepted;
// GetThreadStatus tells when the worker has really ended.
HRESULT TicketLink::Cancel(IUnknown* params, const char* name, int code) {
    return Frame(name, params, [&](Ticket& t) {
        if (!worker_.Request(code)) throw Failed{"Error! No worker was started"};
        t.Outcome("CANCELLING", 5, "Thread Status is CANCELLING");
        return S_OK;
    });
}

// Gives the worker a new container with the host and the named keys, so it does not share the
// caller's ticket. The caller may reuse or release that ticket at once and follows the progress
// through GetThreadStatus.
HRESULT TicketLink::StartWorker(IUnknown* params, const char* name, const std::string& operation,
                                std::initializer_list<const char16_t*> keys, WorkerStatus::Body body) {
    return Frame(name, params, [&](Ticket& t) {
        qv::ComPtr<IICCParametersContainer> own;
        if (FAILED(qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, own)))
            throw Failed{"Error in threadParameters->threadParams.CreateInstance"};
        Ticket worker(own.get());
        if (auto host = t.GetW(u"host")) worker.Put(u"host", *host);
        // Keys that the ticket lacks are skipped, so the worker's body sees them as absent rather
        // than empty.
        for (const char16_t* key : keys)
            if (auto v = t.GetW(key)) worker.Put(key, *v);
        // The container goes along with the body and is the one GetThreadStatus reads later. If a
        // worker still runs, Start refuses, and the caller gets "BUSY" with E_FAIL.
        if (!worker_.Start(operation, own, std::move(body))) {
            t.Outcome("BUSY", 3, "A worker of this object still runs");
            return E_FAIL;
        }
        t.Outcome("RUNNING", 5, "Thread Status is RUNNING");
        return S_OK;
    });
}

// Answers in both places a caller may look: "ERROR" in the ticket and E_NOTIMPL as the return
// value.
HRESULT TicketLink::NotCarried(IUnknown* params, const char* name) {
    return Frame(name, params, [&](Ticket& t) {
        t.Outcome("ERROR", 1, "Error! This request is not available");
        return E_NOTIMPL;
    });
}

}  // namespace ticketcomm
