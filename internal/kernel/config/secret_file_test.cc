/*
 * Runs ReadSecretFile against real files in a temporary directory. The cases go from a good key
 * through a blank path and a blank file to paths that cannot be read, and compare whole messages,
 * so the wording of ReadSmallFile's errors is pinned here too.
 */
#include "internal/kernel/config/secret_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kalvento::config {
namespace {

// The destructor removes the directory with its files, so the object must outlive the reads of the
// paths it hands out.
class SecretDir {
 public:
  SecretDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-secret-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, hence an owned, mutable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~SecretDir() { std::filesystem::remove_all(path_); }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteSecret(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(SecretFile, ReadsTrimmedContentAndNamesTheVariableOnFailure) {
  SecretDir dir;
  WriteSecret(dir.Join("key"), "  partner-key\n");
  WriteSecret(dir.Join("blank"), " \n\t\n");

  auto key = ReadSecretFile(dir.Join("key"), "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(key->view(), "partner-key");

  auto none = ReadSecretFile("  ", "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto blank = ReadSecretFile(dir.Join("blank"), "KALVENTO_TELEMEDICINE_PASSWORD_FILE");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Message(), "KALVENTO_TELEMEDICINE_PASSWORD_FILE: the file is empty");

  auto missing = ReadSecretFile(dir.Join("missing"), "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "KALVENTO_SHOP_API_KEY_FILE: cannot be read: open " +
                                           dir.Join("missing") + ": No such file or directory");

  // Opening a directory read-only succeeds, so this refusal comes from the file type check after
  // the open, not from open itself as in the case above.
  auto directory = ReadSecretFile(dir.path(), "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(),
            "KALVENTO_SHOP_API_KEY_FILE: cannot be read: " + dir.path() + " is not a regular file");
}

}  // namespace
}  // namespace kalvento::config
