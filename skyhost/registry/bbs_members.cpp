/*
 * Keeps the member BBSes of a hub in the registry's database and bounds the accounts their callers
 * may make. The tag ties it together: it keys the member's row and address rows, and as "[TAG]" it
 * begins the callers' names in the users table, which is how their accounts are counted.
 * member_may_add only counts, so it has to run inside the transaction that inserts the account, as
 * insert_user in registry.cpp does.
 */
#include "skyhost/registry/bbs_members.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cctype>

#include "skyhost/registry/statement.h"

namespace skyhost {

std::string tag_problem(const std::string& tag) {
    if (tag.size() < kMinTagLength || tag.size() > kMaxTagLength)
        return "A tag has " + std::to_string(kMinTagLength) + " to " +
               std::to_string(kMaxTagLength) + " letters or digits.";
    // isalnum depends on the locale, so bytes above 0x7F are refused separately; the cast keeps a
    // negative char out of isalnum. With no % or _ in a tag, the LIKE patterns below stay exact.
    for (char c : tag)
        if (!isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 0x7F)
            return "A tag has letters and digits only.";
    return "";
}

std::string member_user_name(const std::string& tag, const std::string& name) {
    return "[" + tag + "]" + name;
}

std::string member_name_problem(const std::string& tag, const std::string& name) {
    std::string problem = tag_problem(tag);
    if (problem.empty()) problem = name_text_problem(name);
    // The limit covers the tag and its two brackets: a tag of 4 letters leaves kMaxNameLength - 6
    // bytes for the name.
    if (problem.empty() && member_user_name(tag, name).size() > kMaxNameLength)
        problem = "Names from " + tag + " are at most " +
                  std::to_string(kMaxNameLength - tag.size() - 2) + " characters long.";
    return problem;
}

int registry_add_member(Registry& r, const BbsMember& member, const std::string& secret,
                        std::string& err) {
    err = tag_problem(member.tag);
    if (!err.empty()) return 0;
    if (member.from.empty() || member.from.size() > kMaxMemberAddresses) {
        err = "A member has 1 to " + std::to_string(kMaxMemberAddresses) + " addresses.";
        return 0;
    }
    // Hashing is slow on purpose, so it comes before BEGIN IMMEDIATE; inside the transaction it
    // would keep other writers waiting.
    std::string hash;
    if (!secret.empty() && !registry_hash(r, secret, hash)) {
        err = "The secret could not be hashed.";
        return 0;
    }
    if (sqlite3_exec(r.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = "The user registry is busy.";
        return 0;
    }
    // The member's row and its addresses are committed together or not at all; the address loop
    // does not start when this insert fails.
    Statement add(r.db,
                  "INSERT INTO bbs_members (tag, secret, nodes, accounts, accounts_per_hour)"
                  " VALUES (?1, ?2, ?3, ?4, ?5)");
    add.bind(1, member.tag);
    add.bind_hash(2, hash);
    add.bind(3, static_cast<int64_t>(member.nodes));
    add.bind(4, static_cast<int64_t>(member.accounts));
    add.bind(5, static_cast<int64_t>(member.accounts_per_hour));
    int rc = add.step();
    int ok = rc == SQLITE_DONE;
    if (rc == SQLITE_CONSTRAINT) err = "The tag " + member.tag + " is taken.";
    for (size_t i = 0; ok && i < member.from.size(); i++) {
        // OR IGNORE lets a row that breaks a uniqueness rule pass as SQLITE_DONE, so a repeated
        // address does not undo the whole member.
        Statement from(r.db, "INSERT OR IGNORE INTO bbs_addresses (tag, address) VALUES (?1, ?2)");
        from.bind(1, member.tag);
        from.bind(2, member.from[i]);
        ok = from.step() == SQLITE_DONE;
    }
    // The message is read before ROLLBACK, which would replace it with its own result.
    if (!ok && err.empty())
        err = std::string("The member could not be added: ") + sqlite3_errmsg(r.db);
    sqlite3_exec(r.db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    sodium_memzero(hash.data(), hash.size());
    return ok;
}

int registry_list_members(Registry& r, std::vector<BbsMember>& members, std::string& err) {
    members.clear();
    // The join gives one row per address, so three addresses make three rows that are folded into
    // one BbsMember. That relies on the order by tag, which keeps a member's rows adjacent. A
    // member without addresses still yields one row, with a NULL address.
    Statement q(r.db,
                "SELECT m.tag, IFNULL(m.secret, ''), m.nodes, m.added, a.address, m.accounts,"
                " m.accounts_per_hour"
                " FROM bbs_members m LEFT JOIN bbs_addresses a ON a.tag = m.tag"
                " ORDER BY m.tag COLLATE NOCASE, a.rowid");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        std::string tag = q.text(0);
        if (members.empty() || members.back().tag != tag) {
            BbsMember m;
            m.tag = tag;
            m.secret_hash = q.text(1);
            m.nodes = sqlite3_column_int(q.s, 2);
            m.added = q.text(3);
            m.accounts = sqlite3_column_int(q.s, 5);
            m.accounts_per_hour = sqlite3_column_int(q.s, 6);
            members.push_back(m);
        }
        if (sqlite3_column_type(q.s, 4) != SQLITE_NULL) members.back().from.push_back(q.text(4));
    }
    if (rc != SQLITE_DONE)
        err = std::string("The member BBSes cannot be read: ") + sqlite3_errmsg(r.db);
    return rc == SQLITE_DONE;
}

int registry_remove_member(Registry& r, const std::string& tag, std::string& err) {
    Statement q(r.db, "DELETE FROM bbs_members WHERE tag = ?1");
    q.bind(1, tag);
    // A DELETE that matches nothing also ends in SQLITE_DONE; only the count of changed rows shows
    // that the member existed.
    int ok = q.step() == SQLITE_DONE && sqlite3_changes(r.db) == 1;
    if (!ok) err = "There is no member BBS with the tag " + tag + ".";
    return ok;
}

int member_accounts(Registry& r, const std::string& tag) {
    // In SQLite's LIKE a "[" is an ordinary character, so the pattern matches just the names that
    // begin with this tag in brackets.
    Statement q(r.db, "SELECT COUNT(*) FROM users WHERE name LIKE ?1");
    q.bind(1, "[" + tag + "]%");
    return q.step() == SQLITE_ROW ? sqlite3_column_int(q.s, 0) : 0;
}

std::string member_may_add(Registry& r, const std::string& tag) {
    Statement q(r.db,
                "SELECT m.accounts, m.accounts_per_hour,"
                " (SELECT COUNT(*) FROM users WHERE name LIKE ?2),"
                " (SELECT COUNT(*) FROM users WHERE name LIKE ?2"
                "  AND created > datetime('now', '-1 hour'))"
                " FROM bbs_members m WHERE m.tag = ?1");
    q.bind(1, tag);
    q.bind(2, "[" + tag + "]%");  // a tag has letters and digits only
    if (q.step() != SQLITE_ROW) return tag + " is no member BBS";
    int cap = sqlite3_column_int(q.s, 0), per_hour = sqlite3_column_int(q.s, 1);
    if (cap <= 0) cap = kDefaultMemberAccounts;
    if (per_hour <= 0) per_hour = kDefaultMemberAccountsPerHour;
    // The counts exclude the account about to be made, hence >=: with a cap of 1000, a count of
    // 999 lets one more in and 1000 refuses. The hourly count is a sliding window over `created`,
    // not a clock hour.
    if (sqlite3_column_int(q.s, 2) >= cap)
        return tag + " has its " + std::to_string(cap) + " accounts";
    if (sqlite3_column_int(q.s, 3) >= per_hour)
        return tag + " has made its " + std::to_string(per_hour) + " new accounts of the hour";
    return "";
}

int registry_member_secret_matches(Registry& r, const std::string& tag, const std::string& secret) {
    Statement q(r.db, "SELECT secret FROM bbs_members WHERE tag = ?1 AND secret IS NOT NULL");
    q.bind(1, tag);
    int rc = q.step();
    // No row means an unknown tag or a member without a secret; both count as no match, apart from
    // a failed read.
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return -1;
    return registry_matches(r, q.text(0), secret);
}

}  // namespace skyhost
