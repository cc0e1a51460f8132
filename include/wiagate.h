/* Entry points of libwiagate.so, the scanner's still-image driver, an in-process component server
   that the still-image service loads: it hands out class objects for the driver object's class and
   tells the service when it may be unloaded. Every other symbol of the library is hidden. */
#pragma once

#include "platform/com.h"
#include "platform/module.h"

#define WIAGATE_API extern "C" __attribute__((visibility("default")))

/* The class of the driver object, under which the scanner's installation registers the driver. */
#define WIAGATE_CLSID_TEXT "{5C1E7A42-9B3D-4F6E-A8C1-2D7B90E4F316}"
inline constexpr CLSID CLSID_WiaGateDevice{0x5C1E7A42, 0x9B3D, 0x4F6E,
                                           {0xA8, 0xC1, 0x2D, 0x7B, 0x90, 0xE4, 0xF3, 0x16}};

/* The file name the service loads. */
#define WIAGATE_MODULE_NAME "libwiagate.so"

/* Loader notifications: TRUE for every reason. */
WIAGATE_API BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);
/* A new class object for CLSID_WiaGateDevice, asked for as IUnknown or IClassFactory. */
WIAGATE_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
/* S_OK when no object of the library is alive and no server lock is held, else S_FALSE. */
WIAGATE_API HRESULT DllCanUnloadNow(void);
/* Delay-load hook; takes nothing and returns 0. */
WIAGATE_API int DliHook(void);
