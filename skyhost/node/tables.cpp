#include "skyhost/node/tables.h"

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace skyhost {

namespace {

off_t user_offset(const Tables& t, int node) {
    return static_cast<off_t>(t.user_table + static_cast<size_t>(node) * kHostUserEntrySize);
}

off_t node_offset(const Tables& t, int node) {
    return static_cast<off_t>(t.node_table + static_cast<size_t>(node) * kHostNodeEntrySize);
}

// Goes on after a short write or a signal until all n bytes are out, and returns 0 on an error or
// when no progress is made. pwrite leaves the descriptor's file position alone.
int write_at(int fd, const void* data, size_t n, off_t at) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return 1;
}

// A short read, as at the end of the file, counts as failure.
int read_at(int fd, void* data, size_t n, off_t at) {
    ssize_t r = pread(fd, data, n, at);
    return r == static_cast<ssize_t>(n);
}

// The lock of a node: a write lock on its entry in the node table.
struct flock node_lock(const Tables& t, int node) {
    // The zeroed struct matters: the F_OFD_ commands demand l_pid 0 and fail otherwise.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = node_offset(t, node);
    fl.l_len = static_cast<off_t>(kHostNodeEntrySize);
    return fl;
}

// Tries the node's lock on `fd`. 1 when this description now holds it.
int try_node_lock(const Tables& t, int fd, int node) {
    struct flock fl = node_lock(t, node);
    // Does not wait, so a busy node is refused at once even while the section is held. The lock
    // belongs to the open description and not to the process: two claims of one host exclude each
    // other, and closing some other descriptor of the same file does not drop it.
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// 1 when some description holds the node's lock (asked from `fd`, which
// holds none).
int node_held(const Tables& t, int fd, int node) {
    struct flock fl = node_lock(t, node);
    // When the question itself fails the node counts as held, so a sweep or a grow leaves it
    // alone.
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return 1;
    return fl.l_type != F_UNLCK;
}

// --- a user entry's words under its sequence count -----------------------------------
//
// The host writes a user entry through the mapping as 32-bit words, each an
// atomic store, between two stores of the entry's count (kEntrySequenceOffset):
// odd while it writes, even when done (0 for an entry cleared, which is then
// all zero, as a free node's entries always were), the data's stores
// ordered after the first and before the second. A reader (tables_in_use)
// takes the count, copies every word, and keeps the copy only when the
// count was even and is the same afterwards, so that even a processor that
// reorders stores (arm64, armhf) never shows it a torn or mixed entry. A
// write's odd count comes from the monotonic clock, so that the even count
// a write leaves is never one a reader saw before an earlier clear. Only one
// process writes an entry at a time: the holder of its node, or a host in
// the section for a node nobody holds.

constexpr size_t kEntryWords = kHostUserEntrySize / 4;
constexpr size_t kSequenceWord = kEntrySequenceOffset / 4;

std::atomic_ref<uint32_t> entry_word(unsigned char* entry, size_t word) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(entry + 4 * word));
}

