// Account files: the caller's own account (found by the host user's
// account number, loaded once, saved whole), and any account file read or
// written whole. Every write replaces the file through a temporary file
// and a rename (fs_replace_file), so a reader never sees half a record and
// needs no exclusive section; a read-modify-write of another pilot's
// account takes one around its read and its write.
#pragma once

#include <cstdint>

#include "data/pilot_record.h"

// The caller's account number from the host user entry (first digit run of
// the first 26 characters of account_text), as a plain int so that numbers
// outside 0..32767 can be refused: 0 when the node has no user entry.
int account_number();
// The same of any user entry (kHostUserEntrySize bytes): -1 when the
// number has more than 8 digits.
int account_number_of(const unsigned char* user_entry);

// Reads the account of the host user's account number into current_pilot:
// 1 when the file is there and its host handle is the user's (letter case
// aside), the record then carrying the file's number; 0 otherwise, with
// current_pilot holding what was read of the file, if anything (so a file
// of another person is overwritten by the enlistment that follows). No
// exclusive section: the caller's own file.
int load_pilot();
// Writes current_pilot to the account file of its pilot_number: 1 when the
// whole record is on the disk; 0 when it is not (the old file stays whole;
// the path for the caller's log line: account_file). No exclusive section.
int save_pilot();
// 1 when `path` can be opened for reading (it is opened and closed again).
int file_exists(const char* path);

// Reads an account file image into `rec` (at most 416 bytes; a shorter
// file fills only the start of `rec`): 1 when the file could be opened and
// read. No exclusive section: a read sees one whole record; a caller that
// writes the record back takes one around the read and the write.
int read_pilot_file(const char* path, PilotRecord& rec);
// 1 when the file at `path` holds a whole record (416 bytes or more). A
// shorter file is a damaged account: what it lacks reads as the fields of
// the record it was read into (empty for the scans and the duel), so
// writing it back would put a made-up pilot over it. The duel and the
// robbery touch whole records only.
int whole_record(const char* path);
// Replaces an account file with `rec`: 1 when the whole record is on the
// disk, 0 when not (the old file stays whole). Takes no section.
int write_pilot_file(const char* path, const PilotRecord& rec);
// write_pilot_file inside an exclusive section of its own (the caller may
// hold one already): the write-back of another pilot's account.
int write_back_pilot(const char* path, const PilotRecord& rec);
// The duel's write-back of its opponent: inside one exclusive section, and
// only while this door still holds the opponent's busy lock (`number`). 0,
// writing nothing, when it does not.
int write_back_held(const char* path, int16_t number, const PilotRecord& rec);

// 1 when the pilot's host user is on some node other than `skip_node`
// whose program_name is the game's marker (-1: every node counts).
int pilot_in_game(const PilotRecord& rec, int skip_node);
