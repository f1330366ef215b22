// PortMapCore: the device registry kept as the "PortMap" entry of the
// secured archive "PortInfoArchive" in the user's product folder. Every
// operation reads the whole document under the archive's lock, changes it
// through an XML accessor and writes it back; nothing of the document is
// kept between operations, so objects in several processes agree.
//
// Failures are CPExceptions carrying the operation's message and code; a
// GetMatchingDevices without a match raises S_FALSE. One object serves one
// call at a time (its owner is apartment-threaded).
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>
#include "Content.h"
#include "IArchives.h"
#include "TicketInterfaces.h"
#include "com/object.h"
#include "com/owners.h"
#include "common/Logging.h"

namespace portmap {

class PortMapCore {
public:
    // Opens the store, moving an old one over or creating an empty map when
    // there is none. Never fails: a store it could not reach makes every
    // operation fail instead.
    PortMapCore();
    ~PortMapCore();
    PortMapCore(const PortMapCore&) = delete;
    PortMapCore& operator=(const PortMapCore&) = delete;

    // Adds the device unless its port id is stored; other devices with its
    // friendly name go. Refuses (QV_E_PORTMAP_FULL) a new device once the map
    // holds kPortMapMaxDevices.
    void Add(IContent* record);
    // The devices the record selects as a query; *list is left as it is
    // when nothing matches (S_FALSE is raised).
    void GetMatchingDevices(IContent* record, IIterator** list);
    // Removes the device (a record holding only its port id), or empties the
    // stored device's properties that the record sets.
    void Remove(IContent* record);
    // Copies the record's set properties and services into the stored device.
    void Update(IContent* record);
    // Empties the map.
    void scrubAllPorts();

    // Opens a pass of this process over the map: until the last open pass
    // ends, the process's operations on this map read and change a working
    // copy, made from the store when the first pass opens, instead of the
    // store.
    void BeginPass();
    // Ends a pass; the last one writes the working copy once, merging it
    // device by device into a map another process wrote meanwhile. A copy
    // that could not be written is kept and written by the next operation.
    void EndPass();

    const std::u16string& archivePath() const { return archivePath_; }

private:
    struct OpTexts;
    class ArchiveLock;
    struct Pass;
    // The process's one pass state, and whether it is over this core's map
    // (a pass open, or a copy waiting to be written); under its lock.
    static Pass& ProcessPass();
    bool Covers(const Pass& pass) const;
    // Runs an operation's steps on the loaded document, their write going
    // to pass when one is given.
    template <class Steps> HRESULT RunSteps(Steps&& steps, Pass* pass);
    // Under the pass's lock, for one operation: the accessor is the pass's,
    // which holds the working copy parsed; what an operation changed without
    // writing it is undone when it is given back.
    class Borrow;
    // Under the pass's lock: forgets the working copy.
    static void DropCopy(Pass& pass);
    // Under the pass's lock: writes the working copy (the archive's lock is
    // taken here); false, the copy kept, when it could not be written.
    bool WritePass(Pass& pass);
    // Port id to the texts of its devices, over the accessor's document.
    bool DevicesById(std::unordered_map<std::u16string, std::vector<std::u16string>>& out);

