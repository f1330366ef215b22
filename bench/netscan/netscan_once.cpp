// One directed discovery as a whole process, to time against snmpget:
//   netscan_once --configure PORT COMMUNITY   writes the settings into QV_ROOT
//   netscan_once HOST                          discovers HOST, prints its MAC
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "qvNetScan.h"
#include "registry/registry.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--configure") == 0) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\qvNetScan", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return 1;
        DWORD port = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        std::string community = argv[3];
        RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
        RegSetValueExA(key, "Communities", 0, REG_SZ, reinterpret_cast<const BYTE*>(community.c_str()),
                       static_cast<DWORD>(community.size() + 1));
        RegCloseKey(key);
        return 0;
    }
    if (argc != 2) return 2;
    SDI_startup(1);
    int count = 0;
    char mac[300] = {};
    int length = 0;
    bool ok = SDI_discoverHostName(argv[1], nullptr, 0, 0) == SDI_OK && SDI_getNumDiscoveredDevices(&count) == SDI_OK &&
              count == 1 && SDI_getMACAddress(0, mac, sizeof mac, &length) == SDI_OK;
    SDI_shutdown(1);
    if (ok) std::puts(mac);
    return ok ? 0 : 1;
}
