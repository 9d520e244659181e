// Busy locks, USERS/%.08d.lok: the file that keeps two nodes from duelling
// the same pilot at once. A duel holds its opponent's lock for the whole
// fight: the door that creates it keeps it open with an open-file-
// description lock on it (F_OFD_SETLK), which the kernel drops when the
// door ends in any way. So a lock file that nobody holds is the left-over
// of a door that died in a duel, and a lock that is held is a live duel. A
// door holds at most one lock (`held_lock` of the game's state).
#pragma once

#include <cstdint>

// Creates and holds the busy lock of `number` inside an exclusive section
// of its own (the caller may hold one already), then gives up the time
// slice. 1 when this door now holds it; 0 when a lock file of that pilot
// exists already (live or left over), when this door holds a lock already,
// or when the lock cannot be made (logged).
int lock_pilot(int16_t number);
// 1 while this door holds the busy lock of `number` and that lock is still
// the file of the lock's name (nobody removed it meanwhile).
int holds_lock(int16_t number);
// Removes the busy lock of `number` that this door holds; 1 when it was
// removed, 0 when this door holds none of that pilot or it was gone. No
// section.
int unlock_pilot(int16_t number);
// Removes whatever busy lock this door holds: every way out of the door
// calls it.
void release_held_lock();
// The arrival of `number`, inside an exclusive section of its own: 1 when
// a duel on another node holds that pilot's busy lock; a lock file that no
// door holds (or that is no lock at all) is removed, and the result is 0.
int pilot_held_in_duel(int16_t number);
