// The library's entry point, run by the loader when the library is loaded. At unload the log's own
// destructor closes the log file.
#include "DaiLibrary.h"
#include "kvaio/DebugLog.h"

namespace {

HINSTANCE g_hInstance = nullptr;

__attribute__((constructor)) void dai_library_loaded()
{
    daiLibDllMain(platform::module_from_address(reinterpret_cast<const void*>(&daiLibModuleInstance)),
                  DLL_PROCESS_ATTACH);
}

} // namespace

HINSTANCE daiLibModuleInstance() { return g_hInstance; }

BOOL daiLibDllMain(HINSTANCE instance, DWORD reason)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DebugLogInit(u"scangate.log", u"scangate.bak");
        DebugLogPrint(u"DLL_PROCESS_ATTACH : IN\r\n");
        g_hInstance = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        DebugLogTerm();
    }
    return TRUE;
}
