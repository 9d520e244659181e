// A prepared SQLite statement of the registry, finalized when it goes out
// of scope; a statement that did not prepare (a registry that is not open
// among the reasons) steps as an error. Used by the registry's own
// functions, on the thread that owns the Registry.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace skyhost {

struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void bind(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    // A password hash, NULL for none.
    void bind_hash(int i, const std::string& hash) {
        if (hash.empty())
            sqlite3_bind_null(s, i);
        else
            bind(i, hash);
    }
    int step() { return s ? sqlite3_step(s) : SQLITE_ERROR; }
    std::string text(int i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
};

}  // namespace skyhost
