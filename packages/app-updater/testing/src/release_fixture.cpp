/*
 * Builds releases for tests and inspects the trees they leave. releaseEntries describes a release
 * once; makeTarball packs such entries and makeUserInstall writes them straight to disk.
 * signedItem measures and hashes a package, signs the result through signItem, and feedJSON writes
 * items in the shape readUpdateFeed accepts. Signing uses the same signedStatement as the
 * verifying side, so the two cannot drift apart. The helpers do not check their input, which lets
 * a test produce odd archives and feeds.
 */
#include "app_updater_testing/release_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "app_updater/install_root.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"

namespace app_updater::testing {
namespace {

// The class keeps its key as void*, so its header needs no OpenSSL types.
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

}  // namespace

SigningKey::SigningKey() {
    // Starting from null makes EVP_PKEY_keygen allocate the key, which the destructor frees.
    EVP_PKEY* made = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &made) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(context);
    key_ = made;
}

SigningKey::~SigningKey() { EVP_PKEY_free(pkey(key_)); }

std::string SigningKey::rawPublicKey() const {
    // A raw Ed25519 public key is 32 bytes; `size` carries the room available in and the length
    // written out.
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(pkey(key_), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
}

std::string SigningKey::publicKeyBase64() const { return support::base64Encode(rawPublicKey()); }

std::string SigningKey::sign(const std::string& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // An Ed25519 signature is 64 bytes, whatever the message's length.
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // The digest type is null because Ed25519 hashes the message itself, and it signs in one call
    // only.
    if (EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("Ed25519 signing failed");
    EVP_MD_CTX_free(context);
    return signature;
}

void SigningKey::writePrivateKey(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + path);
    // No cipher is given, so the PEM is written unencrypted and needs no passphrase to read.
    PEM_write_PrivateKey(file, pkey(key_), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

// Entries are written in the given order with their names unchanged, so absolute paths, ".." and
// repeated names reach the archive as they stand.
std::string makeTarball(const std::vector<TarEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    // This format writes plain ustar headers and adds pax records just for entries that need them.
    // Filter and format have to be set before the archive is opened.
    archive_write_set_format_pax_restricted(writer);
    // Grows as needed: tarballs of a hundred thousand entries are made too.
    std::string out;
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* target, const void* data, std::size_t size) -> la_ssize_t {
            // libarchive passes compressed blocks here. Returning the full size says that the
            // whole block was taken.
            static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const TarEntry& spec : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, spec.name.c_str());
        archive_entry_set_perm(entry, spec.mode);
        // A fixed time keeps the clock out of the entries.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (spec.kind) {
            case TarEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size belongs to the header and must be known before it is written;
                // libarchive drops data beyond it.
                archive_entry_set_size(entry, static_cast<la_int64_t>(spec.content.size()));
                break;
            case TarEntry::Kind::symbolicLink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, spec.content.c_str());
                break;
            case TarEntry::Kind::hardLink:
                // A hard link is a regular file entry that names its target and carries no data of
                // its own.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, spec.content.c_str());
                break;
            case TarEntry::Kind::characterDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdevmajor(entry, 1);
                archive_entry_set_rdevminor(entry, 3);
                break;
            case TarEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(writer, entry);
        // For links `content` is the target, already in the header, so only files have bytes to
        // write.
        if (spec.kind == TarEntry::Kind::file && !spec.content.empty())
            archive_write_data(writer, spec.content.data(), spec.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes what the compressor still holds and writes the end of the archive into
    // `out`, so it must come before the return.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

std::vector<TarEntry> releaseEntries(const std::string& program, const std::string& version, std::uint64_t build,
                                     const std::string& extra) {
    using Kind = TarEntry::Kind;
    // Each folder stands before its contents, the order in which makeUserInstall creates them. The
    // link's target is relative, so it still resolves after the tree is moved.
    return {
        {Kind::folder, "Vaderuzuze/", "", 0755},
        {Kind::folder, "Vaderuzuze/bin/", "", 0755},
        {Kind::file, "Vaderuzuze/bin/vaderuzuze", program, 0755},
        {Kind::folder, "Vaderuzuze/lib/", "", 0755},
        {Kind::file, "Vaderuzuze/lib/libextra.txt", extra, 0644},
        {Kind::symbolicLink, "Vaderuzuze/lib/current", "libextra.txt", 0777},
        {Kind::folder, "Vaderuzuze/share/", "", 0755},
        {Kind::folder, "Vaderuzuze/share/vaderuzuze/", "", 0755},
        {Kind::file, "Vaderuzuze/share/vaderuzuze/user-install", markerText({version, build}), 0644},
    };
}

// Call it again after changing the version, build, architecture, length or sha256, since the
// signature covers those values. A test that wants a bad signature changes one and leaves this
// out.
void signItem(const SigningKey& key, FeedItem& item) { item.signature = key.sign(signedStatement(item)); }

FeedItem signedItem(const SigningKey& key, const std::string& package, const std::string& version,
                    std::uint64_t build, const std::string& archiveURL, const std::string& architecture) {
    FeedItem item;
    item.version = version;
    item.build = build;
    item.architecture = architecture;
    item.archive = archiveURL;
    item.length = package.size();
    item.sha256 = support::sha256Hex(package);
    item.notes = "Release " + version;
    // Signing comes after the signed fields are filled in; earlier it would cover their default
    // values.
    signItem(key, item);
    return item;
}

std::string feedJSON(const std::vector<FeedItem>& items) {
    // Made an array explicitly, so that no items give [] and not null, which readUpdateFeed would
    // refuse.
    support::Json list = support::Json::array();
    // The raw signature bytes go out as base64, since JSON strings cannot hold arbitrary bytes;
    // readItem decodes them again.
    for (const FeedItem& item : items)
        list.push_back({{"version", item.version},
                        {"build", item.build},
                        {"architecture", item.architecture},
                        {"archive", item.archive},
                        {"length", item.length},
                        {"sha256", item.sha256},
                        {"signature", support::base64Encode(item.signature)},
                        {"notes", item.notes}});
    return support::Json{{"format", std::string(kFeedFormat)}, {"items", list}}.dump();
}

std::map<std::string, std::string> manifest(const std::string& root) {
    std::map<std::string, std::string> entries;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        // lstat describes a link itself, where stat would describe its target.
        struct stat status {};
        ::lstat(path.c_str(), &status);
        std::ostringstream line;
        // The mode is printed in octal with its special bits, so a file with mode 0644 gives "644
        // file " and its digest. Owners and times are not recorded.
        line << std::oct << (status.st_mode & 07777) << ' ';
        if (S_ISDIR(status.st_mode)) line << "folder";
        else if (S_ISLNK(status.st_mode)) line << "link " << fs::read_symlink(path).string();
        else if (S_ISREG(status.st_mode)) line << "file " << support::sha256Hex(readFile(path.string()));
        else line << "other";
        entries[fs::relative(path, root).string()] = line.str();
    }
    return entries;
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
    // The mode is set by chmod after writing because a mode given at creation is reduced by the
    // umask.
    support::testing::writeFile(path, content);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// The parent folders are made as needed. A second call on the same home with a link among the
// entries throws, because create_symlink does not replace an existing path.
std::string makeUserInstall(const std::string& home, const std::vector<TarEntry>& entries) {
    namespace fs = std::filesystem;
    const std::string parent = home + "/.local/opt";
    fs::create_directories(parent);
    for (const TarEntry& entry : entries) {
        const std::string path = parent + "/" + entry.name;
        switch (entry.kind) {
            case TarEntry::Kind::folder:
                // The folder gets its mode before its contents are written, so entries below a
                // folder without write permission fail for an ordinary user.
                fs::create_directories(path);
                ::chmod(path.c_str(), static_cast<mode_t>(entry.mode));
                break;
            case TarEntry::Kind::file: writeFile(path, entry.content, entry.mode); break;
            case TarEntry::Kind::symbolicLink: fs::create_symlink(entry.content, path); break;
            // Hard links, devices and fifos are refused here; they are for makeTarball only.
            default: throw std::runtime_error("not in an install: " + entry.name);
        }
    }
    // The path uses the fixed folder name and does not depend on what the entries contain.
    return parent + "/" + kInstallFolderName;
}

}  // namespace app_updater::testing
