/*
 * Creates, checks and loads the server's host keys, and turns a user's public key line into the
 * type, blob and fingerprint that get compared and stored. For a host key, control runs from
 * host_keys_ensure through ensure_one, which makes a missing file, reads the key back from disk
 * and then adds the .pub file. For a user's key, parse_public_key checks the type name, the blob
 * and the RSA size before it succeeds. Both paths meet in user_key_of and key_fingerprint, so both
 * kinds of key are written alike. Functions return 1 or 0, with the reason in `err` where they
 * take one.
 */
#include "skyhost/net/ssh_keys.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "skyhost/core/common.h"

namespace skyhost {

namespace {

// Bounds what load_host_key allocates for a file before it knows that the file holds a key.
constexpr size_t kMaxKeyFile = 64 * 1024;
constexpr size_t kMaxComment = 100;
// Applies to users' keys. ssh_link.cpp gives libssh a constant of its own with the same value, so
// change the two together.
constexpr unsigned kMinRsaBits = 2048;

// `bits` is 0 for Ed25519, whose size is fixed; `kind` is the word shown in errors and beside the
// fingerprint.
struct HostKeySpec {
    const char* file;
    ssh_keytypes_e type;
    int bits;
    const char* kind;
};

// host_key_files and host_keys_ensure both walk this table, so a new entry is made, loaded and
// listed for backup alike. Its order is also the order of the loaded keys.
const HostKeySpec kHostKeys[] = {
    {"skyhost_host_ed25519_key", SSH_KEYTYPE_ED25519, 0, "ED25519"},
    {"skyhost_host_rsa_key", SSH_KEYTYPE_RSA, 3072, "RSA"},
};

}  // namespace

std::vector<std::string> host_key_files() {
    std::vector<std::string> names;
    for (const HostKeySpec& spec : kHostKeys)
        names.insert(names.end(), {spec.file, std::string(spec.file) + ".pub"});
    return names;
}

namespace {

// The key types a user may log in with.
const ssh_keytypes_e kUserKeyTypes[] = {
    SSH_KEYTYPE_ED25519,    SSH_KEYTYPE_SK_ED25519, SSH_KEYTYPE_ECDSA_P256, SSH_KEYTYPE_ECDSA_P384,
    SSH_KEYTYPE_ECDSA_P521, SSH_KEYTYPE_SK_ECDSA,   SSH_KEYTYPE_RSA};

// Reads errno, so call it before anything else, such as close, can change it.
std::string errno_text(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + strerror(errno);
}

int write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure; otherwise the loop could spin without progress.
        if (n <= 0) return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

// Writes a file that must not exist yet, whole or not at all: a temporary
// file made with `mode`, flushed, then linked to its name (which fails
// when another process made the file meanwhile: its file stays).
int write_new_file(const std::string& path, const std::string& bytes, mode_t mode,
                   std::string& err) {
    std::string tmp = path + ".new-" + std::to_string(getpid());
    // Clears a leftover from an earlier process with the same id, which O_EXCL would otherwise
    // trip over.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        err = errno_text("cannot create", tmp);
        return 0;
    }
    int ok = write_all(fd, bytes) && fsync(fd) == 0;
    if (!ok) err = errno_text("cannot write", tmp);
    close(fd);
    // EEXIST leaves `ok` at 1 although these bytes were not the ones kept. A caller must therefore
    // use what is on disk, not what it passed in.
    if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        err = errno_text("cannot create", path);
        ok = 0;
    }
    unlink(tmp.c_str());
    return ok;
}

// The generated key is freed here and never handed out: ensure_one loads the file instead, so two
// processes starting together end up with the same key.
int make_host_key(const HostKeySpec& spec, const std::string& path, std::string& err) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(spec.type, spec.bits, &key) != SSH_OK) {
        err = std::string("cannot make the ") + spec.kind + " host key";
        return 0;
    }
    char* text = nullptr;
    int ok = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK;
    if (!ok) err = std::string("cannot write the ") + spec.kind + " host key";
    if (ok) ok = write_new_file(path, text, 0600, err);
    if (text) {
        explicit_bzero(text, strlen(text));
        ssh_string_free_char(text);
    }
    ssh_key_free(key);
    return ok;
}

// The .pub file beside a host key, made when it is missing.
int write_public_file(ssh_key key, const std::string& path, std::string& err) {
    struct stat st;
    // Anything already at this name is left as it is, and its contents are not compared with the
    // key.
    if (lstat(path.c_str(), &st) == 0) return 1;
    UserKey pub;
    if (!user_key_of(key, pub)) {
        err = "cannot export the public key of " + path;
        return 0;
    }
    return write_new_file(path, pub.type + " " + pub.blob + " skyhost host key\n", 0644, err);
}

