// skypack beside a running host. A host's tables file in the game
// directory (skyhost.tables, as the host lays it out there) means that
// nodes may be on line while the pack runs: then every change it makes
// lies in the exclusive section the doors use, and the pilots on a node
// are passed over. Without one the pack runs as on a quiet system.
#pragma once

#include <string>

#include "data/pilot_record.h"

// The host's tables file as skypack sees it: read afresh from the file at
// every look, since a host may lay the file out anew for more nodes (only
// while no node is in use) and a mapping made earlier would read the old
// offsets.
struct HostTablesView {
    int fd = -1;  // -1: no host's tables file, a quiet system
    std::string path;
};

// The name of the tables file in the game directory, as a host lays it out.
constexpr const char* kTablesName = "skyhost.tables";

// Looks for the tables file at `path`. 1 with `view` open (and the doors'
// exclusive section usable: host_begin_exclusive) or with no file there
// (view.fd -1); 0 when a file of that name is there but is no tables file
// of this host, with `err` saying so.
int open_host_tables(const std::string& path, HostTablesView& view, std::string& err);
void close_host_tables(HostTablesView& view);

// The node on which the pilot of account `number` is, by account number
// or by host user name (`rec.host_name`), or -1. A node counts while its
// user entry names a caller, in the game or not yet: a door about to start
// is about to read the account. kNodeUnknown when the file cannot be read:
// nobody can tell, and the pilot is passed over as if on line.
constexpr int kNodeUnknown = -2;
int node_of_pilot(const HostTablesView& view, int number, const PilotRecord& rec);
