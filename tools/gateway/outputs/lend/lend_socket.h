// The lent line's Unix socket: made so that nobody else's file is ever
// taken for it, and the peers that may use it.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LEND_SOCKET_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LEND_SOCKET_H

#include <sys/types.h>

#include <string>

#include "config.h"

namespace gateway {

// A listening socket at the configured path, with its mode and group from
// the start: the file is made by bind (which never follows a symlink left
// at the path) under a umask that gives it the mode, given to the group,
// checked, and only then listened on, so that no connection comes before
// its rights are in force. A socket of the gateway's user that nobody
// listens on (left by a gateway that died) is replaced; anything else at
// the path (another's socket, a live one, a file, a symlink) is refused.
// False with why; *inode is the file's, for RemoveSocket.
bool ListenOn(const LendConfig& lend, int* fd, ino_t* inode,
              std::string* error);

// Removes the socket file, unless something else has taken its path.
void RemoveSocket(const std::string& path, ino_t inode);

// Who is at the other end of a connection, as the kernel says.
struct Peer {
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
  bool inGroup = false;  // of the configured group, primary or not
};

bool PeerOf(int fd, const LendConfig& lend, Peer* peer);

// The gateway's user, root, and the members of the configured group.
bool PeerAllowed(const Peer& peer);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LEND_SOCKET_H
