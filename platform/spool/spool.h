// The print system: queues, their ports, drivers, jobs and printer data.
// Win32 signatures over one of two back ends, chosen by HKLM
// "SOFTWARE\Corvanne\Tessaly\Spool" value "Backend": "cups" (libcups, the
// server of CUPS_SERVER or the client configuration), "store" (queues kept in
// the registry under the Printers key, for tests and machines without CUPS),
// or missing/"auto": CUPS when a scheduler answers, else the store.
//
// Both back ends keep the port-monitor tables ("...\Print\Monitors\<monitor>
// \Ports\<port>") and printer data ("...\Print\Printers\<queue>\<key>") in the
// registry. A CUPS queue's device URI becomes its port:
//   socket://host[:port]      -> "IP_host[_port]", Standard TCP/IP, protocol 1
//   lpd://host[:port]/queue   -> "IP_host[_port]_queue", protocol 2
//   usb://...                 -> "USB001", "USB002"... (stable per URI)
//   ipp(s)://, http(s)://     -> "QVPLTAPORT_host[_port]"; its transceiver
//                                answers "GetUriAddress" with "PORT://./host"
//   anything else             -> the URI itself
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "base/types.h"

#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
#define PRINTER_ENUM_NAME 0x00000008u

#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ACCESS_ENUMERATE 0x00000002u
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ACCESS_MANAGE_LIMITED 0x00000040u
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
#define SERVER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE)

#define PRINTER_ATTRIBUTE_QUEUED 0x00000001u
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002u
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_SHARED 0x00000008u
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000u

#define PRINTER_STATUS_PAUSED 0x00000001u
#define PRINTER_STATUS_ERROR 0x00000002u
#define PRINTER_STATUS_PRINTING 0x00000400u
#define PRINTER_STATUS_OFFLINE 0x00000080u

#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_COMPLETE 0x00001000u

#define PRINTER_CHANGE_ADD_JOB 0x00000100u
#define PRINTER_CHANGE_SET_JOB 0x00000200u
#define PRINTER_CHANGE_DELETE_JOB 0x00000400u
#define PRINTER_CHANGE_WRITE_JOB 0x00000800u
#define PRINTER_CHANGE_JOB 0x0000FF00u

#define PRINTER_NOTIFY_TYPE 0x00
#define JOB_NOTIFY_TYPE 0x01
#define PRINTER_NOTIFY_OPTIONS_REFRESH 0x00000001u
#define PRINTER_NOTIFY_INFO_DISCARDED 0x00000001u
#define JOB_NOTIFY_FIELD_PRINTER_NAME 0x00
#define JOB_NOTIFY_FIELD_MACHINE_NAME 0x01
#define JOB_NOTIFY_FIELD_PORT_NAME 0x02
#define JOB_NOTIFY_FIELD_USER_NAME 0x03
#define JOB_NOTIFY_FIELD_DATATYPE 0x05
#define JOB_NOTIFY_FIELD_STATUS 0x0A
#define JOB_NOTIFY_FIELD_DOCUMENT 0x0D
#define JOB_NOTIFY_FIELD_PRIORITY 0x0E
#define JOB_NOTIFY_FIELD_POSITION 0x0F
#define JOB_NOTIFY_FIELD_SUBMITTED 0x10
#define JOB_NOTIFY_FIELD_TOTAL_PAGES 0x14
#define JOB_NOTIFY_FIELD_PAGES_PRINTED 0x15

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#ifndef ERROR_INVALID_PRINTER_NAME
#define ERROR_INVALID_PRINTER_NAME 1801L
#endif
#ifndef ERROR_UNKNOWN_PRINTER_DRIVER
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#endif
#ifndef ERROR_UNKNOWN_PORT
#define ERROR_UNKNOWN_PORT 1796L
#endif
#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif
#ifndef ERROR_INVALID_FUNCTION
#define ERROR_INVALID_FUNCTION 1L
#endif

typedef struct _SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;

