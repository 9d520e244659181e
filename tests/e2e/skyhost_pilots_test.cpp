// skyhost pilots: the sysop's editor over the account files, beside doors
// that may be running: list, show, set (checked field by field, refused
// while the pilot is on a node or in a duel, seen by the pilot's next
// visit) and remove (as skypack removes a pilot, the pot rule included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "data/pilot_record.h"
#include "link/helpers.h"
#include "skyhost/core/common.h"
#include "tests/scripted_host.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost::testing;

namespace {

// The door's command prompt. Waiting for it a second time, after a command, returns that command's
// output.
const char* kPrompt = "\r\r(AF - SRC): ";

// What one run of the command left: its exit code, the answer on out, and on err the refusals as
// well as the log line of a change that was made.
struct Result {
    int code;
    std::string out, err;
};

// Runs the real program as a child and waits for its end. The words given follow the game
// directory, so {"show", "7"} becomes: pilots GAME_DIR show 7.
Result pilots(const std::string& game, std::vector<std::string> words) {
    words.insert(words.begin(), {"pilots", game});
    Child c;
    c.start(skyhost_program(), words);
    int code = c.wait_exit();
    return {code, c.output(), c.error_output()};
}

// SR.sys of the demo with line 17 (the pack's keep-gold flag) as given.
std::string settings(const std::string& keep_gold) {
    std::string demo;
    EXPECT_TRUE(skyhost::read_file(demo_dir() + "/SR.sys", demo));
    std::vector<std::string> lines = skyhost::split_lines(demo);
    lines.resize(21);
    lines[16] = keep_gold;
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(SkyhostPilots, ListAndShowEveryField) {
    TempGameDir dir;
    PilotRecord ice = make_pilot(7, "Iceman", "Kazansky");
    ice.airfield = 4;
    ice.bank = 70000;
    ice.jet = 3;
    // Pilot 42 is written before pilot 7, yet the list must come out in the order of the numbers:
    // 7, 9, 42.
    write_account(dir, make_pilot());
    write_account(dir, ice);
    dir.write("USERS/00000009.ACC", std::string(100, 'x'));  // a damaged account

    Result list = pilots(dir.path(), {"list"});
    ASSERT_EQ(list.code, 0) << list.err;
    std::vector<std::string> lines = skyhost::split_lines(list.out);
    // The heading and three pilots. The damaged account keeps its row, and list still ends with 0.
    ASSERT_EQ(lines.size(), 4u) << list.out;
    EXPECT_EQ(lines[0], "PILOT  CALL SIGN        AIRFIELD        CASH        BANK  LAST PLAYED");
    EXPECT_EQ(lines[1], "    7  Iceman                  4          50       70000  " +
                            std::string(date_stamp()));
    EXPECT_TRUE(has(lines[2], "    9  xxxxxxxxxxxxxxx") && has(lines[2], "(damaged: short)"))
        << lines[2];
    // The first 32 characters reach up to the airfield; cash, bank and date are left out of this
    // comparison.
    EXPECT_EQ(lines[3].substr(0, 32), "   42  Maverick                1");

    Result show = pilots(dir.path(), {"show", "7"});
    ASSERT_EQ(show.code, 0) << show.err;
    lines = skyhost::split_lines(show.out);
    ASSERT_EQ(lines.size(), pilot_fields().size()) << show.out;
    // Each line must begin with the field's name in the order of pilot_fields(). The blank after
    // the name keeps a field from matching a longer name that starts the same way.
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i].rfind(pilot_fields()[i].name + std::string(" "), 0), 0u) << lines[i];
    for (const char* line : {"call_sign         \"Iceman\"", "host_handle       \"Kazansky\"",
                             "jet               3 (A-4F Skyhawk)", "bank              70000",
                             "quip_miss         \"Missed me!\"", "reserved          00 00"})
        EXPECT_TRUE(has(show.out, std::string(line) + "\n")) << line << "\n" << show.out;

    // show on the damaged account tells its size against the 416 bytes of a whole record.
    EXPECT_TRUE(has(pilots(dir.path(), {"show", "9"}).out, "holds 100 bytes of 416"));
    Result none = pilots(dir.path(), {"show", "3"});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(has(none.err, "there is no pilot 3")) << none.err;

