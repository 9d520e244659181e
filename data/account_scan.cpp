// The account scan: the USERS directory read once, each account read with
// openat, read and close, and visited by its user.
#include "data/account_scan.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/error_log.h"
#include "data/game_paths.h"
#include "data/game_state.h"
#include "link/host_link.h"
#include "link/platform_fs.h"

int account_files_exist() {
    char pattern[kPathSize];
    accounts_pattern(pattern);
    if (fs_any_file(pattern)) return 1;
    log_error("\r^3Error locating account files, %s.", pattern);
    return 0;
}

namespace {
// Reads the account file `name` of the open USERS directory into `rec`, an
// empty record first, so that a short file is never completed with the
// previous account's bytes; 1 when the file could be opened and read.
int read_account_at(int users_fd, const char* name, PilotRecord& rec) {
    unsigned char image[kPilotRecordSize];
    rec = PilotRecord{};
    long n = fs_read_at(users_fd, name, image, sizeof image);
    if (n < 0) return 0;
    decode_pilot(image, static_cast<size_t>(n), rec);
    return 1;
}

// One account of the scan into `account`, tried again as the failure
// rule says: 1 read (inside the section when the visit runs in one), 0
// passed over, -1 when the scan ends.
int scan_read(int users_fd, const char* name, const char* path, const ScanRule& rule,
              PilotRecord& account) {
    for (int tries = 1;; tries++) {
        if (rule.visit_in_section) host_begin_exclusive();
        if (read_account_at(users_fd, name, account)) return 1;
        if (rule.visit_in_section) host_end_exclusive();
        host_idle(kYieldOnly);
        if (rule.on_failure == ScanFailure::end) {
            log_error("\r^3Unable to read %s's account.", rule.fail_name);
            return -1;
        }
        log_error("\r^3Error reading account, %s.", path);
        if (rule.on_failure == ScanFailure::skip || tries >= 5) return 0;
    }
}

int scan_files(int users_fd, const std::vector<std::string>& names, const ScanRule& rule,
               const ScanVisit& visit) {
    char path[kPathSize];
    PilotRecord account;
    int prefix = snprintf(path, sizeof path, "%sUSERS/", game.game_dir);
    for (const std::string& name : names) {
        if (prefix < 0 || static_cast<size_t>(prefix) + name.size() >= sizeof path) {
            log_error("\r^3Path too long, %sUSERS/%s.", game.game_dir, name.c_str());
            continue;
        }
        memcpy(path + prefix, name.c_str(), name.size() + 1);
        int read = scan_read(users_fd, name.c_str(), path, rule, account);
        if (read < 0) return 0;
        if (read == 0) continue;
        int number = account_file_number(path);
        if (number >= 0) account.pilot_number = static_cast<int16_t>(number);
        if (rule.visit_in_section) {
            int go_on = visit(path, account);
            host_end_exclusive();
            if (rule.idle_after_read) host_idle(kYieldOnly);
            if (!go_on) return 1;
            continue;
        }
        if (rule.idle_after_read) host_idle(kYieldOnly);
        if (!visit(path, account)) return 1;
    }
    return 1;
}
}  // namespace

int account_scan(const ScanRule& rule, const ScanVisit& visit) {
    assert(visit && (rule.on_failure != ScanFailure::end || rule.fail_name != nullptr));
    char pattern[kPathSize];
    accounts_pattern(pattern);
    std::vector<std::string> names;
    int users_fd = fs_open_search(pattern, names);
    if (users_fd < 0 || names.empty()) {
        if (users_fd >= 0) close(users_fd);
        log_error("\r^3Error locating account files, %s.", pattern);
        return 0;
    }
    int result = scan_files(users_fd, names, rule, visit);
    close(users_fd);
    return result;
}
