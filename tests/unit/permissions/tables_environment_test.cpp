// The permission tables are compiled-in data: building them in another
// user's environment, from another working directory with nothing in it,
// gives the same tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "permission_tables.hpp"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// An empty temporary directory that is the working directory for one scope.
class ScopedEmptyWorkingDir {
 public:
  ScopedEmptyWorkingDir() : old_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "sk-tables-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    dir_ = pattern;
    fs::current_path(dir_);
  }
  ScopedEmptyWorkingDir(const ScopedEmptyWorkingDir&) = delete;
  ScopedEmptyWorkingDir& operator=(const ScopedEmptyWorkingDir&) = delete;
  ~ScopedEmptyWorkingDir() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
    fs::remove_all(dir_, ignored);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path old_;
  fs::path dir_;
};

TEST(PermissionTables, DoNotDependOnTheUserOrTheWorkingDirectory) {
  const trellis::PermissionTables here = build_permission_tables();
  ScopedEmptyWorkingDir elsewhere;
  const std::vector<std::pair<std::string, std::string>> other_user = {
      {"HOME", elsewhere.path().string()}, {"USER", "someone-else"}, {"LOGNAME", "someone-else"},
      {"XDG_CONFIG_HOME", (elsewhere.path() / "config").string()},
      {"XDG_DATA_HOME", (elsewhere.path() / "data").string()}, {"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "C"}};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : other_user) env.push_back(std::make_unique<ScopedEnv>(name, value));
  EXPECT_EQ(build_permission_tables(), here);
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "building the tables must write nothing";
}

}  // namespace