// Begins a write of the entry: the count made odd and past what it was
// (past the clock's microseconds too, so that after a clear to 0 it does
// not come back to a count a reader saw before the clear).
uint32_t begin_entry_write(unsigned char* entry) {
    std::atomic_ref<uint32_t> sequence = entry_word(entry, kSequenceWord);
    uint32_t now = sequence.load(std::memory_order_relaxed);
    uint32_t odd = now % 2 ? now + 2 : now + 1;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t clock = static_cast<uint32_t>(ts.tv_sec * 1000000 + ts.tv_nsec / 1000) | 1u;
    if (static_cast<int32_t>(clock - odd) > 0) odd = clock;
    sequence.store(odd, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return odd;
}

// Ends it: the count even, 0 for a cleared entry.
void end_entry_write(unsigned char* entry, uint32_t odd, bool cleared) {
    uint32_t even = cleared ? 0 : odd + 1;
    if (!cleared && even == 0) even = 2;
    entry_word(entry, kSequenceWord).store(even, std::memory_order_release);
}

// Stores the words of `from` (a user entry's bytes) over the entry, but for
// its count.
void store_entry(const Tables& t, int node, const unsigned char* from, bool cleared = false) {
    unsigned char* entry = t.map + user_offset(t, node);
    uint32_t odd = begin_entry_write(entry);
    for (size_t w = 0; w < kEntryWords; w++) {
        if (w == kSequenceWord) continue;
        uint32_t word;
        memcpy(&word, from + 4 * w, 4);
        entry_word(entry, w).store(word, std::memory_order_relaxed);
    }
    end_entry_write(entry, odd, cleared);
}

// Copies an entry whole into `to`: 1 when a copy of one write was had
// within kCopyEntryMs. A write takes microseconds, but its host may be
// taken off the processor in the middle of one on a busy machine, so the
// reader yields at first and then sleeps a millisecond between tries; a
// count that stays odd for the whole time belongs to a host that is
// stopped (one that died holds no node, so its entry is never read).
constexpr int64_t kCopyEntryMs = 1000;

int copy_entry(unsigned char* entry, unsigned char* to) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int tries = 0;; tries++) {
        uint32_t before = entry_word(entry, kSequenceWord).load(std::memory_order_acquire);
        if (before % 2 == 0) {
            for (size_t w = 0; w < kEntryWords; w++) {
                uint32_t word = entry_word(entry, w).load(std::memory_order_relaxed);
                memcpy(to + 4 * w, &word, 4);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (entry_word(entry, kSequenceWord).load(std::memory_order_relaxed) == before)
                return 1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t waited_ms =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= kCopyEntryMs) return 0;
        if (tries < 100) {
            sched_yield();
        } else {
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
}

void store_time(unsigned char* at, int64_t seconds) {
    put_u32(at, static_cast<uint32_t>(static_cast<uint64_t>(seconds) & 0xFFFFFFFFu));
    put_u32(at + 4, static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 32));
}

int64_t time_at(const unsigned char* at) {
    return static_cast<int64_t>(static_cast<uint64_t>(get_u32(at)) |
                                (static_cast<uint64_t>(get_u32(at + 4)) << 32));
}

void clear_entries(const Tables& t, int node) {
    std::vector<unsigned char> zero(kHostUserEntrySize, 0);
    store_entry(t, node, zero.data(), true);
    write_at(t.fd, zero.data(), kHostNodeEntrySize, node_offset(t, node));
}

int all_zero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0) return 0;
    return 1;
}

int entries_empty(const Tables& t, int node) {
    return all_zero(t.map + user_offset(t, node), kHostUserEntrySize) &&
           all_zero(t.map + node_offset(t, node), kHostNodeEntrySize);
}

void unmap(Tables& t) {
    if (t.map != nullptr) munmap(t.map, t.map_size);
    t.map = nullptr;
    t.map_size = 0;
}

// Maps the file as far as the layout reaches; again when it has grown.
int map_tables(Tables& t) {
    size_t need = t.node_table + static_cast<size_t>(t.nodes) * kHostNodeEntrySize;
    if (t.map != nullptr && t.map_size >= need) return 1;
    unmap(t);
    void* p = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED, t.fd, 0);
    if (p == MAP_FAILED) return 0;
    t.map = static_cast<unsigned char*>(p);
    t.map_size = need;
    return 1;
}

void put_text(unsigned char* at, size_t width, const std::string& text) {
    memset(at, 0, width);
    // At most width - 1 bytes are copied over the zeroed field, so a NUL always ends it: in a
    // field 32 wide, a text of 40 bytes keeps its first 31. The width must be at least 1.
    memcpy(at, text.data(), std::min(width - 1, text.size()));
}

int zero_range(int fd, off_t from, off_t to) {
    std::vector<unsigned char> zero(65536, 0);
    // Works in blocks of 65536 with a shorter last one: 150000 bytes go out as 65536, 65536 and
    // 18928.
    for (off_t at = from; at < to; at += static_cast<off_t>(zero.size()))
        if (!write_at(fd, zero.data(), std::min<size_t>(zero.size(), static_cast<size_t>(to - at)),
                      at))
            return 0;
    return 1;
}

