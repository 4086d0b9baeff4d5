#include "configuration/check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "configuration/configuration.h"

namespace {

TEST(SuggestKey, NamesTheSettingTwoEditsAwayAtMost) {
  EXPECT_EQ(configuration::SuggestKey("redis_prot"), "redis_port");
  EXPECT_EQ(configuration::SuggestKey("click_hots"), "click_host");
  EXPECT_EQ(configuration::SuggestKey("geommdb_filepth"), "geommdb_filepath");
  EXPECT_EQ(configuration::SuggestKey("PATH"), "");
  EXPECT_EQ(configuration::SuggestKey("completely_different"), "");
}

class EnvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tovira-envfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& text) {
    const std::string path = (dir_ / "configuration.env").string();
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(EnvFile, LastAssignmentWinsAndTheEnvironmentWinsOverAll) {
  ::setenv("TOVIRA_TEST_SET", "from env", 1);
  ::unsetenv("TOVIRA_TEST_TWICE");
  const std::string path = Write(
      "# comment\n"
      "TOVIRA_TEST_TWICE=first\n"
      "export TOVIRA_TEST_SET='from file'\n"
      "TOVIRA_TEST_TWICE=\"second # kept\"\n"
      "no assignment here\n");
  std::string error;
  configuration::Assignments file;
  ASSERT_TRUE(configuration::LoadEnvFile(path, &error, &file)) << error;
  EXPECT_STREQ(std::getenv("TOVIRA_TEST_TWICE"), "second # kept");
  EXPECT_STREQ(std::getenv("TOVIRA_TEST_SET"), "from env");
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0], (std::pair<std::string, std::string>{"TOVIRA_TEST_TWICE", "second # kept"}));
  EXPECT_EQ(file[1], (std::pair<std::string, std::string>{"TOVIRA_TEST_SET", "from file"}));
}

TEST_F(EnvFile, AMissingFileIsAnErrorNamingIt) {
  std::string error;
  EXPECT_FALSE(configuration::LoadEnvFile((dir_ / "none.env").string(), &error));
  EXPECT_NE(error.find("none.env"), std::string::npos) << error;
}

}  // namespace
