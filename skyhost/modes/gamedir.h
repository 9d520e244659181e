// The game directory: checks before a door is started, and the sample
// files (SR.sys with the default settings, INSTRUCT.TXT and the USERS
// folder) that the host lays out when a directory lacks them. The door
// never creates USERS itself.
#pragma once

#include <string>

namespace skyhost {

struct GameDir {
    std::string path;      // as the sysop named it
    std::string real;      // absolute, without a trailing '/'
    std::string door_arg;  // what the door gets as its game directory
};

// 1 when the directory exists and has a USERS folder (in any case).
int game_dir_ready(const std::string& path);
// Creates the directory (and its parents), USERS, and SR.sys and
// INSTRUCT.TXT when missing. 1 on success; else `err` says why.
int game_dir_create(const std::string& path, std::string& err);
// Resolves the directory for a door run. 1 on success; else `err`.
int game_dir_resolve(const std::string& path, GameDir& dir, std::string& err);

}  // namespace skyhost
