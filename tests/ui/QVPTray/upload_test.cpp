// The usage-data uploader against the scripted HTTP peer over TLS.
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

#include "upload_test.h"

namespace {

using namespace tray;
using namespace tray::test;

// The tray starts without the transfer library: it comes with the first
// session. In a process of its own, where no earlier case loaded it.
TEST_F(UploadTest, TheTransferLibraryComesWithTheFirstSession) {
    // The threadsafe style starts the test program anew for the child and runs only this case
    // there. A child merely forked from the running process would inherit libraries that earlier
    // cases had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so the probe
    // itself does not load it.
    auto loaded = [] { return dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    // The exit code names the step that failed: 1 when the library was there before the first
    // session, 2 when the session did not open, 3 when it opened without the library. The child
    // leaves through _exit, so neither TearDown nor exit handlers run in it.
    EXPECT_EXIT(
        {
            const bool before = loaded();
            CZUCommunication comm(tls_ + "/ca.pem", 10000);
            const bool opened = comm.Open() == 0;
            const int code = before ? 1 : !opened ? 2 : !loaded() ? 3 : 0;
            // the child's fixture started a server and made a root of its own: no teardown ends them
            peer_.Stop();
            std::error_code ec;
            std::filesystem::remove_all(root(), ec);
            _exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

// One device and two listed servers make two posts. The case compares the whole decoded body with
// kSent, so anything added, lost or wrongly encoded on the way shows.
TEST_F(UploadTest, TheBodyArrivesFormEncodedAndIntactWithTheSerialNumberHashed) {
    // Both addresses lead to the same peer; the query only makes them two different entries of the
    // list.
    WriteServers({Url("/echo"), Url("/echo?second")});
    auto up = Uploader();
    RecordingTasks tasks;
    EXPECT_EQ(0u, RunMain(*up, tasks));
    EXPECT_TRUE(tasks.scheduled.empty());
    // The main run clears the error tasks exactly once, even when every post succeeds and there is
    // nothing to schedule.
    EXPECT_EQ(1, tasks.removedAll);

    const std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(2u, bodies.size());
    const std::string& raw = bodies[0];
    EXPECT_EQ(bodies[0], bodies[1]);
    // The field name with its equals sign is 11 characters long, which is where the 11 in the
    // search and in substr below comes from.
    ASSERT_EQ(0u, raw.rfind("XML_string=", 0));
    // One field: no separator or space code of the form's own.
    EXPECT_EQ(std::string::npos, raw.find_first_of("&+ ", 11)) << raw;
    // kSent has a six-character mark where the hash belongs. The hash depends on the secret of the
    // installation at hand, so it can't be written down beforehand.
    std::string expected = kSent;
    const std::string hash = SerialHash("SN-4711", "00:11:22:33:44:55", InstallationSecret());
    EXPECT_EQ(59u, hash.size());
    expected.replace(expected.find("@HASH@"), 6, hash);
    EXPECT_EQ(expected, qv::test::FormDecoded(raw.substr(11)));
    // Neither the serial number nor the hardware address leaves as such.
    EXPECT_EQ(std::string::npos, raw.find("4711"));
    // Percent-encoding would turn the colons into %3A and hide an address in the raw body, so this
    // check reads the decoded text.
    EXPECT_EQ(std::string::npos, qv::test::FormDecoded(raw).find("00:11:22"));
    // A hash another installation could reproduce would name the device as well.
    EXPECT_NE(hash, SerialHash("SN-4711", "00:11:22:33:44:55", std::string(32, '\0')));

    // The peer's log holds the request lines and headers too. The three business values are those
    // SetUp stored in the registry.
    const std::string log = qv::test::ReadFile(log_);
    for (const char* line : {"POST /echo HTTP/1.1", "User-Agent: Zunder for PU/2.0", "business_type: print shop",
                             "business_size: 10-50", "business_region: europe", "OS_type: windows",
                             "Content-Type: application/x-www-form-urlencoded"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

// The device data facades answer every node of the device on its own, each
// start tag declaring its namespaces: no serial number or hardware address
// leaves in that form either, nor in a start tag whose value holds a ">".
TEST_F(UploadTest, SerialNumbersAndHardwareAddressesGoWhateverTheirStartTagsDeclare) {
    const std::string ns = " xmlns:dd=\"http://schemas.example/dd/1.0/\"";
    // The elements cover a plain tag, a namespace declaration, a line break with a quoted ">" in
    // the tag, and an empty element. SerialNumbers and Model must stay as they are: the first only
    // begins with the name, the second only contains the same text.
    const std::string document =
        "<dd:DeviceInformation" + ns + "><dd:SerialNumber>SN-1</dd:SerialNumber><dd:HardwareAddress>00:aa</dd:HardwareAddress>"
        "</dd:DeviceInformation><dd:SerialNumber" + ns + ">SN-1</dd:SerialNumber><dd:SerialNumber\n a='>'>SN-1</dd:SerialNumber>"
        "<dd:HardwareAddress" + ns + ">00:aa</dd:HardwareAddress><dd:SerialNumbers" + ns + ">kept</dd:SerialNumbers>"
        "<dd:SerialNumber" + ns + "/><dd:Model>SN-1?</dd:Model>";
    // A fixed secret is passed in, so this case does not depend on the installation's own.
    const std::string secret(32, 'k');
    const std::string sent = qv::test::FormDecoded(MakePacket(document, secret).substr(11));
    // The hash takes in the hardware address although the packet sends that element empty, so the
    // address has to be read before it is blanked. The serial numbers outside DeviceInformation
    // get the same hash.
    const std::string hash = SerialHash("SN-1", "00:aa", secret);
    EXPECT_EQ("<dd:DeviceInformation" + ns + "><dd:SerialNumber>" + hash + "</dd:SerialNumber><dd:HardwareAddress></dd:HardwareAddress>"
              "</dd:DeviceInformation><dd:SerialNumber" + ns + ">" + hash + "</dd:SerialNumber><dd:SerialNumber\n a='>'>" + hash +
              "</dd:SerialNumber><dd:HardwareAddress" + ns + "></dd:HardwareAddress><dd:SerialNumbers" + ns +
              ">kept</dd:SerialNumbers><dd:SerialNumber" + ns + "/><dd:Model>SN-1?</dd:Model>",
              sent);
    EXPECT_EQ(std::string::npos, sent.find("00:aa"));
}

// The main run turns a failed post into a retry task; the case then runs that task by hand, first
// against the failing page and then against one that answers 200.
TEST_F(UploadTest, AFailedAnswerKeepsTheRetryAndASuccessfulRetryEndsIt) {
    WriteServers({Url("/error.htm")});
    auto up = Uploader();
    RecordingTasks tasks;
    // Taken before the run, so the lower bound for the retry's time holds however long the post
    // takes.
    const int64_t before = std::time(nullptr);
    RunMain(*up, tasks);
    ASSERT_EQ(1u, Bodies().size());
    ASSERT_EQ(1u, tasks.scheduled.size());
    const UploadTask& retry = tasks.scheduled[0];
    EXPECT_EQ(Url("/error.htm"), retry.server);
    EXPECT_EQ("dev1", retry.deviceId);
    EXPECT_GE(retry.next, before + 3600);
    // The first retry is due an hour after the failure and the task expires 86400 seconds after
    // that, which leaves room for 24 more intervals of 3600 seconds.
    EXPECT_EQ(retry.next + 86400, retry.expiry);
    EXPECT_EQ(3600, retry.interval);

    // The retry itself: a 500 again leaves it; an answer of 200 removes it.
    up->Launcher(tasks, 7, false, retry, up->devices());
    EXPECT_TRUE(tasks.removed.empty());
    EXPECT_EQ(2u, Bodies().size());
    // The new address has to be in the list as well, since a retry to an unlisted server is
    // dropped without being sent.
    WriteServers({Url("/error.htm"), Url("/echo")});
    UploadTask good = retry;
    good.server = Url("/echo");
    up->Launcher(tasks, 7, false, good, up->devices());
    EXPECT_EQ(std::vector<uint32_t>{7}, tasks.removed);
    EXPECT_EQ(3u, Bodies().size());
    // Still the one task of the main run: a retry that fails again relies on its own task and
    // schedules no second one.
    EXPECT_EQ(1u, tasks.scheduled.size());
}

// The server of a stored retry is checked against the list as it stands when the retry runs, not
// as it stood when the task was made.
TEST_F(UploadTest, ARetryGoesOnlyToAServerTheListStillHas) {
    qv::test::PeerProcess other;
    const std::string otherLog = root() + "/other.log";
    // This second peer has a certificate of the same authority as the first, so the list is the
    // only reason left for it to receive nothing.
    ASSERT_TRUE(Start(other, "srv", otherLog));
    const std::string outside = "https://localhost:" + std::to_string(other.port()) + "/echo";
    const int64_t now = std::time(nullptr);
    // The empty list makes the reader fall back to the default servers, which must not vouch for a
    // stored address. In the last case "/echo" is only the beginning of the listed "/echo/more",
    // so the comparison has to be of whole addresses.
    struct Case {
        const char* what;
        std::vector<std::string> list;
    } cases[] = {
        {"a list of other servers", {Url("/echo")}},
        {"the default servers standing in for a list", {}},
        {"a list that holds the address only as a prefix", {outside + "/more"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteServers(c.list);
        auto up = Uploader();
        RecordingTasks tasks;
        // The task is due now and expires in an hour, so it is not refused for its age.
        EXPECT_EQ(kTaskNotRun, up->Launcher(tasks, 9, false, UploadTask{outside, "dev1", now, now + 3600, 3600}, up->devices()));
        // Dropped, never sent.
        EXPECT_EQ(std::vector<uint32_t>{9}, tasks.removed);
        EXPECT_TRUE(tasks.scheduled.empty());
    }
    EXPECT_EQ("", qv::test::ReadFile(otherLog));
    // The listed peer gets nothing either: a dropped retry is not redirected to a server that is
    // in the list.
    EXPECT_TRUE(Bodies().empty());
}

// Each case breaks one condition only: the authority, the name in the certificate, or the scheme.
// The rogue peer keeps a log of its own, so a body that reached it would be seen.
TEST_F(UploadTest, PeersWithoutAValidCertificateForTheirNameAreRefused) {
    qv::test::PeerProcess rogue;
    const std::string rogueLog = root() + "/rogue.log";
    ASSERT_TRUE(Start(rogue, "rogue", rogueLog));
    struct Case {
        const char* what;
        std::string url;
    } cases[] = {
        {"a certificate of no trusted authority", "https://localhost:" + std::to_string(rogue.port()) + "/echo"},
        {"a host name the certificate does not name", Url("/echo", "127.0.0.1")},
        {"plain http", "http://localhost:" + std::to_string(peer_.port()) + "/echo"},
    };
    for (const Case& c : cases) {
        // A new session for each case, so nothing carries over from the one before.
        CZUCommunication comm(tls_ + "/ca.pem", 10000);
        ASSERT_EQ(0, comm.Open());
        EXPECT_NE(0, comm.Send("XML_string=x", c.url)) << c.what;
    }
    // Both logs are empty, so the refusal comes before any part of the body is sent and not merely
    // as an error afterwards.
    EXPECT_TRUE(Bodies().empty());
    EXPECT_EQ("", qv::test::ReadFile(rogueLog));

    // The main run makes a retry for the refused pair.
    WriteServers({cases[0].url});
    // A refused connection counts as a failed post like an error answer: one device and one server
    // give one retry.
    auto up = Uploader();
    RecordingTasks tasks;
    RunMain(*up, tasks);
    EXPECT_EQ(1u, tasks.scheduled.size());
}

// Consent counts as given only when the value is 1. The case goes through a missing value, 0 and 1
// with the same uploader, which therefore has to read the value at each run.
TEST_F(UploadTest, NothingIsSentBeforeTheUserAgreed) {
    WriteServers({Url("/echo")});
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_ALL_ACCESS, &k));
    RegDeleteValueA(k, "KEJState");
    RegCloseKey(k);
    auto up = Uploader();
    RecordingTasks tasks;
    EXPECT_EQ(kTaskNotRun, RunMain(*up, tasks));
    // The refused run must not write the value itself, or it would answer in the user's place.
    EXPECT_EQ("<missing>", ReadText("KEJState"));
    SetDword("KEJState", 0);
    EXPECT_EQ(kTaskNotRun, RunMain(*up, tasks));
    EXPECT_TRUE(Bodies().empty());
    // A run without consent leaves no retry behind that could send the data later.
    EXPECT_TRUE(tasks.scheduled.empty());
    SetDword("KEJState", 1);
    EXPECT_EQ(0u, RunMain(*up, tasks));
    EXPECT_EQ(1u, Bodies().size());
}

// MakeHeader also writes to the registry: a value it can't use is stored back as "none", while its
// neighbours keep their text. The result is still 0 and the header complete.
TEST_F(UploadTest, OnlyTheUnusableBusinessValueIsReset) {
    SetText("BusinessRegion", std::string(20, 'r'));  // 21 bytes with its terminator
    std::string header;
    ASSERT_EQ(0, MakeHeader(header));
    EXPECT_NE(std::string::npos, header.find("business_type: print shop\r\nbusiness_size: 10-50\r\nbusiness_region: none"))
        << header;
    EXPECT_EQ("print shop", ReadText("BusinessType"));
    EXPECT_EQ("10-50", ReadText("BusinessEmployees"));
    EXPECT_EQ("none", ReadText("BusinessRegion"));
    // "business_region: none" is 21 characters long, so the header ends right there, with no line
    // break after the last value.
    EXPECT_EQ(header.size(), header.find("business_region: none") + 21);

    // Twenty characters without a terminator fit; a line break would start a header line of its own.
    SetText("BusinessRegion", std::string(20, 'r'), false);
    // These 19 characters and the terminator make 20 bytes, which fit. The value is refused for
    // its line break, not for its length.
    SetText("BusinessType", "shop\r\nX-Injected: 1");
    ASSERT_EQ(0, MakeHeader(header));
    EXPECT_NE(std::string::npos, header.find("business_type: none\r\nbusiness_size: 10-50\r\nbusiness_region: " +
                                             std::string(20, 'r')));
    EXPECT_EQ(std::string::npos, header.find("X-Injected"));
}

// ReadServerList returns true only when the list comes from the file. Otherwise it returns false
// and fills in the two default servers, so callers have to look at the result and not at whether
// the vector is empty.
TEST_F(UploadTest, ServersComeOnlyFromTheInstallationsFileAndOnlyOverHttps) {
    std::vector<std::string> servers;
    EXPECT_FALSE(ReadServerList(servers));
    ASSERT_EQ(2u, servers.size());
    EXPECT_NE(std::string::npos, servers[0].find("/post-embed/ewspost"));
    EXPECT_NE(std::string::npos, servers[1].find("/xdm/upl.ashx"));

    // The empty entry and the http one are left out without spooling the rest, and the order of
    // the others is kept.
    WriteServers({"https://a.example/x", "", "http://b.example/y", "https://c.example/z"});
    EXPECT_TRUE(ReadServerList(servers));
    EXPECT_EQ((std::vector<std::string>{"https://a.example/x", "https://c.example/z"}), servers);

    // A file others may change is not the installation's word.
    chmod(ServerListPath().c_str(), 0666);
    EXPECT_FALSE(ReadServerList(servers));
    EXPECT_EQ(2u, servers.size());
    // Writing the file again also sets its mode back to 0644, so this time the empty list is the
    // reason for the fallback.
    WriteServers({});
    EXPECT_FALSE(ReadServerList(servers));
}

// Three devices take three ways through one run: dev1 is posted and fails, dev2 is passed over for
// good, and dev3 gets a retry because its document can't be had.
TEST_F(UploadTest, ADeviceWithItsOwnCollectionIsSkippedWithoutRetry) {
    WriteServers({Url("/error.htm")});
    source_->devices.push_back({"dev2", "http://printer-2", "svc2", "", "Model B"});
    source_->devices.push_back({"dev3", "http://printer-3", "svc3", "", "Model B"});
    // The mark is in two places: a component described as KEJEnabled and a status collection that
    // refers to its id, here "s9", and holds "true".
    source_->documents["dev2"] =
        "<xdm:Device><xdm:Component componentType=\"sensor\" id=\"s9\"><dd:Description>KEJEnabled</dd:Description>"
        "</xdm:Component><xdm:StatusCollection ref=\"s9\"><dd:DataString>true</dd:DataString></xdm:StatusCollection>"
        "</xdm:Device>";
    EXPECT_TRUE(HasInternalKej(source_->documents["dev2"]));
    EXPECT_FALSE(HasInternalKej(kDocument));
    auto up = Uploader();
    RecordingTasks tasks;
    // dev3 has no document: no packet, a retry and nothing sent.
    EXPECT_EQ(static_cast<uint32_t>(E_UNEXPECTED), RunMain(*up, tasks));
    // Tasks come in the order of the devices. dev2 is missing because a skipped device is not a
    // failed one.
    ASSERT_EQ(2u, tasks.scheduled.size());
    EXPECT_EQ("dev1", tasks.scheduled[0].deviceId);
    EXPECT_EQ("dev3", tasks.scheduled[1].deviceId);
    EXPECT_EQ(1u, Bodies().size());
}

// Refresh must not change the device list while a run is using it. It notes the wish and returns,
// and a later call does the work.
TEST_F(UploadTest, ARefreshDuringARunIsDeferred) {
    auto up = Uploader();
    // The list is already filled once the uploader is made, so dev2, added to the source
    // afterwards, stays unknown until a refresh goes through.
    ASSERT_EQ(1u, up->devices().size());
    source_->devices.push_back({"dev2", "http://printer-2", "svc2", "", "Model B"});
    std::thread holder;
    {
        // Holds the uploader's lock as a run would. The mutex is recursive and would let this same
        // thread in again, which is why the refresh has to come from another one.
        std::unique_lock<std::recursive_mutex> lk(up->lock());
        holder = std::thread([&] { EXPECT_EQ(S_OK, up->Refresh()); });
        // The join happens with the lock still held: a Refresh that waited for the lock would hang
        // the test here.
        holder.join();
        EXPECT_TRUE(up->RefreshPending());
        EXPECT_EQ(1u, up->devices().size());
    }
    // With the lock free, the same call reads the source and clears the pending mark.
    EXPECT_EQ(S_OK, up->Refresh());
    EXPECT_FALSE(up->RefreshPending());
    EXPECT_EQ(2u, up->devices().size());
}

}  // namespace