// Loads a private key file that only its owner can read.
int load_host_key(const std::string& path, ssh_key& key, std::string& err) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        err = errno_text("cannot open the host key", path);
        return 0;
    }
    struct stat st;
    std::string text;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below.
    int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             static_cast<size_t>(st.st_size) <= kMaxKeyFile;
    if (!ok) err = "the host key " + path + " is not a key file";
    // Any group or other permission bit refuses the file: 0640 & 077 leaves 040, while 0600 & 077
    // leaves 0.
    if (ok && (st.st_mode & 077)) {
        err = "the host key " + path + " may be read by others; chmod 600 " + path;
        ok = 0;
    }
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        // One read must bring the whole file; a short count is a failure, so a truncated key is
        // not parsed.
        ok = read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (!ok) err = errno_text("cannot read the host key", path);
    }
    close(fd);
    if (ok &&
        ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        err = "the host key " + path + " cannot be read as a private key";
        ok = 0;
    }
    explicit_bzero(text.data(), text.size());
    return ok;
}

int ensure_one(const std::string& dir, const HostKeySpec& spec, HostKey& out, std::string& err) {
    out.path = dir + "/" + spec.file;
    out.kind = spec.kind;
    struct stat st;
    // lstat sees a symbolic link itself, so even a dangling one counts as present and no key is
    // made; load_host_key then refuses it through O_NOFOLLOW.
    if (lstat(out.path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            err = errno_text("cannot look at", out.path);
            return 0;
        }
        if (!make_host_key(spec, out.path, err)) return 0;
        out.created = true;
    }
    if (!load_host_key(out.path, out.key, err)) return 0;
    // Catches a valid private key of another type stored under this name. `out.key` stays set on
    // this failure, and host_keys_ensure frees it.
    if (ssh_key_type(out.key) != spec.type) {
        err = "the host key " + out.path + " is not an " + spec.kind + " key";
        return 0;
    }
    out.fingerprint = key_fingerprint(out.key);
    return write_public_file(out.key, out.path + ".pub", err);
}

// A key's blob, decoded from base64: a series of length-prefixed fields.
int decode_blob(const std::string& base64, std::string& blob) {
    // Decoded bytes are never more than their base64 characters, so this size is enough; the real
    // length is set afterwards.
    blob.assign(base64.size(), '\0');
    size_t len = 0;
    // With no end pointer passed, libsodium fails on trailing characters it cannot decode instead
    // of stopping quietly before them.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), base64.data(),
                          base64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return 0;
    blob.resize(len);
    return 1;
}

// The next field of a blob at `at`; 0 when the blob ends first.
int next_field(const std::string& blob, size_t& at, std::string& field) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
    // `at` never passes the blob's end, so this subtraction cannot wrap below zero.
    if (blob.size() - at < 4) return 0;
    // The length is big-endian: bytes 00 00 00 0B give 11, the length of "ssh-ed25519", and `at`
    // moves from 0 to 4 and then to 15.
    uint32_t len = (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) |
                   (uint32_t{p[at + 2]} << 8) | p[at + 3];
    at += 4;
    // Compares with the bytes that remain; adding `len` to `at` first could overflow where size_t
    // has 32 bits.
    if (len > blob.size() - at) return 0;
    field = blob.substr(at, len);
    at += len;
    return 1;
}

// The type name a blob gives itself; "" when it cannot be read.
std::string blob_type(const std::string& base64) {
    std::string blob, type;
    size_t at = 0;
    return decode_blob(base64, blob) && next_field(blob, at, type) ? type : "";
}

// The size in bits of an RSA key's modulus (the blob holds the type, e and
// n); 0 when the blob cannot be read.
unsigned rsa_bits(const std::string& base64) {
    std::string blob, type, e, n;
    size_t at = 0;
    if (!decode_blob(base64, blob) || !next_field(blob, at, type) || !next_field(blob, at, e) ||
        !next_field(blob, at, n))
        return 0;
    // An SSH integer whose top bit is set carries a leading zero byte, which must not count. A
    // 2048-bit modulus takes 257 bytes: `first` is 1 and 256 * 8 gives 2048.
    size_t first = n.find_first_not_of('\0');
    if (first == std::string::npos) return 0;
    unsigned bits = static_cast<unsigned>(n.size() - first) * 8;
    // Takes off one bit for each leading zero bit of the top byte: 0x01 needs seven shifts, so 256
    // bytes give 2041. The byte is not zero, so the loop ends.
    for (unsigned char top = static_cast<unsigned char>(n[first]); !(top & 0x80);
         top = static_cast<unsigned char>(top << 1))
        bits--;
    return bits;
}

