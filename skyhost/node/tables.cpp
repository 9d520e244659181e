#include "skyhost/node/tables.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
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

int read_at(int fd, void* data, size_t n, off_t at) {
    ssize_t r = pread(fd, data, n, at);
    return r == static_cast<ssize_t>(n);
}

// The lock of a node: a write lock on its entry in the node table.
struct flock node_lock(const Tables& t, int node) {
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
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// 1 when some description holds the node's lock (asked from `fd`, which
// holds none).
int node_held(const Tables& t, int fd, int node) {
    struct flock fl = node_lock(t, node);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return 1;
    return fl.l_type != F_UNLCK;
}

void clear_entries(const Tables& t, int node) {
    std::vector<unsigned char> zero(kHostUserEntrySize, 0);
    write_at(t.fd, zero.data(), kHostUserEntrySize, user_offset(t, node));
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
    if (t.map != nullptr) munmap(const_cast<unsigned char*>(t.map), t.map_size);
    t.map = nullptr;
    t.map_size = 0;
}

// Maps the file as far as the layout reaches; again when it has grown.
int map_tables(Tables& t) {
    size_t need = t.node_table + static_cast<size_t>(t.nodes) * kHostNodeEntrySize;
    if (t.map != nullptr && t.map_size >= need) return 1;
    unmap(t);
    void* p = mmap(nullptr, need, PROT_READ, MAP_SHARED, t.fd, 0);
    if (p == MAP_FAILED) return 0;
    t.map = static_cast<const unsigned char*>(p);
    t.map_size = need;
    return 1;
}

void put_text(unsigned char* at, size_t width, const std::string& text) {
    memset(at, 0, width);
    memcpy(at, text.data(), std::min(width - 1, text.size()));
}

int zero_range(int fd, off_t from, off_t to) {
    std::vector<unsigned char> zero(65536, 0);
    for (off_t at = from; at < to; at += static_cast<off_t>(zero.size()))
        if (!write_at(fd, zero.data(), std::min<size_t>(zero.size(), static_cast<size_t>(to - at)),
                      at))
            return 0;
    return 1;
}

// The layout from the header; 1 when it is one of this host's.
int read_layout(Tables& t) {
    unsigned char bytes[kTablesHeaderSize];
    TablesHeader header;
    struct stat st;
    if (!read_at(t.fd, bytes, sizeof bytes, 0) || !decode_tables_header(bytes, header) ||
        fstat(t.fd, &st) != 0)
        return 0;
    uint32_t nodes = header.nodes, users = header.user_table, entries = header.node_table;
    uint64_t need = static_cast<uint64_t>(entries) + nodes * kHostNodeEntrySize;
    uint64_t users_end = static_cast<uint64_t>(users) + nodes * kHostUserEntrySize;
    if (nodes == 0 || nodes > kMaxTableNodes || static_cast<uint64_t>(st.st_size) < need ||
        users_end > entries || users < kTablesHeaderSize)
        return 0;
    t.nodes = nodes;
    t.user_table = users;
    t.node_table = entries;
    return map_tables(t);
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
    unsigned char n[kHostNodeEntrySize] = {};
    put_i16(n + kGraphicsOffset, user.graphics);
    write_at(t.fd, u, sizeof u, user_offset(t, node));
    write_at(t.fd, n, sizeof n, node_offset(t, node));
}

int open_claim_fd(const Tables& t, std::string& err) {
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
    int held = -1;
    for (int k = 0; ok && t.nodes < nodes && k < static_cast<int>(t.nodes) && held < 0; k++)
        if (node_held(t, fd, k)) held = k;
    if (ok && t.nodes < nodes && held < 0) {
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
        if (entries_empty(t, k) || node_held(t, fd, k)) continue;
        clear_entries(t, k);
    }
    tables_unlock(t);
    close(fd);
}

int tables_find_user(Tables& t, const std::string& name) {
    int fd = open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    tables_lock(t);
    int found = read_layout(t) ? find_user(t, fd, name) : -1;
    tables_unlock(t);
    close(fd);
    return found;
}

std::string tables_program_name(Tables& t, int node) {
    if (node < 0 || node >= static_cast<int>(t.nodes)) return "";
    char field[kProgramNameSize + 1] = {};
    read_at(t.fd, field, kProgramNameSize, node_offset(t, node) + kProgramNameOffset);
    return field;
}

std::string tables_user_field(Tables& t, int node, size_t offset, size_t width) {
    if (node < 0 || node >= static_cast<int>(t.nodes) || offset + width > kHostUserEntrySize)
        return "";
    std::vector<char> field(width + 1, 0);
    read_at(t.fd, field.data(), width, user_offset(t, node) + static_cast<off_t>(offset));
    return field.data();
}

}  // namespace skyhost