typedef struct _PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPVOID pDevMode;
    DWORD DesiredAccess;
} PRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    LPVOID pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    LPVOID pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
} PRINTER_INFO_2W, *LPPRINTER_INFO_2W;

typedef struct _PRINTER_INFO_4W {
    LPWSTR pPrinterName;
    LPWSTR pServerName;
    DWORD Attributes;
} PRINTER_INFO_4W, *LPPRINTER_INFO_4W;

typedef struct _PRINTER_INFO_5W {
    LPWSTR pPrinterName;
    LPWSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5W, *LPPRINTER_INFO_5W;

typedef struct _PRINTER_ENUM_VALUESW {
    LPWSTR pValueName;
    DWORD cbValueName;  // bytes, the terminating NUL included
    DWORD dwType;
    LPBYTE pData;
    DWORD cbData;
} PRINTER_ENUM_VALUESW, *PPRINTER_ENUM_VALUESW;

typedef struct _DRIVER_INFO_2W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
} DRIVER_INFO_2W, *LPDRIVER_INFO_2W;

typedef struct _JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
} JOB_INFO_1W, *LPJOB_INFO_1W;

typedef struct _PRINTER_NOTIFY_OPTIONS_TYPE {
    WORD Type;
    WORD Reserved0;
    DWORD Reserved1;
    DWORD Reserved2;
    DWORD Count;
    WORD* pFields;
} PRINTER_NOTIFY_OPTIONS_TYPE, *PPRINTER_NOTIFY_OPTIONS_TYPE;

typedef struct _PRINTER_NOTIFY_OPTIONS {
    DWORD Version;  // 2
    DWORD Flags;
    DWORD Count;
    PPRINTER_NOTIFY_OPTIONS_TYPE pTypes;
} PRINTER_NOTIFY_OPTIONS, *PPRINTER_NOTIFY_OPTIONS;

typedef struct _PRINTER_NOTIFY_INFO_DATA {
    WORD Type;
    WORD Field;
    DWORD Reserved;
    DWORD Id;
    union {
        DWORD adwData[2];
        struct {
            DWORD cbBuf;
            LPVOID pBuf;
        } Data;
    } NotifyData;
} PRINTER_NOTIFY_INFO_DATA, *PPRINTER_NOTIFY_INFO_DATA;

typedef struct _PRINTER_NOTIFY_INFO {
    DWORD Version;
    DWORD Flags;
    DWORD Count;
    PRINTER_NOTIFY_INFO_DATA aData[1];
} PRINTER_NOTIFY_INFO, *PPRINTER_NOTIFY_INFO;

// The Standard TCP/IP monitor's "GetConfigInfo" input and answer.
typedef struct _CONFIG_INFO_DATA_1 {
    BYTE Reserved[128];
    DWORD dwVersion;
} CONFIG_INFO_DATA_1;

#define MAX_PORTNAME_LEN 64
#define MAX_NETWORKNAME_LEN 49
#define MAX_SNMP_COMMUNITY_STR_LEN 33
#define MAX_QUEUENAME_LEN 33
#define MAX_IPADDR_STR_LEN 16
#define PROTOCOL_RAWTCP_TYPE 1
#define PROTOCOL_LPR_TYPE 2

typedef struct _PORT_DATA_1 {
    WCHAR sztPortName[MAX_PORTNAME_LEN];
    DWORD dwVersion;
    DWORD dwProtocol;
    DWORD cbSize;
    DWORD dwReserved;
    WCHAR sztHostAddress[MAX_NETWORKNAME_LEN];
    WCHAR sztSNMPCommunity[MAX_SNMP_COMMUNITY_STR_LEN];
    DWORD dwDoubleSpool;
    WCHAR sztQueue[MAX_QUEUENAME_LEN];
    WCHAR sztIPAddress[MAX_IPADDR_STR_LEN];
    BYTE Reserved[540];
    DWORD dwPortNumber;
    DWORD dwSNMPEnabled;
    DWORD dwSNMPDevIndex;
} PORT_DATA_1;

