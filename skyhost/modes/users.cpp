// skyhost users: the sysop's commands on the registry of users.
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/modes/modes.h"
#include "skyhost/net/ssh_keys.h"
#include "skyhost/node/tables.h"
#include "skyhost/registry/accounts.h"
#include "skyhost/registry/registry.h"
#include "skyhost/registry/user_keys.h"

namespace skyhost {

namespace {

// The new password for add and passwd: none, one line of standard input,
// or typed twice on the terminal.
int new_password(const Args& a, std::string& password, std::string& err) {
    password.clear();
    if (a.has("no-password")) return 1;
    if (a.has("password-stdin")) {
        if (!read_secret("", password)) {
            err = "no password on standard input";
            return 0;
        }
    } else if (isatty(0)) {
        std::string again;
        if (!read_secret("Password: ", password)) {
            err = "no password given";
            return 0;
        }
        err = password_problem(password);  // before the sysop types it again
        if (!err.empty()) return 0;
        if (!read_secret("Repeat the password: ", again)) {
            err = "no password given";
            return 0;
        }
        bool same = password == again;
        sodium_memzero(again.data(), again.size());
        if (!same) {
            err = "the passwords do not match";
            return 0;
        }
    } else {
        err = "give the password with --password-stdin, or --no-password for none";
        return 0;
    }
    err = password_problem(password);
    return err.empty();
}

// The user list, at most 79 columns wide with the longest names: the
// handle (the pilot's name in the game) gets a line of its own when a
// rename made it differ from the login name. Times are the registry's, UTC.
void print_users(const std::vector<UserRecord>& users) {
    int width = 4;
    for (const UserRecord& u : users)
        width = std::max(width, static_cast<int>(u.name.size()));
    printf("%-5s %-*s %-4s %-7s %-10s %s\n", "ACCT", width, "NAME", "PASS", "CHARSET", "CREATED",
           "LAST LOGIN (UTC)");
    for (const UserRecord& u : users) {
        printf("%-5lld %-*s %-4s %-7s %-10.10s %.16s\n", static_cast<long long>(u.id), width,
               u.name.c_str(), u.has_password ? "yes" : "no",
               u.charset.empty() ? "-" : u.charset.c_str(), u.created.c_str(),
               u.last_login.empty() ? "never" : u.last_login.c_str());
        if (u.handle != u.name) printf("      pilot: %s\n", u.handle.c_str());
    }
}

// --- one function per command: the registry open, the command's words in
// a.positional[2..]; each returns the exit code ---------------------------

int list_users(Registry& r, const Args&, const std::string&) {
    std::vector<UserRecord> users;
    if (!registry_list(r, users)) return fail("the registry cannot be read");
    print_users(users);
    return 0;
}

int add_user(Registry& r, const Args& a, const std::string&) {
    const std::string& name = a.positional[2];
    std::string password, err;
    UserRecord u;
    int code = 0;
    if (!new_password(a, password, err) || !registry_create(r, name, password, u, err))
        code = fail(err);
    else
        printf("Added %s as account %lld.\n", u.name.c_str(), static_cast<long long>(u.id));
    sodium_memzero(password.data(), password.size());
    return code;
}

int set_password(Registry& r, const Args& a, const std::string&) {
    const std::string& name = a.positional[2];
    std::string password, err;
    int code = 0;
    if (!new_password(a, password, err) || !registry_set_password(r, name, password, err))
        code = fail(err);
    else
        printf(password.empty() ? "Removed the password of %s.\n" : "Set the password of %s.\n",
               name.c_str());
    sodium_memzero(password.data(), password.size());
    return code;
}

int rename_user(Registry& r, const Args& a, const std::string&) {
    const std::string &name = a.positional[2], &new_name = a.positional[3];
    std::string err;
    if (!registry_rename(r, name, new_name, err)) return fail(err);
    printf("Renamed %s to %s; the pilot stays with the account.\n", name.c_str(), new_name.c_str());
    return 0;
}

int remove_user(Registry& r, const Args& a, const std::string& tables_path) {
    const std::string& name = a.positional[2];
    UserRecord u;
    Tables t;
    std::string err;
    int on_line = -1;
    if (registry_find(r, name, u) == 1 && tables_open(tables_path, kDefaultTableNodes, t, err)) {
        on_line = tables_find_user(t, u.handle);
        tables_close(t);
    }
    if (on_line >= 0)
        return fail(name + " is on line on node " + std::to_string(on_line) + "; not removed");
    if (!registry_remove(r, name, err)) return fail(err);
    printf(
        "Removed %s (account %lld); the pilot's files stay in the game directory, and the\n"
        "number is given again once they are gone.\n",
        name.c_str(), static_cast<long long>(u.id));
    return 0;
}

// The accounts on a node now: a user's name or handle in a node's user
// entry, or the account number in it. Entries of nodes nobody holds are
// swept first.
struct OnLine {
    Tables tables;
    bool open = false;
    std::vector<std::string> names, accounts;
    explicit OnLine(const std::string& tables_path) {
        std::string err;
        open = tables_open(tables_path, kDefaultTableNodes, tables, err);
        if (!open) return;
        tables_sweep(tables);
        for (int k = 0; k < static_cast<int>(tables.nodes); k++) {
            names.push_back(tables_user_field(tables, k, kUserNameOffset, kUserNameSize - 1));
            accounts.push_back(tables_user_field(tables, k, kAccountTextOffset, 8));
        }
    }
    ~OnLine() {
        if (open) tables_close(tables);
    }
    bool has(const UserRecord& u) const {
        for (size_t k = 0; k < names.size(); k++)
            if (accounts[k] == std::to_string(u.id) ||
                (!names[k].empty() && (iequals(names[k], u.name) || iequals(names[k], u.handle))))
                return true;
        return false;
    }
};

// users GAME_DIR prune --unplayed DAYS: the accounts made DAYS days ago or
// more that never enlisted a pilot.
int prune_users(Registry& r, const Args& a, const std::string& tables_path) {
    if (!a.has("unplayed")) return fail("usage: skyhost users GAME_DIR prune --unplayed DAYS");
    int days = static_cast<int>(a.number("unplayed", 0));
    OnLine on_line(tables_path);
    std::vector<UserRecord> removed;
    std::string err;
    if (!registry_prune_unplayed(
            r, days, [&on_line](const UserRecord& u) { return on_line.has(u); }, removed, err))
        return fail(err);
    for (const UserRecord& u : removed)
        printf("Removed %s (account %lld, made %.10s).\n", u.name.c_str(),
               static_cast<long long>(u.id), u.created.c_str());
    printf("Removed %zu account%s that never enlisted a pilot (made %d day%s ago or more).\n",
           removed.size(), removed.size() == 1 ? "" : "s", days, days == 1 ? "" : "s");
    return 0;
}

// The key lines of a .pub or authorized_keys file ("-" or none: standard
// input): every line that is not blank or a comment must be a key that can
// log in.
int read_key_file(const std::string& path, std::vector<UserKey>& keys, std::string& err) {
    std::string text;
    if (path == "-") {
        for (int c; (c = fgetc(stdin)) != EOF && text.size() < 1 << 20;)
            text += static_cast<char>(c);
    } else if (!read_file(path, text)) {
        err = "cannot read " + path;
        return 0;
    }
    int line_number = 0;
    for (const std::string& line : split_lines(text)) {
        line_number++;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        UserKey k;
        if (!parse_public_key(t, k, err)) {
            err = (path == "-" ? std::string("standard input") : path) + ", line " +
                  std::to_string(line_number) + ": " + err;
            return 0;
        }
        keys.push_back(k);
    }
    if (keys.empty())
        err = "no public key in " + (path == "-" ? std::string("standard input") : path);
    return !keys.empty();
}

// users GAME_DIR key add NAME [FILE]
int add_keys(Registry& r, const std::string& name, const std::string& file) {
    std::vector<UserKey> keys;
    std::string err;
    if (!read_key_file(file.empty() ? "-" : file, keys, err)) return fail(err);
    for (const UserKey& k : keys) {
        if (!registry_add_key(r, name, k, err)) return fail(err);
        printf("Added the key %s %s%s%s to %s.\n", k.type.c_str(), k.fingerprint.c_str(),
               k.comment.empty() ? "" : " ", k.comment.c_str(), name.c_str());
    }
    return 0;
}

// users GAME_DIR key list NAME
int list_keys(Registry& r, const std::string& name) {
    std::vector<UserKey> keys;
    std::string err;
    if (!registry_list_keys(r, name, keys, err)) return fail(err);
    if (keys.empty()) printf("%s has no keys.\n", name.c_str());
    for (const UserKey& k : keys)
        printf("%-3lld %s %s %.10s %s\n", static_cast<long long>(k.number), k.type.c_str(),
               k.fingerprint.c_str(), k.added.c_str(), k.comment.c_str());
    return 0;
}

// users GAME_DIR key remove NAME [FILE|FINGERPRINT|NUMBER]: without the
// last word, every key of the user.
int remove_keys(Registry& r, const std::string& name, const std::string& which) {
    std::vector<std::string> fingerprints;
    std::string err;
    long long number = 0;
    if (which.empty() || which.rfind("SHA256:", 0) == 0 || parse_int(which, number)) {
        fingerprints.push_back(which);
    } else {
        std::vector<UserKey> keys;
        if (!read_key_file(which, keys, err)) return fail(err);
        for (const UserKey& k : keys)
            fingerprints.push_back(k.fingerprint);
    }
    for (const std::string& f : fingerprints) {
        int removed = 0;
        if (!registry_remove_keys(r, name, f, removed, err)) return fail(err);
        printf("Removed %d key%s of %s.\n", removed, removed == 1 ? "" : "s", name.c_str());
    }
    return 0;
}

int user_keys(Registry& r, const Args& a, const std::string&) {
    const std::vector<std::string>& p = a.positional;
    const std::string& verb = p[2];
    size_t words = p.size() - 3;  // after "key VERB"
    std::string last = words >= 2 ? p[4] : "";
    if (words < 1 || words > 2 || (verb == "list" && words != 1))
        return fail(
            "usage: skyhost users GAME_DIR key add NAME [FILE] | key list NAME | "
            "key remove NAME [FILE|FINGERPRINT|NUMBER]");
    if (verb == "add") return add_keys(r, p[3], last);
    if (verb == "list") return list_keys(r, p[3]);
    if (verb == "remove") return remove_keys(r, p[3], last);
    return fail("unknown users key command " + verb);
}

struct UsersCommand {
    const char* verb;
    size_t arity;  // the words that follow the verb (at least, for "key")
    int (*run)(Registry& r, const Args& a, const std::string& tables_path);
};

const UsersCommand kUsersCommands[] = {
    {"list", 0, list_users},      // users GAME_DIR list
    {"add", 1, add_user},         // users GAME_DIR add NAME
    {"rename", 2, rename_user},   // users GAME_DIR rename NAME NEW
    {"passwd", 1, set_password},  // users GAME_DIR passwd NAME
    {"remove", 1, remove_user},   // users GAME_DIR remove NAME
    {"prune", 0, prune_users},    // users GAME_DIR prune --unplayed DAYS
    {"key", 2, user_keys},        // users GAME_DIR key add|list|remove NAME [FILE]
};

const UsersCommand* find_command(const std::string& verb) {
    for (const UsersCommand& c : kUsersCommands)
        if (verb == c.verb) return &c;
    return nullptr;
}

}  // namespace

int read_secret(const char* prompt, std::string& out) {
    bool tty = isatty(0);
    struct termios saved, quiet;
    if (tty) {
        // Echo goes off before the prompt shows, so that nothing typed at
        // once is echoed.
        tcgetattr(0, &saved);
        quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &quiet);
        fprintf(stderr, "%s", prompt);
        fflush(stderr);
    }
    out.clear();
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n')
        out += static_cast<char>(c);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (tty) {
        tcsetattr(0, TCSANOW, &saved);
        fprintf(stderr, "\n");
    }
    return c != EOF || !out.empty();
}

