// What the fault tests share: a table big enough for a fault to strike while
// rows flow, the wait for the server thread that a user lock holds, and the
// worker process that writes a given file.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace rdtest {

inline const char kCreateBig[] =
    "CREATE TABLE big (id INT PRIMARY KEY, v VARCHAR(200), l INT) ENGINE=InnoDB";
inline const char kFillBig[] =
    "INSERT INTO big SELECT seq, CONCAT('row ', seq, ' ', REPEAT('v', 100)), 0"
    " FROM seq_1_to_20000";

// The server thread that waits for the lock; its connection id. Bounded:
// gives up (0) after about 30 seconds.
inline unsigned long waitForLockWait(SqlClient &admin, const std::string &lock) {
  for (int i = 0; i < 1500; ++i) {
    std::string id = admin.scalar(
        "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User lock'"
        " AND INFO LIKE '%" +
        lock + "%' LIMIT 1");
    if (!id.empty()) return std::stoul(id);
    usleep(20000);
  }
  return 0;
}

// The child of parent that holds path open: the worker writing that file.
inline int childHolding(int parent, const std::string &path) {
  const std::string list =
      readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string::npos) end = list.size();
    const std::string pid = list.substr(pos, end - pos);
    pos = end + 1;
    if (pid.empty()) continue;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
      std::error_code lec;
      if (std::filesystem::read_symlink(fd.path(), lec).string() == path) return std::stoi(pid);
    }
  }
  return 0;
}

}  // namespace rdtest