// The layout of the header of the file `fd` into `t`; 1 when it is one of
// this host's (its user entries on 32-bit words, as their writes need).
int layout_of(int fd, Tables& t) {
    unsigned char bytes[kTablesHeaderSize];
    TablesHeader header;
    struct stat st;
    if (!read_at(fd, bytes, sizeof bytes, 0) || !decode_tables_header(bytes, header) ||
        fstat(fd, &st) != 0)
        return 0;
    uint32_t nodes = header.nodes, users = header.user_table, entries = header.node_table;
    uint64_t need = static_cast<uint64_t>(entries) + nodes * kHostNodeEntrySize;
    uint64_t users_end = static_cast<uint64_t>(users) + nodes * kHostUserEntrySize;
    if (nodes == 0 || nodes > kMaxTableNodes || static_cast<uint64_t>(st.st_size) < need ||
        users_end > entries || users < kTablesHeaderSize || users % 4 != 0)
        return 0;
    t.nodes = nodes;
    t.user_table = users;
    t.node_table = entries;
    return 1;
}

// The layout from the header, and the file mapped as far as it reaches; 1
// when it is one of this host's.
int read_layout(Tables& t) {
    return layout_of(t.fd, t) && map_tables(t);
}

// Lays the header out for `nodes` nodes; `pause_ms` is the unit the header
// already holds (kTablesDefaultPauseMs in a new file).
int init_header(int fd, uint32_t nodes, uint32_t pause_ms) {
    TablesHeader header;
    header.nodes = nodes;
    header.user_table = kTablesHeaderSize;
    header.node_table = header.user_table + nodes * static_cast<uint32_t>(kHostUserEntrySize);
    header.pause_ms = pause_ms;
    size_t size = header.node_table + nodes * kHostNodeEntrySize;
    // Sized before the header is written, so a failure here leaves the old header standing. Bytes
    // added by ftruncate read as zero, which makes the entries of a new file empty.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return 0;
    unsigned char bytes[kTablesHeaderSize];
    encode_tables_header(header, bytes);
    return write_at(fd, bytes, sizeof bytes, 0);
}

}  // namespace

const char* way_in_name(WayIn way) {
    static const char* const kNames[] = {"telnet", "ssh",   "web", "rlogin",
                                         "door32", "stdio", "play"};
    static_assert(std::size(kNames) == static_cast<size_t>(WayIn::count));
    assert(way < WayIn::count);
    return kNames[static_cast<size_t>(way)];
}

int tables_open(const std::string& path, uint32_t create_nodes, Tables& t, std::string& err) {
    t.path = path;
    t.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (t.fd < 0) {
        err = "cannot open the tables file " + path + ": " + strerror(errno);
        return 0;
    }
    tables_lock(t);
    struct stat st;
    int ok = fstat(t.fd, &st) == 0;
    if (ok && st.st_size == 0) ok = init_header(t.fd, create_nodes, kTablesDefaultPauseMs);
    if (ok) ok = read_layout(t);
    tables_unlock(t);
    if (!ok) {
        err = "the file " + path + " is not a tables file of this host";
        tables_close(t);
        return 0;
    }
    return 1;
}

// Claims keep their locks, since each has its own descriptor. A second call does nothing.
void tables_close(Tables& t) {
    unmap(t);
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
}

