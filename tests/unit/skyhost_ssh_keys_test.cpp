// The SSH front door's keys: host keys made once with mode 0600 and
// fingerprints as OpenSSH prints them; users' public key lines read and
// checked as `skyhost users key add` reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "skyhost/net/ssh_keys.h"
#include "tests/skyhost_support/testing.h"

using namespace skyhost;

namespace {

// Runs a shell command and returns its standard output. The exit status is dropped, so a command
// that fails shows only as empty or short output, which the callers' comparisons then catch.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// "256 SHA256:abc comment (ED25519)" -> "SHA256:abc"
std::string keygen_fingerprint(const std::string& pub_path) {
    // In the line of the example above, the mark starts at 4 and the next space is at 14, so the
    // 10 characters between them are returned. Output without the mark gives an empty string,
    // which equals no real fingerprint.
    std::string line = command_output("ssh-keygen -l -E sha256 -f " + pub_path);
    size_t at = line.find("SHA256:");
    return at == std::string::npos ? "" : line.substr(at, line.find(' ', at) - at);
}

// A fresh public key line from ssh-keygen, as a user would hand it over.
std::string keygen_public(const skyhost::testing::ScratchDir& dir, const std::string& name,
                          const std::string& options) {
    std::string path = dir.file(name);
    // The empty passphrase keeps ssh-keygen from asking for one and stalling the test. The private
    // key stays in the directory under the plain name, where a later test reads it.
    command_output("ssh-keygen -q -N '' -C 'pilot@home' " + options + " -f " + path);
    return dir.read(name + ".pub");
}

// Returns the permission bits alone, without the file type. A file that cannot be looked at gives
// -1, which equals no mode.
int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace

TEST(SkyhostHostKeys, MadeOnceOwnerOnlyWithOpenSshFingerprints) {
    skyhost::testing::ScratchDir dir;
    std::vector<HostKey> keys;
    std::string err;
    ASSERT_TRUE(host_keys_ensure(dir.path, keys, err)) << err;
    // The order is fixed, Ed25519 first and RSA second, and the checks below go by position.
    ASSERT_EQ(keys.size(), 2u);
    std::vector<std::string> first;
    for (const HostKey& k : keys) {
        EXPECT_TRUE(k.created) << k.path;
        EXPECT_EQ(mode_of(k.path), 0600) << k.path;
        // The fingerprint is compared with what ssh-keygen works out from the .pub file, so this
        // also shows that the file was written and belongs to the key.
        EXPECT_EQ(k.fingerprint, keygen_fingerprint(k.path + ".pub")) << k.path;
        EXPECT_EQ(k.fingerprint.rfind("SHA256:", 0), 0u);
        // Copied out, because the keys are freed before the second start is compared with the
        // first.
        first.push_back(k.fingerprint);
    }
    EXPECT_EQ(keys[0].kind, "ED25519");
    EXPECT_EQ(keys[1].kind, "RSA");
    // OpenSSH takes the private key file as it is.
    EXPECT_EQ(keygen_fingerprint(keys[0].path), first[0]);
    host_keys_free(keys);

    // The next start loads the same keys; a missing .pub is made again.
    ASSERT_EQ(remove(dir.file("skyhost_host_rsa_key.pub").c_str()), 0);
    ASSERT_TRUE(host_keys_ensure(dir.path, keys, err)) << err;
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_FALSE(keys[i].created);
        EXPECT_EQ(keys[i].fingerprint, first[i]);
    }
    EXPECT_EQ(keygen_fingerprint(dir.file("skyhost_host_rsa_key.pub")), first[1]);
    host_keys_free(keys);
}

TEST(SkyhostHostKeys, KeysOthersMayReadOrThatAreNoKeysAreRefused) {
    skyhost::testing::ScratchDir dir;
    std::vector<HostKey> keys;
    std::string err;
    // This call only makes a good pair of keys, which the steps below spoil one at a time.
    ASSERT_TRUE(host_keys_ensure(dir.path, keys, err)) << err;
    host_keys_free(keys);
    std::string ed = dir.file("skyhost_host_ed25519_key");
    // The group may now read the key, and that one bit is enough for a refusal.
    ASSERT_EQ(chmod(ed.c_str(), 0640), 0);
    EXPECT_FALSE(host_keys_ensure(dir.path, keys, err));
    EXPECT_NE(err.find("chmod 600 " + ed), std::string::npos) << err;
    // A refusal leaves no keys behind, not even the RSA key that is still in order, so there is
    // nothing to free.
    EXPECT_TRUE(keys.empty());

    dir.write("skyhost_host_ed25519_key", "not a key\n");
    // The mode is put right again so that the contents are the only thing left to object to.
    ASSERT_EQ(chmod(ed.c_str(), 0600), 0);
    EXPECT_FALSE(host_keys_ensure(dir.path, keys, err));
    EXPECT_NE(err.find("cannot be read as a private key"), std::string::npos) << err;

    // An RSA key where the Ed25519 key belongs is not taken for one.
    ASSERT_EQ(rename(dir.file("skyhost_host_rsa_key").c_str(), ed.c_str()), 0);
    EXPECT_FALSE(host_keys_ensure(dir.path, keys, err));
    EXPECT_NE(err.find("is not an ED25519 key"), std::string::npos) << err;
}

