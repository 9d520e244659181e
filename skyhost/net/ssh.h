// The SSH front door: a listening TCP socket whose callers speak SSH
// (libssh, on the server's loop: net/ssh_link.h). The key exchange and the
// authentication come before the dialogue:
// - a known user logs in with the registry's password, with the dialogue's
//   delays and lockouts (three wrong passwords end the connection), or
//   with a public key added to the user (`skyhost users DIR key add`);
// - the new-user name (`new` unless --ssh-new-user says otherwise) logs in
//   without a password and signs up in the dialogue, inside the encrypted
//   channel.
// Then the caller's connection is every front door's (connection.h): the
// pty's terminal type and the client's locale pick the character set,
// UTF-8 when they say nothing, and the shell is the game. The bytes go
// through the channel (CallerKind::carried), with the session's output
// queue and back-pressure.
//
// Contracts: on the server's loop thread; ssh_door_start reads or makes the
// host keys and starts the key exchanges' threads (ssh_kex.h), and
// ssh_door_stop ends them; nothing else blocks.
#pragma once

#include <string>
#include <vector>

#include "skyhost/net/connection.h"
#include "skyhost/net/ssh_kex.h"
#include "skyhost/net/ssh_keys.h"
#include "skyhost/net/ssh_link.h"

namespace skyhost {

// What every connection of the front door shares.
struct SshDoor {
    SshServer server;
    std::vector<HostKey> keys;
    std::string new_user = "new";  // the login name that signs up
    SshKex kex;                    // the first key exchanges, off the loop
    int kex_watch = 0;
};

// Loads the host keys from `key_dir`, making those that are missing (each
// logged with its fingerprint), sets libssh up with them and starts the
// key exchanges' threads. Call after the workers have forked their hashers
// (so that those hold no host key). 1 on success; else `err` says why.
int ssh_door_start(SshDoor& door, const std::string& key_dir, std::string& err);
// Ends the threads and frees libssh's state and the keys: after the loop,
// once the connections are gone.
void ssh_door_stop(SshDoor& door);

// Listens on `spec`, ADDRESS:PORT, and takes SSH callers from then on
// (`door` started, kept by `srv` until the end); `shown` is the address it
// got. 1 on success; else `err` says why.
int ssh_listen(Server& srv, SshDoor& door, const std::string& spec, std::string& shown,
               std::string& err);
// Takes no more callers; the connections go on.
void ssh_close(Server& srv);

}  // namespace skyhost