extern "C" {
// flags: PRINTER_ENUM_LOCAL and/or PRINTER_ENUM_CONNECTIONS; name: null (this
// machine); level 2, 4 or 5. The records and their texts are packed into buffer;
// a short buffer fails with ERROR_INSUFFICIENT_BUFFER and *needed set.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned);
// name: a queue, null for the local server, or ",XcvPort <port>" /
// ",XcvMonitor <monitor>" for a transceiver. The handle carries exactly the
// rights asked for (PRINTER_ACCESS_USE when defaults are null); a call that
// needs more fails with ERROR_ACCESS_DENIED. Queues on other machines
// ("\\server\...") fail with ERROR_INVALID_PRINTER_NAME.
BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, LPPRINTER_DEFAULTSW defaults);
BOOL ClosePrinter(HANDLE printer);
// level 2, 4 or 5.
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed);
// environment is ignored (one driver per queue); level 2.
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed);
// Win32 error codes as results. SetPrinterDataEx needs PRINTER_ACCESS_ADMINISTER.
DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD cbData, LPDWORD needed);
DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD cbData);
// The same in the key "PrinterDriverData". SetPrinterDataA takes the name and
// text data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the ANSI code page and
// stores the text as UTF-16, as long as given (a terminator only when cbData
// held one; cbData 0 stores an empty value of size 0).
DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD cbData, LPDWORD needed);
// Every value of a printer-data key: the records first, then their names
// and data; ERROR_MORE_DATA with needed when cbBuf is short (a query with
// cbBuf 0 answers so for any key that exists), ERROR_FILE_NOT_FOUND for a
// key that does not.
DWORD EnumPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned);
// The subkey names of a printer-data key, each ended by a NUL and the list
// by one more; a key without subkeys gives the empty list (needed 2),
// ERROR_MORE_DATA and ERROR_FILE_NOT_FOUND as above.
DWORD EnumPrinterKeyW(HANDLE printer, LPCWSTR keyName, LPWSTR subkeys, DWORD cbSubkey, LPDWORD needed);
// Both need PRINTER_ACCESS_ADMINISTER; ERROR_FILE_NOT_FOUND when there is
// nothing to delete. DeletePrinterKeyW takes the key with all its subkeys.
DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName);
DWORD DeletePrinterKeyW(HANDLE printer, LPCWSTR keyName);
DWORD SetPrinterDataA(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD cbData);
// level 1; the queue's jobs that have not ended, from firstJob on, at most count.
BOOL EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned);
// Job changes of one queue. filter: PRINTER_CHANGE_* job bits (others are not
// watched); options: null or the job fields to report (JOB_NOTIFY_TYPE). The
// handle is waitable (WaitForMultipleObjects) and signalled when a job is
// added, changed or leaves the queue; the queue's jobs are polled while it
// lives (HKLM kSettingsKey "PollInterval" ms, 5,000 when missing or 0). A
// queue that cannot be opened: INVALID_HANDLE_VALUE and the error.
HANDLE FindFirstPrinterChangeNotification(HANDLE printer, DWORD filter, DWORD options, LPVOID printerNotifyOptions);
// The changes since the last call into *changes, and resets the handle. With
// info and options: PRINTER_NOTIFY_OPTIONS_REFRESH lists the asked fields of
// every job in the queue now, else those of the jobs that changed; texts as
// UTF-16 (cbBuf with the terminator), SUBMITTED as a UTC SYSTEMTIME, numbers
// in adwData[0]. Freed with FreePrinterNotifyInfo.
BOOL FindNextPrinterChangeNotification(HANDLE change, LPDWORD changes, LPVOID options, LPVOID* info);
BOOL FindClosePrinterChangeNotification(HANDLE change);
BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO info);
// Transceiver commands: "GetUriAddress" (QVPLTAPORT ports) and
// "GetConfigInfo" (Standard TCP/IP ports, input CONFIG_INFO_DATA_1 version 1,
// answer PORT_DATA_1). TRUE when the command ran; *status is its Win32 result.
BOOL XcvDataW(HANDLE xcv, LPCWSTR dataName, LPBYTE input, DWORD cbInput, LPBYTE output, DWORD cbOutput, LPDWORD needed, LPDWORD status);
}

