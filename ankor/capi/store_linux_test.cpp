// The Linux key store's formats and files on their own: escaping, the two file
// formats, bounded reading, store directories and leftovers of killed writers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ankor/capi/store_files_linux.h"
#include "ankor/capi/store_format_linux.h"
#include "ankor/capi/text_linux.h"
#include "common/testing/temp_dir.h"

namespace ankor::capi {
namespace {

namespace fs = std::filesystem;

// Every byte survives escaping; the escaped form uses file-name-safe bytes only.
TEST(StoreFormat, EscapingRoundTripsEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string escaped = escapeName(all);
  EXPECT_EQ(escaped.find_first_not_of(
                "%-_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
  EXPECT_EQ(unescapeName(escaped), all);
  EXPECT_EQ(escapeName("My key/.."), "My%20key%2F%2E%2E");
  for (const std::string bad : {"%", "%4", "a%4", "%G1", "%%41"}) {
    EXPECT_EQ(unescapeName(bad), std::nullopt) << bad;
  }
}

TEST(StoreFormat, ContainerFile) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string text = containerFileText("Caf\xC3\xA9 1", true, pem);
  EXPECT_EQ(text, "ankor-container 1\nname Caf%C3%A9%201\nexportable 1\n" + pem);
  const auto parsed = parseContainerFile(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "Caf\xC3\xA9 1");
  EXPECT_TRUE(parsed->exportable);
  EXPECT_EQ(parsed->keyPem, pem);

  const auto empty = parseContainerFile(containerFileText("k", false, ""));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->exportable);
  EXPECT_EQ(empty->keyPem, "");
  // A name holding the block's opening text: the key is still the block after it.
  for (const std::string& key : {pem, std::string()}) {
    const auto named = parseContainerFile(containerFileText("k-----BEGIN", false, key));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "k-----BEGIN");
    EXPECT_EQ(named->keyPem, key);
  }
  EXPECT_EQ(parseContainerFile("ankor-container 1\nname %zz\n")->name, std::nullopt);
  EXPECT_EQ(parseContainerFile("ankor-certificate 1\n"), std::nullopt);
  EXPECT_EQ(parseContainerFile(""), std::nullopt);
}

TEST(StoreFormat, StoreEntryWithAndWithoutRecord) {
  const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x07};
  StoreEntry entry{der, KeyProvInfo{u"caf\u00e9 x", u"Prov", 24, 0, 1}};
  const std::string text = storeEntryText(entry);
  EXPECT_EQ(text.substr(0, text.find("-----")),
            "ankor-certificate 1\ncontainer caf%C3%A9%20x\nprovider Prov\ntype 24\nflags 0\n"
            "keyspec 1\n");
  const auto parsed = parseStoreEntry(text);
  ASSERT_TRUE(parsed && parsed->record);
  EXPECT_EQ(parsed->der, der);
  EXPECT_EQ(parsed->record->containerName, u"caf\u00e9 x");
  EXPECT_EQ(parsed->record->providerName, u"Prov");
  EXPECT_EQ(parsed->record->providerType, 24u);
  EXPECT_EQ(parsed->record->keySpec, 1u);

  const auto bare = parseStoreEntry(storeEntryText(StoreEntry{der, std::nullopt}));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->record);
  EXPECT_EQ(parseStoreEntry("ankor-certificate 2\n"), std::nullopt);
  // A record whose name is not UTF-8 is no record at all: the entry is refused.
  EXPECT_EQ(parseStoreEntry("ankor-certificate 1\ncontainer %FF\nprovider P\n"), std::nullopt);
}

// Each byte outside well-formed UTF-8 becomes one U+FFFD; the rest is kept.
TEST(StoreText, Utf8WithReplacements) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                        // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x94\x91!", "\xF0\x9F\x94\x91!"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8WithReplacements(c.in), c.out) << c.in;
}

struct StoreFiles : ::testing::Test {
  tarvo::testing::TempDir tempDir{"ankor-store"};
  std::string dir = tempDir.string();
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// Only regular files of a bounded size are read; a FIFO, a device, a directory or a
// huge file is unreadable at once (a blocking open or read would hang the test).
TEST_F(StoreFiles, ReadsOnlyBoundedRegularFiles) {
  write("small", "ankor-container 1\n");
  write("limit", std::string(kMaxStoreFileSize, 'x'));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir + "/zero");
  fs::create_symlink(dir + "/fifo", dir + "/to-fifo");
  fs::create_directory(dir + "/directory");
  { std::ofstream(dir + "/huge") << 'x'; }
  fs::resize_file(dir + "/huge", 200u << 20);  // sparse: no disk is used

  EXPECT_EQ(readStoreFile(dir + "/small"), "ankor-container 1\n");
  EXPECT_EQ(readStoreFile(dir + "/limit")->size(), kMaxStoreFileSize);
  { std::ofstream(dir + "/limit", std::ios::app) << 'y'; }
  for (const char* name : {"fifo", "to-fifo", "zero", "directory", "huge", "limit", "missing"}) {
    EXPECT_EQ(readStoreFile(dir + "/" + name), std::nullopt) << name;
  }
}