// The cast keeps bytes from 0x80 up, as in UTF-8, where a signed char would be negative and be
// dropped as a control character.
std::string clean_comment(const std::string& text) {
    std::string out;
    for (char c : trim(text))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && out.size() < kMaxComment)
            out += c;
    return out;
}

bool user_key_type(ssh_keytypes_e type) {
    for (ssh_keytypes_e t : kUserKeyTypes)
        if (t == type) return true;
    return false;
}

// Only picks the message; the type has been refused already. In an authorized_keys line that
// starts with options, the first word is the option, hence the test for = , and quotes.
std::string refused_type(const std::string& name) {
    if (name.find("-cert-") != std::string::npos) return "certificates are not taken";
    if (name == "ssh-dss") return "DSA keys are not taken (they sign with SHA-1)";
    if (name.find_first_of("=,\"") != std::string::npos)
        return "key options (" + name.substr(0, 40) + ") are not taken";
    return "not a public key of a known type: " + name.substr(0, 40);
}

}  // namespace

int host_keys_ensure(const std::string& dir, std::vector<HostKey>& keys, std::string& err) {
    for (const HostKeySpec& spec : kHostKeys) {
        HostKey k;
        int ok = ensure_one(dir, spec, k, err);
        // Pushed before `ok` is tested, so that host_keys_free also releases a key that was loaded
        // and then rejected. HostKey copies share one pointer, and only the vector's is freed.
        keys.push_back(k);
        if (!ok) {
            host_keys_free(keys);
            return 0;
        }
    }
    return 1;
}

void host_keys_free(std::vector<HostKey>& keys) {
    for (HostKey& k : keys)
        if (k.key) ssh_key_free(k.key);
    keys.clear();
}

std::string host_key_text(const HostKey& k) {
    return k.kind + " " + k.fingerprint;
}

std::string key_fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text ? text : "";
    ssh_string_free_char(text);
    return out;
}

// Also serves private keys, since only the public half is exported. An empty fingerprint counts as
// failure, and `out` may be partly filled by then.
int user_key_of(ssh_key key, UserKey& out) {
    char* blob = nullptr;
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (type == nullptr || ssh_pki_export_pubkey_base64(key, &blob) != SSH_OK) return 0;
    out.type = type;
    out.blob = blob;
    ssh_string_free_char(blob);
    out.fingerprint = key_fingerprint(key);
    return !out.fingerprint.empty();
}

int parse_public_key(const std::string& line, UserKey& out, std::string& err) {
    std::string text = trim(line);
    // Blank and comment lines return 0 just as a bad key does; only `err` tells them apart.
    if (text.empty() || text[0] == '#') {
        err = "no key on this line";
        return 0;
    }
    if (text.rfind("-----BEGIN", 0) == 0) {
        err = "this is a private key; give the public one (the .pub file)";
        return 0;
    }
    size_t type_end = text.find_first_of(" \t");
    std::string type = text.substr(0, type_end);
    // A name libssh does not know yields a type outside kUserKeyTypes, so it is refused by the
    // same test.
    ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (!user_key_type(kind)) {
        err = refused_type(type);
        return 0;
    }
    size_t blob_at = text.find_first_not_of(" \t", type_end);
    // With no blob, both positions stay npos, `blob` is empty and the line fails below as one that
    // does not decode. With no comment, npos makes substr run to the end.
    size_t blob_end = blob_at == std::string::npos ? blob_at : text.find_first_of(" \t", blob_at);
    std::string blob = blob_at == std::string::npos ? "" : text.substr(blob_at, blob_end - blob_at);
    std::string inner = blob_type(blob);
    // The type is named twice, in the text and inside the blob, and the two must agree. An
    // unreadable blob is left to the decode error below.
    if (!inner.empty() && inner != type) {
        err = "the key is not the " + type + " key it says it is";
        return 0;
    }
    ssh_key key = nullptr;
    int ok = !inner.empty() && ssh_pki_import_pubkey_base64(blob.c_str(), kind, &key) == SSH_OK &&
             ssh_key_type(key) == kind && user_key_of(key, out);
    if (key) ssh_key_free(key);
    if (!ok) {
        err = "the " + type + " key does not decode";
        return 0;
    }
    // Measured on the blob exported again from the parsed key, not on the caller's text. `out` is
    // already filled here, so its contents count only when 1 is returned.
    if (kind == SSH_KEYTYPE_RSA && rsa_bits(out.blob) < kMinRsaBits) {
        err = "RSA keys need " + std::to_string(kMinRsaBits) + " bits or more";
        return 0;
    }
    out.comment = blob_end == std::string::npos ? "" : clean_comment(text.substr(blob_end));
    return 1;
}

}  // namespace skyhost
