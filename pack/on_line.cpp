/*
 * Tells which node, if any, a pilot is on by reading a host's tables file. Opening checks the
 * header and attaches the link layer to the same path, which is what lets the caller take the
 * exclusive section. Each lookup then rereads the header and the whole user table through the
 * descriptor kept in the view, so its answer holds only while the caller stays in that section.
 */
#include "pack/on_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "data/account_file.h"
#include "link/helpers.h"
#include "link/host_link.h"
#include "link/link_format.h"
#include "link/platform_fs.h"

namespace {

// pread may return less than asked, so it loops; reaching the end of the file early is a failure,
// so a truncated table is never searched.
int read_at(int fd, unsigned char* out, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

int read_header(int fd, TablesHeader& header) {
    unsigned char bytes[kTablesHeaderSize];
    return read_at(fd, bytes, sizeof bytes, 0) && decode_tables_header(bytes, header);
}
}  // namespace

int open_host_tables(const std::string& path, HostTablesView& view, std::string& err) {
    view.path = path;
    if (access(view.path.c_str(), F_OK) != 0) return 1;
    view.fd = fs_open(view.path.c_str(), O_RDONLY | O_CLOEXEC);
    TablesHeader header;
    // The section is the host's flock on the tables file, taken through the
    // door's own link layer (with no link: sections and tables only).
    if (view.fd < 0 || !read_header(view.fd, header) || !host_link_attach(-1, view.path.c_str())) {
        err = view.path + " cannot be opened as a host's tables file";
        close_host_tables(view);
        return 0;
    }
    return 1;
}

// Also runs with fd -1, after a failed open or on a quiet system.
void close_host_tables(HostTablesView& view) {
    if (view.fd >= 0) close(view.fd);
    view.fd = -1;
    host_link_close();
}

int node_of_pilot(const HostTablesView& view, int number, const PilotRecord& rec) {
    if (view.fd < 0) return -1;
    TablesHeader header;
    if (!read_header(view.fd, header)) return kNodeUnknown;
    char host_name[kHostNameWidth + 1];
    field_text(rec.host_name, kHostNameWidth, host_name);
    std::vector<unsigned char> users(static_cast<size_t>(header.nodes) * kHostUserEntrySize);
    if (!read_at(view.fd, users.data(), users.size(), header.user_table)) return kNodeUnknown;
    for (uint32_t k = 0; k < header.nodes; k++) {
        const unsigned char* user = users.data() + static_cast<size_t>(k) * kHostUserEntrySize;
        const char* name = reinterpret_cast<const char*>(user + kUserNameOffset);
        if (name[0] == '\0') continue;  // a free node
        // Either match is enough. A negative number or an empty host name matches nobody.
        if ((number >= 0 && account_number_of(user) == number) ||
            (host_name[0] != '\0' && same_field(name, kUserNameSize, host_name)))
            return static_cast<int>(k);
    }
    return -1;
}
