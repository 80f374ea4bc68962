// Device control requests: a request code and one argument block, passed to
// the platform's ioctl. Used for the few requests that have no slot of their
// own; the answer's size is the output block's size.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "device_internal.h"

namespace devio {

int device_io_control(qv_handle handle, uint32_t code, void* in, uint32_t /*in_size*/, void* out, uint32_t out_size,
                      uint32_t* returned, void* /*overlapped*/) {
    void* argument = out != nullptr ? out : in;
    if (handle < 0 || ioctl(static_cast<int>(handle), code, argument) != 0) {
        int error = handle < 0 ? EBADF : errno;
        QV_LOG(QV_LOG_BAD_SELECTOR, 0, kModule, "device control request 0x%x failed, error %d (%s)", code, error,
               std::strerror(error));
        return 0;
    }
    if (returned != nullptr) *returned = out != nullptr ? out_size : 0;
    return 1;
}

}  // namespace devio