    HRESULT getSecuredArchiveContents(qv::Bstr& out);
    HRESULT placeSecuredArchiveContents(BSTR xml);
    HRESULT putAccessorContentInSecuredArchive();
    // True when it removed a device.
    bool removeBasedonFriendlyName(std::u16string_view name, std::u16string_view portId);
    // The devices of the accessor's document with the port id, as XMLGet of
    // their path gives them: S_OK with their texts, S_FALSE when none.
    HRESULT FindByPortId(std::u16string_view portId, qv::Bstr& out);
    // Where the devices with the port id are: found by their path, or at
    // the index's places (none when null).
    struct Matches {
        bool byPath = false;
        const std::vector<size_t>* places = nullptr;
    };
    Matches LocatePortId(std::u16string_view portId);
    // Their texts, as FindByPortId gives them.
    HRESULT MatchesText(const Matches& found, std::u16string_view portId, qv::Bstr& out);
    // The device with the port id as a new record, read from the accessor's
    // parsed element where it can be handed over and from its text
    // otherwise: the find's result (S_FALSE: none; xml holds the text when
    // it was made), and the record's through made.
    HRESULT ReadStoredDevice(std::u16string_view portId, qv::ComPtr<IContent>& device, qv::Bstr& xml, HRESULT& made);
    // What Remove and Update start from (their log lines name op).
    HRESULT Located(const char* op, const char* pathName, IContent* record, qv::Bstr& portId, qv::Bstr& path,
                    qv::Bstr& stored, qv::ComPtr<IDeviceContent>& query);
    // Fills index_ from the accessor's document.
    void BuildIndex();
    // Forgets index_ when the accessor's document changes.
    void DropIndex();
    // After one device of the accessor's document was appended, replaced or
    // removed (at its place in index_): brings index_ up to date, or drops it
    // when it cannot follow.
    void IndexAppended();
    // True when the document's device list holds count devices.
    bool DevicesAre(size_t count);
    void IndexReplaced(size_t at);
    void IndexRemoved(size_t at);
    // The place in index_ of the first device with the port id, when the
    // index answers for it.
    std::optional<size_t> IndexedPlace(std::u16string_view portId) const;
    // False when the index knows no device is named so (and none but with the port id).
    bool MayHoldNameBesides(std::u16string_view name, std::u16string_view portId);
    // Before a change of a pass's copy that the operation may leave unwritten:
    // makes sure the pass's text holds the copy as it is, so that it can be
    // put back.
    void KeepUndo();
    void MigrateOldArchive();
    void PlaceFirstDocument();
    // The objects every operation needs, or the failure that created neither.
    void RequireObjects() const;
    // Lock, read, load, run steps, write as steps decide, unlock; raises the
    // operation's error when the result is a failure.
    template <class Steps> void Mutate(const OpTexts& texts, Steps&& steps);
    [[noreturn]] void Raise(const OpTexts& texts, HRESULT hr);
    HRESULT Load(const OpTexts& texts, const qv::Bstr& doc);
    // Under the lock: puts the stored document into the accessor, reading
    // and parsing it only when the stored entry differs from the one the
    // accessor holds unchanged.
    HRESULT ReadDocument(const OpTexts& texts);

    qv::ComPtr<ISecuredArchive> archive_;
    qv::ComPtr<IXMLSimpleAccessor> accessor_;
    // What identifies a stored entry: its CRC-32, size and time of writing,
    // from the archive's verified directory.
    struct Stamp {
        ULONG crc = 0, size = 0, date = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> StoredStamp();
    // The entry the accessor's document was parsed from, while the accessor
    // has not changed it, or that it was stored as.
    std::optional<Stamp> loaded_;
    // The text this object last stored outside a pass, with its entry: while
    // the entry is unchanged, reading the map again parses this text rather
    // than reading and checking the archive for it.
    struct Written {
        Stamp stamp;
        qv::Bstr doc;
    };
    std::optional<Written> written_;
    // Port id to devices over the accessor's document, dropped whenever that
    // document changes. Not usable when a port id is more than plain text
    // (the path then answers).
    struct PortIndex {
        bool usable = false;
        // The document has one device list, so a device's place in the index
        // is its place in the list.
        bool oneList = false;
        // Every friendly name is plain text, so byName holds them all.
        bool namesUsable = true;
        // The devices of the list are all the document's Device elements.
        bool onlyDevices = false;
        std::vector<std::u16string> devices;  // each device's text, in document order
        std::vector<std::vector<std::u16string>> ids;  // each device's port ids
        std::unordered_map<std::u16string, std::vector<size_t>> byPortId;
        std::unordered_map<std::u16string, std::vector<size_t>> byName;
    };
    // Reads the pieces of a read of devices with their port ids and friendly
    // names into into, the devices placed from first on; false when a port
    // id is more than plain text or the pieces are not such a read.
    static bool ReadEntries(std::u16string_view all, size_t first, PortIndex& into);
    std::optional<PortIndex> index_;
    int pathLookups_ = 0;  // lookups by path since the document changed
    // Set by an operation's steps that leave the loaded document as it was.
    bool untouched_ = false;
    // Set by an operation's steps once they changed the accessor's document,
    // and once they brought index_ up to date with their change.
    bool changed_ = false;
    bool indexFollows_ = false;
    // Set once the steps stored the accessor's document outside a pass.
    bool stored_ = false;
    // Inside a pass: the pass the steps' write goes to.
    Pass* deferTo_ = nullptr;
    bool delimiterSet_ = false;
    HRESULT hrArchive_ = E_FAIL;
    HRESULT hrAccess_ = E_FAIL;
    std::u16string folder_;
    std::u16string archivePath_;
    qv::ObjectLog log_{"PortMap"};
};

}  // namespace portmap
