/* qvNetScan: network discovery of printers over SNMP v1/v2c.
 *
 * Plain C entry points. Every call returns SDI_OK (0) on success and
 * SDI_FAIL (1) on failure. The list of discovered devices that the discover
 * calls fill and the get calls read belongs to the calling thread, so two
 * threads that look up devices at the same time never read each other's
 * results.
 *
 * Settings, in the registry key HKLM "SOFTWARE\Corvanne\qvNetScan":
 *   "Communities"  REG_SZ, community names separated by "," (default
 *                  "public"); each request tries them in turn. Never logged.
 *   "Targets"      REG_SZ, the addresses that a search of all devices asks,
 *                  separated by "," or blanks (default: the broadcast address
 *                  of each local IPv4 network).
 *   "Version"      REG_DWORD, 1 for SNMP v1, 2 for v2c (default 2).
 *   "Port"         REG_DWORD, the agents' UDP port (default 161).
 *   "Timeout"      REG_DWORD, milliseconds to wait for an answer (default 2000).
 *   "Retries"      REG_DWORD, resends of an unanswered request (default 1).
 */
#ifndef QVNETSCAN_H
#define QVNETSCAN_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SDI_API __attribute__((visibility("default")))
#else
#define SDI_API
#endif

#define SDI_OK 0
#define SDI_FAIL 1

/* Prepares the library (net-snmp) for use; calls nest. */
SDI_API int SDI_startup(int version);
/* Ends one SDI_startup. */
SDI_API int SDI_shutdown(int version);

/* Forgets the calling thread's discovered devices. */
SDI_API int SDI_clearDiscoveredDevices(void);

/* Asks every target of the "Targets" setting and adds each answering device
 * whose model matches modelFilter (a pattern with "*" and "?", without
 * regard to case; empty or null matches every model). The other arguments
 * are accepted for compatibility and not used. */
SDI_API int SDI_startDiscoveringDevices(const char* modelFilter, int reserved1, int reserved2, int reserved3,
                                        int reserved4, int reserved5, int reserved6, int reserved7);
/* Asks the device at a host name or address (IPv4 or IPv6 text) and adds it
 * when its model matches; failure only for bad arguments or a name that
 * does not resolve (a silent device adds nothing and is no failure). */
SDI_API int SDI_discoverHostName(const char* hostName, const char* modelFilter, int reserved1, int reserved2);
/* Searches the targets for the device with this hardware address (any of
 * "001122334455", "00:11:22:33:44:55", "00-11-22-33-44-55", any case). */
SDI_API int SDI_discoverMAC(const char* macAddress, const char* modelFilter, int reserved1, int reserved2);

/* The number of devices in the calling thread's list. */
SDI_API int SDI_getNumDiscoveredDevices(int* count);

/* Device fields of entry `index`, as text with a terminating zero in
 * buffer (bufferSize bytes); *length gets the text's length. A field that
 * the device did not report, or that does not fit, is a failure. */
SDI_API int SDI_getIPAddress(int index, char* buffer, int bufferSize, int* length);
/* The device's IPv6 addresses, separated by single blanks. */
SDI_API int SDI_getIPv6Addresses(int index, char* buffer, int bufferSize, int* reserved, int* length);
/* The hardware address as twelve upper-case hex digits ("0011223344AA"). */
SDI_API int SDI_getMACAddress(int index, char* buffer, int bufferSize, int* length);
SDI_API int SDI_getModelName(int index, char* buffer, int bufferSize, int* length);
SDI_API int SDI_getManufacturer(int index, char* buffer, int bufferSize, int* length);

#ifdef __cplusplus
}
#endif

#endif /* QVNETSCAN_H */