namespace qv::spool {

enum class Backend { Store, Cups };
// The back end the calls use now (the setting, "auto" decided once per process).
Backend CurrentBackend();

// The registry paths (below HKLM) both back ends share.
extern const char16_t kPrintersKey[];   // SYSTEM\CurrentControlSet\Control\Print\Printers
extern const char16_t kMonitorsKey[];   // SYSTEM\CurrentControlSet\Control\Print\Monitors
extern const char16_t kSettingsKey[];   // SOFTWARE\Corvanne\Tessaly\Spool
// The WSD-style port table: kMonitorsKey\"WSD Port"\Ports\<port>, value
// "IPAddress" (REG_SZ, or REG_MULTI_SZ whose last entry is the address).
extern const char16_t kWsdMonitor[];

// The address behind a WSD-style port name ("WSD-..."), from the table; empty
// when the port is unknown or has no address.
std::u16string WsdPortAddress(std::u16string_view port);

// The port a device URI maps to (see above); writes its monitor entry.
std::u16string PortForDeviceUri(const std::string& uri);

// --- the store back end's contents (tests, tools, machines without CUPS) ----
struct StoreQueue {
    std::u16string name;
    std::u16string port;
    std::u16string driver;
    std::u16string share;      // empty: not shared
    std::u16string server;     // non-empty: a connection to that server ("\\host")
    std::u16string comment;
    std::u16string location;
    DWORD status = 0;
};
struct StoreJob {
    std::u16string document;
    std::u16string user;
    std::u16string machine;
    std::u16string datatype = u"RAW";
    DWORD status = 0;          // JOB_STATUS_*
    DWORD totalPages = 0;
};
// Win32 error codes: adding an existing name replaces it; removing a missing
// one is ERROR_INVALID_PRINTER_NAME.
DWORD StoreAddQueue(const StoreQueue& queue);
DWORD StoreRemoveQueue(std::u16string_view name);
// A Standard TCP/IP port (protocol 1 raw, 2 LPR) in monitor "Standard TCP/IP Port".
DWORD StoreAddTcpPort(std::u16string_view port, DWORD protocol, DWORD portNumber, std::u16string_view hostName,
                      std::u16string_view ipAddress, std::u16string_view hwAddress = u"",
                      std::u16string_view monitor = u"Standard TCP/IP Port");
// A WSD-style port with its addresses (the last one answers).
DWORD StoreAddWsdPort(std::u16string_view port, const std::vector<std::u16string>& addresses);
// A job on a store queue; *jobId gets its number.
DWORD StoreAddJob(std::u16string_view queue, const StoreJob& job, DWORD* jobId);
// A store job's new status; a job that is not there: ERROR_INVALID_PARAMETER.
DWORD StoreSetJobStatus(std::u16string_view queue, DWORD jobId, DWORD status);
// A store job ends and leaves its queue (the spooler forgets ended jobs).
DWORD StoreEndJob(std::u16string_view queue, DWORD jobId);

// Seconds since 1970 as a UTC SYSTEMTIME.
SYSTEMTIME UtcSystemTime(int64_t seconds);

// The originating machine of jobs printed here: "\\" and the computer name
// (GetComputerNameW).
std::u16string LocalMachineName();

// --- change notification -----------------------------------------------------
// While a watch lives, the CUPS back end is polled (HKLM kSettingsKey value
// "PollInterval", milliseconds, 5,000 when missing or 0) and every change of
// the set of queues (names, device URIs, makes and models, sharing) sets the
// value "ChangeID" of the Printers key, so RegNotifyChangeKeyValue wakes
// its watchers. The store back end needs no poll: its queues live under that
// key. Watches may nest; the poll runs once per process.
class QueueWatch {
public:
    QueueWatch();
    ~QueueWatch();
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;
};
// One poll now (what the watch's thread does each interval); true when it
// bumped the key. The first poll of a process only records the state.
bool PollQueuesOnce();

}  // namespace qv::spool