    TempGameDir empty;
    EXPECT_EQ(pilots(empty.path(), {"list"}).out, "No pilots yet.\n");
}

// The change is written whole, logged with the old and the new values, and
// is what the pilot finds at the next visit.
TEST(SkyhostPilots, SetThenTheDoorShowsTheChange) {
    TempGameDir dir;
    write_account(dir, make_pilot());
    // One command sets four fields. dead=0 is the value the pilot already has, and it is still
    // reported, as 0 -> 0.
    Result set =
        pilots(dir.path(), {"set", "42", "cash=5000", "jet=3", "quip_hit=Not again!", "dead=0"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out,
              "Pilot 42 (Maverick): cash 50 -> 5000, jet 0 (Hell-Cat) -> 3 (A-4F Skyhawk), "
              "quip_hit \"Ouch!\" -> \"Not again!\", dead 0 -> 0.\n");
    EXPECT_TRUE(has(set.err,
                    "pilots: pilot 42 \"Maverick\" changed: cash 50 -> 5000, jet 0 "
                    "(Hell-Cat) -> 3 (A-4F Skyhawk), quip_hit \"Ouch!\" -> \"Not "
                    "again!\", dead 0 -> 0"))
        << set.err;
    // The expected file is built from a fresh pilot with the same three changes and encoded whole.
    // Comparing all its bytes also catches a change to a field that was not named.
    PilotRecord want = make_pilot();
    want.cash = 5000;
    want.jet = 3;
    set_field(want.quip_hit, kQuipWidth, "Not again!");
    unsigned char want_image[kPilotRecordSize];
    encode_pilot(want, want_image);
    EXPECT_EQ(dir.read("USERS/00000042.ACC"),
              std::string(reinterpret_cast<char*>(want_image), kPilotRecordSize))
        << "every other byte as it was";

    // The door starts after the change, so what STATUS shows must have come from the account on
    // disk.
    ScriptedHost host(dir.path());
    host.start();
    host.wait_for(kPrompt);
    host.type("STATUS");
    std::string status = host.wait_for(kPrompt);
    EXPECT_TRUE(has(status, "Jet                : A-4F Skyhawk")) << status;
    EXPECT_TRUE(has(status, "Money left         : 5000")) << status;
    host.type("QUIT");
    EXPECT_EQ(host.wait_exit(), 0);
}

// What the game would not make of a record is refused whole, and nothing
// is written.
TEST(SkyhostPilots, SetRefusesWhatTheGameWouldNotMake) {
    TempGameDir dir;
    dir.write("SR.sys", settings("YES"));
    write_account(dir, make_pilot());
    dir.write("USERS/00000009.ACC", std::string(100, 'x'));
    // The bytes of the account before the first refusal; each case below must leave the file
    // exactly like this.
    std::string before = dir.read("USERS/00000042.ACC");
    struct Case {
        std::vector<std::string> words;
        const char* says;
    };
    // Many values lie just past a limit: 4294967296 is one more than 32 bits hold, the call sign A
    // to P has 16 letters where 15 are allowed, and the quip has 62 characters where 61 are. With
    // cash=900, airfield=2 and hit_points=30 the strength is measured at the new airfield, and the
    // good cash value is dropped along with the bad one. Cash=3 shows that field names are
    // case-sensitive.
    const Case cases[] = {
        {{"cash=-1"}, "cash takes a whole number of gold from 0 to 4294967295, not -1"},
        {{"bank=4294967296"}, "bank takes a whole number of gold from 0 to 4294967295"},
        {{"cash=12gold"}, "not 12gold"},
        {{"jet=15"}, "jet takes the number of a jet, 0 to 14, not 15"},
        {{"weapon=-1"}, "weapon takes the number of a weapon system, 0 to 14"},
        {{"airfield=32"}, "airfield takes 1 to 31, not 32"},
        {{"dead=2"}, "dead takes 0 to 1"},
        {{"hit_points=11"}, "hit_points 11 is above the full strength at airfield 1 (10)"},
        {{"cash=900", "airfield=2", "hit_points=30"}, "above the full strength at airfield 2"},
        {{"call_sign=Mav Rick"}, "call_sign takes 1 to 15 letters"},
        {{"call_sign=quit"}, "call_sign takes 1 to 15 letters"},
        {{"call_sign=ABCDEFGHIJKLMNOP"}, "call_sign takes 1 to 15 letters"},
        {{"call_sign="}, "call_sign takes 1 to 15 letters"},
        {{"last_played=13/01/125"}, "last_played takes a date stamp"},
        {{"quip_hit=" + std::string(62, 'q')}, "quip_hit takes at most 61 characters"},
        {{"host_handle=Bad\x01"}, "host_handle takes at most 32 characters without control"},
        {{"pilot_number=3"}, "pilot_number is the number of the account file"},
        {{"reserved=1"}, "reserved bytes have no meaning"},
        {{"colour=3"}, "has no field colour; its fields: call_sign, host_name"},
        {{"Cash=3"}, "has no field Cash"},
        {{"cash"}, "set takes FIELD=VALUE, not cash"},
        {{"cash=1", "cash=2"}, "cash is given twice"},
    };
    // The words of a case follow set 42, so several FIELD=VALUE words are judged as one change: if
    // one is refused, none is written.
    for (const Case& c : cases) {
        std::vector<std::string> words = {"set", "42"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Result r = pilots(dir.path(), words);
        EXPECT_EQ(r.code, 1) << c.says;
        EXPECT_TRUE(has(r.err, c.says) && has(r.err, "nothing was changed")) << r.err;
        EXPECT_EQ(dir.read("USERS/00000042.ACC"), before) << c.says;
    }
    struct Target {
        std::vector<std::string> words;
        const char* says;
    };
    // Here the trouble is the pilot or the command rather than a value: no such account, a number
    // out of range, a short account file, set without a field, and an unknown word.
    const Target targets[] = {
        {{"set", "99", "cash=1"}, "there is no pilot 99 (no USERS/00000099.ACC)"},
        {{"set", "40000", "cash=1"}, "a pilot's number is 0 to 32767, not 40000"},
        {{"set", "9", "cash=1"}, "holds 100 bytes of 416: set writes no made-up pilot"},
        {{"remove", "99"}, "there is no pilot 99"},
        {{"set", "42"}, "usage: skyhost pilots GAME_DIR"},
        {{"rename", "42"}, "usage: skyhost pilots GAME_DIR"},
    };
    for (const Target& t : targets) {
        Result r = pilots(dir.path(), t.words);
        EXPECT_EQ(r.code, 1) << t.says;
        EXPECT_TRUE(has(r.err, t.says)) << r.err;
    }
    // The short account was a target too, and it must be neither repaired nor filled up.
    EXPECT_EQ(dir.read("USERS/00000009.ACC"), std::string(100, 'x'));
    Result gone = pilots(dir.file("nowhere"), {"list"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_TRUE(has(gone.err, "does not exist")) << gone.err;
}

// A pilot whose door runs may save over any change at any moment, and one
// held in a duel is about to be written back: both are refused until they
// are gone, and then the change goes through.
TEST(SkyhostPilots, RefusedWhileThePilotIsOnANodeOrHeldInADuel) {
    TempGameDir dir;
    dir.write("SR.sys", settings("YES"));
    write_account(dir, make_pilot());
    // The node table is kept in a file of the game directory, where a pilots command running as
    // its own process can find it.
    auto tables = std::make_shared<HostTables>(4, 0, dir.file("skyhost.tables"));
    ScriptedHost host(dir.path(), tables);
    host.start();
    // The prompt shows that the pilot is in the game, so the commands below do not run ahead of
    // the arrival.
    host.wait_for(kPrompt);
    std::string before = dir.read("USERS/00000042.ACC");
    // set and remove must both be refused with the same answer, and the account must stay as it
    // was through both.
    for (std::vector<std::string> words :
         {std::vector<std::string>{"set", "42", "cash=9999"}, {"remove", "42"}}) {
        Result r = pilots(dir.path(), words);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(has(r.err, "pilot 42 is on node 1; try again once the pilot has left"))
            << r.err;
    }
    EXPECT_EQ(dir.read("USERS/00000042.ACC"), before);
    host.type("QUIT");
    ASSERT_EQ(host.wait_exit(), 0);
    tables->set_user(1, "", "", "", 0);  // the host gives the node up
    // The door may have saved the pilot on the way out, so the bytes to compare with are read
    // again.
    before = dir.read("USERS/00000042.ACC");

    // A duel on another node holds the pilot's busy lock.
    int lock = open(dir.file("USERS/00000042.lok").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    // The zeroed fields mean a range from the start of the file to its end, however long it grows.
    // A lock of the F_OFD kind also needs its l_pid to be 0.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    // This lock belongs to the open file and not to the process, and the pilots command meets it
    // as a lock held by someone else.
    ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &fl), 0);
    Result held = pilots(dir.path(), {"set", "42", "cash=9999"});
    EXPECT_EQ(held.code, 1);
    EXPECT_TRUE(has(held.err, "pilot 42 is held in a duel on another node")) << held.err;
    EXPECT_EQ(dir.read("USERS/00000042.ACC"), before);
    // Closing the last descriptor drops the lock, but the .lok file stays. The set that follows
    // must succeed, so the file's mere presence does not hold a pilot.
    close(lock);  // the duel's door ended: its lock is a left-over

    Result set = pilots(dir.path(), {"set", "42", "cash=9999"});
    EXPECT_EQ(set.code, 0) << set.err;
    // Reading the account back shows that the change reached the disk once both obstacles were
    // gone.
    EXPECT_EQ(read_account(dir, 42).cash, 9999u);
}

// remove deletes the account and its report as skypack does, and moves the
// pilot's gold into the pot when SR.sys line 17 says YES (at most 60000).
TEST(SkyhostPilots, RemoveTakesThePilotAsThePackWould) {
    struct Case {
        const char* keep_gold;
        uint32_t cash, bank;
        // A pot_before of -1 stands for no pot file at all, which differs from a pot of 0.
        int pot_before, pot_after;
        const char* says;
    };
    // Cash and bank go together: 50 + 200 = 250, and a pot of 100 becomes 350. In the second case
    // 100000 gold is cut to 60000, and the pot ends at 60000 as well, not at 60100. Without a pot
    // file the 250 gold is the whole pot, and with NO the pot keeps its 100.
    const Case cases[] = {
        {"YES", 50, 200, 100, 350,
         "Removed pilot 42 (Maverick); 250 gold went to the lottery pot."},
        {"YES", 50000, 50000, 100, 60000, "60000 gold went to the lottery pot"},
        {"YES", 50, 200, -1, 250, "250 gold went"},  // no pot file yet
        {"NO", 50, 200, 100, 100, "Removed pilot 42 (Maverick).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keep_gold) + " " + std::to_string(c.pot_before));
        TempGameDir dir;
        dir.write("SR.sys", settings(c.keep_gold));
        PilotRecord p = make_pilot();
        p.cash = c.cash;
        p.bank = c.bank;
        write_account(dir, p);
        // A second pilot stands by, to show that remove takes the one account named and leaves the
        // others.
        write_account(dir, make_pilot(7, "Iceman", "Kazansky"));
        dir.write("USERS/00000042.RPT", "\r^3Shot at by Iceman\r");
        if (c.pot_before >= 0) write_pot(dir, static_cast<uint16_t>(c.pot_before));
        Result r = pilots(dir.path(), {"remove", "42"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        // The log line gives cash and bank as the pilot had them, before any cut at 60000, so the
        // full amounts stay on record.
        EXPECT_TRUE(has(r.err, "pilots: pilot 42 \"Maverick\" removed (cash " +
                                   std::to_string(c.cash) + ", bank " + std::to_string(c.bank)))
            << r.err;
        EXPECT_FALSE(dir.exists("USERS/00000042.ACC"));
        EXPECT_FALSE(dir.exists("USERS/00000042.RPT"));
        EXPECT_TRUE(dir.exists("USERS/00000007.ACC"));
        EXPECT_EQ(read_pot(dir), c.pot_after);
    }
    // Without the setting it is unknown where the gold should go, so remove refuses and the
    // account stays.
    TempGameDir bare;  // no SR.sys: its line 17 cannot be read
    write_account(bare, make_pilot());
    Result r = pilots(bare.path(), {"remove", "42"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "SR.sys cannot be read")) << r.err;
    EXPECT_TRUE(bare.exists("USERS/00000042.ACC"));
}