int run_users(int argc, char** argv) {
    Args a;
    std::string err;
    if (!parse_args(argc, argv, 2, {"tables", "unplayed"}, {"password-stdin", "no-password"}, a,
                    err))
        return fail(err);
    const std::vector<std::string>& p = a.positional;
    if (p.size() < 2)
        return fail(
            "usage: skyhost users GAME_DIR list|add NAME|rename NAME NEW|passwd NAME|"
            "remove NAME|prune --unplayed DAYS|key add|list|remove NAME [FILE]");
    log_quiet(true);
    std::string tables_path = a.get("tables", p[0] + "/skyhost.tables");
    const UsersCommand* command = find_command(p[1]);
    if (command == nullptr) return fail("unknown users command " + p[1]);
    bool more = std::string(command->verb) == "key";  // its last word is optional
    if (p.size() != 2 + command->arity && !(more && p.size() == 3 + command->arity))
        return fail("wrong number of arguments for users " + p[1]);
    if (a.has("unplayed") && p[1] != "prune") return fail("--unplayed goes with users prune");
    Registry r;
    if (!registry_open_for(r, registry_path_for(tables_path), p[0], err)) return fail(err);
    int code = command->run(r, a, tables_path);
    registry_close(r);
    return code;
}

}  // namespace skyhost