TEST(SkyhostUserKeys, KeyLinesThatCanLogIn) {
    skyhost::testing::ScratchDir dir;
    struct Case {
        const char* options;
        const char* type;
    } cases[] = {
        {"-t ed25519", "ssh-ed25519"},
        {"-t ecdsa -b 256", "ecdsa-sha2-nistp256"},
        {"-t ecdsa -b 521", "ecdsa-sha2-nistp521"},
        {"-t rsa -b 2048", "ssh-rsa"},
    };
    // Each key gets a file name of its own, since ssh-keygen asks before it overwrites a file.
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "key" + std::to_string(n++);
        std::string line = keygen_public(dir, name, c.options);
        UserKey k;
        std::string err;
        ASSERT_TRUE(parse_public_key(line, k, err)) << c.options << ": " << err;
        EXPECT_EQ(k.type, c.type);
        EXPECT_EQ(k.fingerprint, keygen_fingerprint(dir.file(name + ".pub"))) << c.options;
        // Type, blob and the spaces around them must stand at the start of the line unchanged.
        EXPECT_EQ(line.rfind(k.type + " " + k.blob + " ", 0), 0u) << "the blob as OpenSSH wrote it";
        EXPECT_EQ(k.comment, "pilot@home");
    }
}

TEST(SkyhostUserKeys, KeyLinesThatAreRefused) {
    skyhost::testing::ScratchDir dir;
    std::string ed = keygen_public(dir, "ed", "-t ed25519");
    // Takes the middle word, between the first and the last space; this works because the comment
    // pilot@home has no space. In "ssh-ed25519 AAAA pilot@home" the spaces are at 11 and 16, so 4
    // characters are taken from 12 on.
    std::string ed_blob = ed.substr(ed.find(' ') + 1, ed.rfind(' ') - ed.find(' ') - 1);
    struct Case {
        std::string line;
        const char* why;
    } cases[] = {
        {keygen_public(dir, "dsa", "-t dsa"), "DSA keys are not taken"},
        {keygen_public(dir, "small", "-t rsa -b 1024"), "2048 bits or more"},
        {"ssh-ed25519-cert-v01@openssh.com " + ed_blob, "certificates are not taken"},
        {"command=\"/bin/sh\" " + ed, "key options"},
        {"ssh-rsa " + ed_blob + " liar", "is not the ssh-rsa key"},
        {"ssh-ed25519 AAAAnotbase64!!", "does not decode"},
        {"ssh-ed25519", "does not decode"},
        {dir.read("ed"), "private key"},
        {"# a comment", "no key"},
        {"", "no key"},
        {"telnet AAAA", "known type"},
    };
    for (const Case& c : cases) {
        UserKey k;
        std::string err;
        EXPECT_FALSE(parse_public_key(c.line, k, err)) << c.line;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.line << ": " << err;
    }
}

TEST(SkyhostUserKeys, CommentsLoseControlBytes) {
    skyhost::testing::ScratchDir dir;
    std::string ed = keygen_public(dir, "ed", "-t ed25519");
    // Drops the comment and the line's end, leaving type and blob to which a new comment can be
    // added.
    std::string base = ed.substr(0, ed.rfind(' '));
    UserKey k;
    std::string err;
    // The escape and bell bytes vanish, while the harmless rest of the sequence stays as text.
    // That leaves 9 characters and 300 x's, 309 in all, which are cut to 100.
    ASSERT_TRUE(parse_public_key(base + " \x1b[2Jwiped\x07 " + std::string(300, 'x'), k, err));
    EXPECT_EQ(k.comment.rfind("[2Jwiped x", 0), 0u) << k.comment;
    EXPECT_EQ(k.comment.size(), 100u);
    // The record still holds the long comment from before, so this also shows that a line without
    // a comment clears it.
    ASSERT_TRUE(parse_public_key(base, k, err));
    EXPECT_EQ(k.comment, "");
}