// A symbolic link in the place of a store directory is refused, even when it points
// to a directory; nothing is created through it.
TEST_F(StoreFiles, StoreDirectoriesAreNeverLinks) {
  fs::create_directory(dir + "/elsewhere");
  fs::create_symlink(dir + "/elsewhere", dir + "/containers");
  fs::create_symlink(dir + "/nowhere", dir + "/dangling");
  EXPECT_EQ(checkStoreDirectory(dir + "/containers"), win::kErrorAccessDenied);
  EXPECT_EQ(makeStoreDirectory(dir + "/containers"), win::kErrorAccessDenied);
  EXPECT_EQ(makeStoreDirectory(dir + "/dangling"), win::kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(dir + "/nowhere"));
  write("file", "");
  EXPECT_EQ(makeStoreDirectory(dir + "/file"), win::kErrorAccessDenied);
  EXPECT_EQ(checkStoreDirectory(dir + "/absent"), 0u);
  EXPECT_EQ(makeStoreDirectory(dir + "/stores/MY"), 0u);
  struct stat status {};
  ASSERT_EQ(lstat((dir + "/stores/MY").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// The store's directories (and the one holding each) and its files must be the caller's
// own and writable by no one else; links are judged by their owner alone.
TEST_F(StoreFiles, StoreMustBeTheCallersOwn) {
  fs::create_directories(dir + "/ankor/containers");
  write("ankor/containers/k.key", "ankor-container 1\nname k\n");
  chmod((dir + "/ankor").c_str(), 0700);
  chmod((dir + "/ankor/containers").c_str(), 0700);
  chmod((dir + "/ankor/containers/k.key").c_str(), 0600);
  const std::string containers = dir + "/ankor/containers";
  const std::string file = containers + "/k.key";
  EXPECT_EQ(checkStoreDirectory(containers), 0u);
  EXPECT_EQ(checkStoreFile(file), 0u);
  EXPECT_TRUE(readStoreFile(file));
  const struct {
    std::string path;
    mode_t mode;
    mode_t good;
  } cases[] = {
      {containers, 0770, 0700}, {containers, 0702, 0700}, {dir + "/ankor", 0720, 0755}, {dir + "/ankor", 0777, 0700}};
  for (const auto& c : cases) {
    chmod(c.path.c_str(), c.mode);
    EXPECT_EQ(checkStoreDirectory(containers), win::kErrorAccessDenied) << c.path << " " << std::oct << c.mode;
    EXPECT_EQ(makeStoreDirectory(containers), win::kErrorAccessDenied) << c.path << " " << std::oct << c.mode;
    chmod(c.path.c_str(), c.good);
    EXPECT_EQ(checkStoreDirectory(containers), 0u) << c.path;
  }
  for (const mode_t mode : {0660, 0606, 0666}) {
    chmod(file.c_str(), mode);
    EXPECT_EQ(checkStoreFile(file), win::kErrorAccessDenied) << std::oct << mode;
    EXPECT_EQ(readStoreFile(file), std::nullopt) << std::oct << mode;
  }
  chmod(file.c_str(), 0644);
  EXPECT_EQ(checkStoreFile(file), 0u);
  // The store's root may be a link to the real one, which is judged.
  fs::rename(dir + "/ankor", dir + "/moved");
  fs::create_directory_symlink(dir + "/moved", dir + "/ankor");
  EXPECT_EQ(checkStoreDirectory(containers), 0u);
  chmod((dir + "/moved").c_str(), 0777);
  EXPECT_EQ(checkStoreDirectory(containers), win::kErrorAccessDenied);
  chmod((dir + "/moved").c_str(), 0700);
  fs::remove(dir + "/ankor");
  fs::rename(dir + "/moved", dir + "/ankor");
  fs::create_symlink(file, containers + "/link.key");
  EXPECT_EQ(checkStoreFile(containers + "/link.key"), 0u);
  EXPECT_EQ(checkStoreFile(containers + "/absent.key"), 0u);
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  constexpr uid_t kOther = 65534;
  for (const std::string& path : {file, containers, dir + "/ankor"}) {
    ASSERT_EQ(lchown(path.c_str(), kOther, kOther), 0);
    EXPECT_NE(checkStoreDirectory(containers) | checkStoreFile(file), 0u) << path;
    ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(chown(file.c_str(), kOther, kOther), 0);
  EXPECT_EQ(checkStoreFile(file), win::kErrorAccessDenied);
  EXPECT_EQ(readStoreFile(file), std::nullopt);
  ASSERT_EQ(lchown((containers + "/link.key").c_str(), kOther, kOther), 0);
  EXPECT_EQ(checkStoreFile(containers + "/link.key"), win::kErrorAccessDenied);
}

// A write removes the temporary files of writers that are gone, and keeps those of
// live ones; older-named leftovers go once they are ten minutes old.
TEST_F(StoreFiles, WriteRemovesLeftoversOfDeadWriters) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = ".tmp-" + std::to_string(child) + "-a1B2c3";
  const std::string live = ".tmp-" + std::to_string(getppid()) + "-a1B2c3";
  const std::string own = ".tmp-" + std::to_string(getpid()) + "-a1B2c3";
  for (const auto& name : {dead, live, own, std::string(".tmp-old.key.Ab12Cd"),
                           std::string(".tmp-new.key.Ab12Cd"), std::string(".tmp-12-short")}) {
    write(name, "ankor-container 1\nname secret\n");
  }
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(dir + "/.tmp-old.key.Ab12Cd", hourAgo);

  ASSERT_EQ(writeFileAtomically(dir + "/c.key", "content", WriteMode::Replace), 0u);
  std::vector<std::string> kept = {".tmp-12-short", ".tmp-new.key.Ab12Cd", live, own, "c.key"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(readStoreFile(dir + "/c.key"), "content");
  EXPECT_EQ(writeFileAtomically(dir + "/c.key", "other", WriteMode::CreateNew), win::kKeySetExists);
  EXPECT_EQ(readStoreFile(dir + "/c.key"), "content");
}

}  // namespace
}  // namespace ankor::capi