void tables_lock(Tables& t) {
    assert(t.fd >= 0 && "the section of a tables file that is not open");
    while (flock(t.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void tables_unlock(Tables& t) {
    flock(t.fd, LOCK_UN);
}

namespace {

// The node the user with this user_name is on, or -1; `fd` holds no lock.
// Caller holds the section.
int find_user(const Tables& t, int fd, const std::string& name) {
    // The lengths must agree before the names are compared without regard to case, so "Ann" does
    // not match "Anna". The lock is asked last, as it costs a system call, and it rules out a name
    // left behind by a crashed host.
    for (int k = 0; k < static_cast<int>(t.nodes); k++) {
        const char* field =
            reinterpret_cast<const char*>(t.map + user_offset(t, k) + kUserNameOffset);
        if (field[0] == '\0' || strnlen(field, kUserNameSize) != name.size()) continue;
        if (strncasecmp(field, name.c_str(), name.size()) == 0 && node_held(t, fd, k)) return k;
    }
    return -1;
}

// Takes node `wanted` or the lowest free one from `first` up on `fd`, and
// clears its entries. Caller holds the section.
int take_node(const Tables& t, int fd, int wanted, int first) {
    // A failed try leaves nothing locked and the loop stops at the first success, so fd ends up
    // with one node at most. The caller must have checked that `wanted` is below t.nodes.
    int node = -1;
    if (wanted >= 0) {
        if (try_node_lock(t, fd, wanted)) node = wanted;
    } else {
        for (int k = first < 0 ? 0 : first; k < static_cast<int>(t.nodes) && node < 0; k++)
            if (try_node_lock(t, fd, k)) node = k;
    }
    if (node >= 0) clear_entries(t, node);
    return node;
}

void write_user(const Tables& t, int node, const NodeUser& user) {
    unsigned char u[kHostUserEntrySize] = {};
    put_text(u + kUserNameOffset, kUserNameSize, user.name);
    put_text(u + kUserHandleOffset, kUserHandleSize, user.handle);
    u[kLinefeedFlagOffset] = static_cast<unsigned char>(user.linefeed);
    put_text(u + kAccountTextOffset, kAccountTextSize, user.account);
    int64_t now = time(nullptr);
    store_time(u + kSinceOffset, now);
    store_time(u + kLastInputOffset, now);
    put_text(u + kWayInOffset, kWayInSize, way_in_name(user.way_in));
    put_text(u + kViaOffset, kViaSize, user.via);
    put_text(u + kAddressOffset, kAddressSize, user.address);
    unsigned char n[kHostNodeEntrySize] = {};
    put_i16(n + kGraphicsOffset, user.graphics);
    store_entry(t, node, u);
    write_at(t.fd, n, sizeof n, node_offset(t, node));
}

int open_claim_fd(const Tables& t, std::string& err) {
    // A fresh open gives the claim a description of its own, where dup would share one and its
    // locks. O_CLOEXEC keeps the descriptor out of started programs: an inherited copy would hold
    // the node's lock after the host closed its own.
    int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) err = "cannot open the tables file " + t.path + ": " + strerror(errno);
    return fd;
}

std::string busy_text(int wanted) {
    return wanted >= 0 ? "node " + std::to_string(wanted) + " is in use" : "all nodes are busy";
}

std::string beyond_text(const Tables& t, int wanted) {
    return "node " + std::to_string(wanted) + " is beyond the " + std::to_string(t.nodes) +
           " nodes of the tables file " + t.path;
}

}  // namespace

int tables_grow(Tables& t, uint32_t nodes, std::string& err) {
    if (nodes > kMaxTableNodes) {
        err = "a tables file holds at most " + std::to_string(kMaxTableNodes) + " nodes";
        return 0;
    }
    int fd = open_claim_fd(t, err);
    if (fd < 0) return 0;
    tables_lock(t);
    int ok = read_layout(t);
    // Stays -1 when the file already has enough nodes: the search is skipped, nothing is changed
    // and the call succeeds.
    int held = -1;
    for (int k = 0; ok && t.nodes < nodes && k < static_cast<int>(t.nodes) && held < 0; k++)
        if (node_held(t, fd, k)) held = k;
    if (ok && t.nodes < nodes && held < 0) {
        // The pause unit is carried over, because init_header writes a whole new header.
        // Everything after the header is then zeroed: a longer user table pushes the node table
        // up, so old node entries would otherwise be read as user entries.
        unsigned char pause[4] = {};
        read_at(t.fd, pause, sizeof pause, kTablesPauseOffset);
        // The file only grows: a door that still maps it never loses a page.
        ok = init_header(t.fd, nodes, get_u32(pause)) && read_layout(t) &&
             zero_range(t.fd, kTablesHeaderSize,
                        t.node_table + static_cast<off_t>(t.nodes) * kHostNodeEntrySize);
        if (!ok) err = "cannot grow the tables file " + t.path + ": " + strerror(errno);
    } else if (!ok) {
        err = "the file " + t.path + " is not a tables file of this host";
    } else if (held >= 0) {
        err = "the tables file " + t.path + " has room for " + std::to_string(t.nodes) +
              " nodes, and it cannot grow to " + std::to_string(nodes) + " while node " +
              std::to_string(held) + " is in use";
        ok = 0;
    }
    tables_unlock(t);
    close(fd);
    return ok;
}

int node_claim(Tables& t, int wanted, int first, NodeClaim& claim, std::string& err) {
    int fd = open_claim_fd(t, err);
    if (fd < 0) return 0;
    tables_lock(t);
    // Read again before `wanted` is checked, as another host may have grown the file. With 256
    // nodes the highest valid number is 255.
    int ok = read_layout(t);
    int node = -1;
    if (ok && wanted >= static_cast<int>(t.nodes))
        err = beyond_text(t, wanted);
    else if (ok)
        node = take_node(t, fd, wanted, first);
    tables_unlock(t);
    if (node < 0) {
        close(fd);
        if (ok && wanted < static_cast<int>(t.nodes)) err = busy_text(wanted);
        return 0;
    }
    // The claim now owns fd, and node_release closes it. On failure the claim is left untouched.
    claim.node = node;
    claim.fd = fd;
    return 1;
}

ClaimResult node_claim_user(Tables& t, int wanted, int first, const NodeUser& user,
                            NodeClaim& claim, int& on_node, std::string& err) {
    int fd = open_claim_fd(t, err);
    if (fd < 0) return ClaimResult::failed;
    tables_lock(t);
    ClaimResult result = ClaimResult::failed;
    int node = -1;
    // Set to a node only for on_line; every other result returns it as -1.
    on_node = -1;
    if (!read_layout(t)) {
        err = "the file " + t.path + " is not a tables file of this host";
    } else if (wanted >= static_cast<int>(t.nodes)) {
        err = beyond_text(t, wanted);
    } else if ((on_node = find_user(t, fd, user.name)) >= 0) {
        err = user.name + " is already on node " + std::to_string(on_node);
        result = ClaimResult::on_line;
    } else if ((node = take_node(t, fd, wanted, first)) < 0) {
        err = busy_text(wanted);
        result = ClaimResult::busy;
    } else {
        // Written before the section ends, so lock and name appear together: if a first login
        // takes node 3, a second one for that name finds it there, sees the lock held and gets
        // on_line. The search has to come before take_node too, as fd would not see a lock of its
        // own.
        write_user(t, node, user);
        result = ClaimResult::claimed;
    }
    tables_unlock(t);
    if (result != ClaimResult::claimed) {
        close(fd);
        return result;
    }
    claim.node = node;
    claim.fd = fd;
    return result;
}

namespace {

// A claim this host holds on a node of the file.
[[maybe_unused]] bool held_claim(const Tables& t, const NodeClaim& claim) {
    return claim.fd >= 0 && claim.node >= 0 && claim.node < static_cast<int>(t.nodes);
}

}  // namespace

void node_fill(Tables& t, const NodeClaim& claim, const NodeUser& user) {
    assert(held_claim(t, claim) && "entries written for a node this host does not hold");
    tables_lock(t);
    write_user(t, claim.node, user);
    tables_unlock(t);
}

void node_clear_program(Tables& t, const NodeClaim& claim) {
    assert(held_claim(t, claim) && "entries written for a node this host does not hold");
    unsigned char zero[kProgramNameSize] = {};
    tables_lock(t);
    write_at(t.fd, zero, sizeof zero, node_offset(t, claim.node) + kProgramNameOffset);
    tables_unlock(t);
}

void node_release(Tables& t, NodeClaim& claim) {
    if (claim.fd < 0) return;
    tables_lock(t);
    // Cleared while the node is still locked, and the lock dropped before the section ends, so the
    // next claimer finds the node free with empty entries and cannot have its own wiped.
    clear_entries(t, claim.node);
    close(claim.fd);  // drops the node's lock
    tables_unlock(t);
    claim.fd = -1;
    claim.node = -1;
}

void tables_sweep(Tables& t) {
    int fd = open(t.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    tables_lock(t);
    read_layout(t);
    for (int k = 0; k < static_cast<int>(t.nodes); k++) {
        // The mapped bytes are checked first, so a node with empty entries costs no system call.
        // No one can claim the node between this test and the clearing, as claims wait for the
        // section.
        if (entries_empty(t, k) || node_held(t, fd, k)) continue;
        clear_entries(t, k);
    }
    tables_unlock(t);
    close(fd);
}

int tables_find_user(Tables& t, const std::string& name) {
    // Read-only is enough here, since the node locks are only asked about and never taken.
    int fd = open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    tables_lock(t);
    int found = read_layout(t) ? find_user(t, fd, name) : -1;
    tables_unlock(t);
    close(fd);
    return found;
}

void node_touch(Tables& t, const NodeClaim& claim, int64_t now) {
    assert(claim.fd >= 0 && claim.node >= 0 && claim.node < static_cast<int>(t.nodes) &&
           "a key stamped on a node this host does not hold");
    unsigned char* entry = t.map + user_offset(t, claim.node);
    unsigned char stamp[8];
    store_time(stamp, now);
    uint32_t odd = begin_entry_write(entry);
    for (size_t w = 0; w < 2; w++) {
        uint32_t word;
        memcpy(&word, stamp + 4 * w, 4);
        entry_word(entry, kLastInputOffset / 4 + w).store(word, std::memory_order_relaxed);
    }
    end_entry_write(entry, odd, false);
}

namespace {

std::string text_at(const unsigned char* at, size_t width) {
    const char* text = reinterpret_cast<const char*>(at);
    return std::string(text, strnlen(text, width - 1));
}

// One held node's entry as `who` shows it; 0 when it names no caller or
// no whole copy of it could be had.
int seen_entry(Tables& view, int fd, int node, NodeInUse& seen) {
    unsigned char copy[kHostUserEntrySize];
    if (!node_held(view, fd, node) || !copy_entry(view.map + user_offset(view, node), copy))
        return 0;
    seen.node = node;
    seen.name = text_at(copy + kUserNameOffset, kUserNameSize);
    if (seen.name.empty()) return 0;
    seen.handle = text_at(copy + kUserHandleOffset, kUserHandleSize);
    seen.account = text_at(copy + kAccountTextOffset, kAccountTextSize);
    seen.way_in = text_at(copy + kWayInOffset, kWayInSize);
    seen.via = text_at(copy + kViaOffset, kViaSize);
    seen.address = text_at(copy + kAddressOffset, kAddressSize);
    seen.since = time_at(copy + kSinceOffset);
    seen.last_input = time_at(copy + kLastInputOffset);
    return 1;
}

}  // namespace

int tables_in_use(const std::string& path, std::vector<NodeInUse>& nodes, std::string& err) {
    nodes.clear();
    Tables view;
    view.path = path;
    view.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (view.fd < 0) {
        err = errno == ENOENT ? "there is no tables file " + path
                              : "cannot open the tables file " + path + ": " + strerror(errno);
        return 0;
    }
    int ok = layout_of(view.fd, view);
    if (ok) {
        view.map_size = view.node_table + static_cast<size_t>(view.nodes) * kHostNodeEntrySize;
        void* p = mmap(nullptr, view.map_size, PROT_READ, MAP_SHARED, view.fd, 0);
        ok = p != MAP_FAILED;
        view.map = ok ? static_cast<unsigned char*>(p) : nullptr;
    }
    if (!ok) err = "the file " + path + " is not a tables file of this host";
    for (int k = 0; ok && k < static_cast<int>(view.nodes); k++) {
        NodeInUse seen;
        if (seen_entry(view, view.fd, k, seen)) nodes.push_back(seen);
    }
    tables_close(view);
    return ok;
}

std::string tables_program_name(Tables& t, int node) {
    if (node < 0 || node >= static_cast<int>(t.nodes)) return "";
    char field[kProgramNameSize + 1] = {};
    tables_lock(t);  // the door writes it inside its section
    read_at(t.fd, field, kProgramNameSize, node_offset(t, node) + kProgramNameOffset);
    tables_unlock(t);
    return field;
}

std::string tables_user_field(Tables& t, int node, size_t offset, size_t width) {
    if (node < 0 || node >= static_cast<int>(t.nodes) || offset + width > kHostUserEntrySize)
        return "";
    std::vector<char> field(width + 1, 0);
    tables_lock(t);
    read_at(t.fd, field.data(), width, user_offset(t, node) + static_cast<off_t>(offset));
    tables_unlock(t);
    return field.data();
}

}  // namespace skyhost
