// A scripted node host for the tests. It lays out a tables file, holds the
// host end of the link, starts the real skyraid (or attaches the door's end
// in this very process for unit tests), types lines and keys, and collects
// what the door sends, so that a test of a visit reads like the visit:
//
//     TempGameDir dir;
//     ScriptedHost host(dir.path());
//     host.start();
//     host.wait_for("Please enter your call sign > ");
//     host.type("Maverick");
//     ...
//     EXPECT_EQ(host.wait_exit(), 0);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Channels the scripted host gives the door.
constexpr int kTestDoorChannel = 2;
constexpr int kTestHostChannel = 3;

// A scratch game directory with an empty USERS folder, removed afterwards.
class TempGameDir {
  public:
    TempGameDir();
    ~TempGameDir();
    const std::string& path() const { return path_; }  // ends in '/'
    std::string file(const std::string& name) const { return path_ + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // "" when missing
    bool exists(const std::string& name) const;

  private:
    std::string path_;
};

// The host's tables file: a header and `nodes` user and node entries, in a
// scratch directory of its own or at `path` (a host's file in the game
// directory).
class HostTables {
  public:
    explicit HostTables(int nodes = 4, uint32_t pause_ms = 0, const std::string& path = "");
    ~HostTables();
    const std::string& path() const { return path_; }
    int nodes() const { return nodes_; }
    uint32_t user_table() const;
    uint32_t node_table() const;
    unsigned char* user_entry(int k);
    unsigned char* node_entry(int k);
    // Fills node k's entries as a host does when a caller arrives there.
    void set_user(int k, const std::string& name, const std::string& handle,
                  const std::string& account, char linefeed);
    void set_graphics(int k, int16_t graphics);
    std::string program_name(int k);
    // Clears node k's program_name, as a host does when the caller leaves.
    void free_node(int k);

  private:
    std::string path_;
    bool own_dir_;
    int nodes_;
    unsigned char* map_ = nullptr;
    size_t size_ = 0;
};

// One message or run of serial bytes from the door, in link order.
struct DoorMessage {
    int channel = 0;      // 0: serial bytes, else the channel it was sent on
    int16_t type = 0;     // message type (not for serial bytes)
    int16_t node = 0;     // node field
    int length = 0;       // message length as sent (without the channel)
    std::string payload;  // text of a type-1 message; serial bytes on channel 0
};

struct HostOptions {
    int node = 1;
    std::string user_name = "Test User";
    std::string handle = "Tester";
    std::string account = "42";
    int16_t graphics = 0;  // plain by default, so tests match texts without colour codes
    char linefeed = 'N';
    std::string seed = "1";              // SKYRAID_SEED; empty for the clock seed
    std::string cwd;                     // working directory of the door; default the game dir
    std::vector<std::string> extra_env;  // more NAME=VALUE entries
    std::string stderr_path;  // the door's standard error goes to this file; default the test's
    // The pause unit the session start gives; -1: none, as from an older
    // host (the door then takes the tables file's).
    int64_t pause_ms = -1;
};

class ScriptedHost {
  public:
    // A host with its own tables file, or one sharing `tables` with others
    // (several nodes on one game directory).
    explicit ScriptedHost(const std::string& game_dir, HostOptions options = {});
    ScriptedHost(const std::string& game_dir, std::shared_ptr<HostTables> tables,
                 HostOptions options = {});
    ~ScriptedHost();

    HostTables& tables() { return *tables_; }
    const HostOptions& options() const { return options_; }

    // Starts skyraid with the game directory as its last argument; `args`
    // replace that when given. Sends the session start unless told not to.
    void start(bool send_start = true);
    void start_with_args(const std::vector<std::string>& args, bool send_start = true);
    // Attaches the door's end of the link in this process, sets the session
    // values as the start-up would, and leaves the door's code to the test.
    // Attached again, the host starts on a fresh link.
    void attach_in_process();

    void send_start();
    void send(int channel, int16_t type, const std::string& payload);
    void type(const std::string& line);  // a line from the caller
    void end();                          // the host's end order
    void key(const std::string& bytes);  // keystrokes on the serial line
    void hang_up();                      // closes the host's end of the link
    void shut_down();  // shuts the host's end down for writing: the door reads end of file

    // Reads what the door sends. wait_for returns the output since the last
    // wait up to and including `text`, and fails the test when it does not
    // come within the time.
    bool read_message(DoorMessage& m, int timeout_ms);
    std::string wait_for(const std::string& text, int timeout_ms = 5000);
    // As wait_for, for whichever of `texts` comes first: its index, -1 (and
    // no failure of the test) when none comes within the time. `seen` gets
    // the output up to and including it.
    int wait_for_any(const std::vector<std::string>& texts, std::string* seen = nullptr,
                     int timeout_ms = 10000);
    // Reads until the door has sent nothing for `quiet_ms`; returns the
    // output since the last wait. A door attached in this process is made
    // to send the text it holds first (host_flush), as it would at its next
    // look for input: call it only while the door's code is not running.
    std::string drain(int quiet_ms = 100);
    std::string output() const { return output_; }  // every text byte so far
    const std::vector<DoorMessage>& messages() const { return messages_; }
    // Exit code of the door, -1 when it does not end within the time.
    int wait_exit(int timeout_ms = 5000);
    pid_t pid() const { return pid_; }

  private:
    void take(const DoorMessage& m);

    std::string game_dir_;
    std::shared_ptr<HostTables> tables_;
    HostOptions options_;
    int host_fd_ = -1;
    pid_t pid_ = -1;
    int exit_code_ = -1;
    bool door_here_ = false;  // the door's end is attached in this process
    std::string output_;
    size_t mark_ = 0;
    std::vector<DoorMessage> messages_;
};

// A living pilot at airfield 1 as enlistment leaves one (default settings),
// stamped today so that no turn-over runs, for the caller of HostOptions'
// defaults unless told otherwise.
struct PilotRecord;
PilotRecord make_pilot(int16_t number = 42, const char* call_sign = "Maverick",
                       const char* handle = "Tester");
// "USERS/%.08d.ACC" of pilot `number` (or .lok, .RPT), relative to the game
// directory.
std::string account_name(int number, const char* extension = "ACC");
// Writes / reads USERS/%.08d.ACC of `dir` (a zero record when missing).
void write_account(const TempGameDir& dir, const PilotRecord& pilot);
PilotRecord read_account(const TempGameDir& dir, int number);
// Writes / reads the pot in LOTTERY.DAT of `dir`; -1 when the file is
// missing or not two bytes long.
void write_pot(const TempGameDir& dir, uint16_t pot);
int read_pot(const TempGameDir& dir);

// Starts skyraid with `args` and the link environment in `cwd`; returns its
// pid (-1 on failure) and puts the host's end of the link in `host_fd`.
pid_t spawn_door(const std::vector<std::string>& args, const HostTables& tables,
                 const HostOptions& options, const std::string& cwd, int& host_fd);
// The session-start packet (channel 1, type 7) for `node` of `tables`,
// giving the pause unit `pause_ms` (-1: none).
std::string session_start_packet(const HostTables& tables, int node, int64_t pause_ms = -1);

// Path of a built program (skyraid, skypack, skyhost), from the build.
std::string program_path(const std::string& name);
