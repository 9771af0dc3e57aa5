// Files the gateway reads whole at the start (its configuration, a broker
// password): only regular files, and only up to a size that fits what
// they hold, so that a wrong path (a directory, a FIFO with no writer,
// /dev/zero) is refused at once instead of hanging the start or filling
// the memory.
#ifndef ZUMIK_TOOLS_GATEWAY_BOUNDED_FILE_H
#define ZUMIK_TOOLS_GATEWAY_BOUNDED_FILE_H

#include <cstddef>
#include <string>

namespace gateway {

// The whole file in *text; false with why not ("no such file",
// "permission denied", "a directory, not a file", "2000000 bytes, more
// than 1 MiB").
bool ReadBoundedFile(const std::string& path, std::size_t mostBytes,
                     std::string* text, std::string* why);

// "1 MiB", "64 KiB", "100 bytes".
std::string SizeText(std::size_t bytes);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_BOUNDED_FILE_H
