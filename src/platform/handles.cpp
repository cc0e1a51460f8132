#include "platform/handles.h"

namespace platform {

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

BOOL HandleObject::read(void*, DWORD, DWORD* done, OVERLAPPED*)
{
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL HandleObject::write(const void*, DWORD, DWORD* done, OVERLAPPED*)
{
    if (done) *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL HandleObject::io_control(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*)
{
    if (returned) *returned = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL HandleObject::cancel_io() { return TRUE; }

DWORD HandleObject::wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HandleObject* handle_object(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<HandleObject*>(handle);
}

BOOL CloseHandle(HANDLE handle)
{
    HandleObject* object = handle_object(handle);
    if (!object) return FALSE;
    delete object;
    return TRUE;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped)
{
    HandleObject* object = handle_object(handle);
    if (!object) {
        if (done) *done = 0;
        return FALSE;
    }
    return object->read(buffer, size, done, overlapped);
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped)
{
    HandleObject* object = handle_object(handle);
    if (!object) {
        if (done) *done = 0;
        return FALSE;
    }
    return object->write(buffer, size, done, overlapped);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, OVERLAPPED* overlapped)
{
    HandleObject* object = handle_object(handle);
    if (!object) return FALSE;
    return object->io_control(code, in, in_size, out, out_size, returned, overlapped);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms)
{
    HandleObject* object = handle_object(handle);
    if (!object) return WAIT_FAILED;
    return object->wait(timeout_ms);
}

BOOL CancelIo(HANDLE handle)
{
    HandleObject* object = handle_object(handle);
    if (!object) return FALSE;
    return object->cancel_io();
}

} // namespace platform
