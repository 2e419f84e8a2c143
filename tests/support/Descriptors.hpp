#pragma once

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace kestrel::testing {

// True when fd is an open C runtime descriptor of this process.
inline bool isOpenDescriptor(int fd)
{
#if defined(_WIN32)
    return ::_get_osfhandle(fd) != -1;
#else
    return ::fcntl(fd, F_GETFD) != -1;
#endif
}

}  // namespace kestrel::testing
