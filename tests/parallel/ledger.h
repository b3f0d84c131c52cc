// A ledger for the tests of consistent split runs: accounts whose balances
// sum to a known total, writer sessions that move amounts between accounts
// and move accounts to keys of another range for as long as they run, and
// the checks that files or a table hold exactly one moment of it.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace rdledger {

using rdtest::readFile;
using rdtest::splitLines;
using rdtest::SqlClient;

constexpr long long kAccounts = 60000;
constexpr long long kOpening = 1000;     // every account's opening balance
constexpr long long kStep = 100000000;   // a moved account's key grows by this
constexpr long long kMovedEvery = 7;     // accounts whose number is a multiple move
constexpr long long kHeldAccount = 500;  // the row at which range 0 may wait on a lock
constexpr long long kTotal = kAccounts * kOpening;

inline const char kCreateLedger[] =
    "CREATE TABLE ledger (id BIGINT PRIMARY KEY, bal BIGINT NOT NULL, pad CHAR(80) NOT NULL)"
    " ENGINE=InnoDB";

// Writer sessions on the ledger: transfers between two accounts that never
// move, in one transaction each, and one session that moves accounts to a
// key in the last range (delete and insert in one transaction). The sum and
// the number of accounts stay the same at every commit.
// With gtids, every transfer is kept with the GTID sequence number of its
// commit, so that the ledger of any position can be worked out.
struct Transfer {
  long long seq, from, to, amount;
};

class LedgerLoad {
 public:
  LedgerLoad(const rdtest::ServerInfo &server, const std::string &database, int transfers,
             bool gtids = false)
      : server_(server), database_(database), gtids_(gtids) {
    for (int t = 0; t < transfers; ++t) threads_.emplace_back([this, t] { transfer(t); });
    threads_.emplace_back([this] { move(); });
    // Every writer has committed something before the run starts.
    for (int i = 0; i < 1000 && commits_.load() < 50; ++i) usleep(5000);
  }
  ~LedgerLoad() { stop(); }
  void stop() {
    stop_ = true;
    for (std::thread &t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  long long commits() const { return commits_.load(); }
  std::vector<Transfer> transfers() {
    std::lock_guard<std::mutex> hold(mutex_);
    return done_;
  }
  long long failures() const { return failures_.load(); }
  // The longest time one commit (statement to its answer) took, in ms.
  double longestCommitMs() const { return longest_us_.load() / 1000.0; }

 private:
  MYSQL *connect() {
    MYSQL *conn = mysql_init(nullptr);
    if (mysql_real_connect(conn, nullptr, "root", "", database_.c_str(), 0, server_.socket.c_str(),
                           0) == nullptr) {
      mysql_close(conn);
      ++failures_;
      return nullptr;
    }
    return conn;
  }
  bool run(MYSQL *conn, const std::string &sql) {
    if (mysql_query(conn, sql.c_str()) == 0) return true;
    mysql_query(conn, "ROLLBACK");
    return false;
  }
  bool timedCommit(MYSQL *conn) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run(conn, "COMMIT")) {
      ++failures_;
      return false;
    }
    const long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    long long seen = longest_us_.load();
    while (us > seen && !longest_us_.compare_exchange_weak(seen, us)) {
    }
    ++commits_;
    return true;
  }
  // The sequence number of the session's last commit (domain-server-seq).
  long long lastSeq(MYSQL *conn) {
    long long seq = -1;
    if (mysql_query(conn, "SELECT @@last_gtid") != 0) return seq;
    MYSQL_RES *res = mysql_store_result(conn);
    MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
    if (row != nullptr && row[0] != nullptr) {
      const std::string g = row[0];
      if (g.rfind('-') != std::string::npos) seq = std::stoll(g.substr(g.rfind('-') + 1));
    }
    if (res != nullptr) mysql_free_result(res);
    return seq;
  }
  void transfer(int seed) {
    MYSQL *conn = connect();
    if (conn == nullptr) return;
    std::mt19937_64 rng(static_cast<unsigned>(seed) * 7919u + 17u);
    std::uniform_int_distribution<long long> pick(1, kAccounts);
    auto unmoved = [&] {
      long long a;
      do a = pick(rng);
      while (a % kMovedEvery == 0);
      return a;
    };
    while (!stop_) {
      const long long from = unmoved(), to = unmoved(), amount = pick(rng) % 50 + 1;
      if (from == to) continue;
      // Both rows in one transaction: the sum holds at every commit. The
      // lower key first, so that two transfers never wait on each other.
      const long long first = std::min(from, to), second = std::max(from, to);
      const long long d1 = first == from ? -amount : amount;
      if (!run(conn, "BEGIN") ||
          !run(conn, "UPDATE ledger SET bal = bal + " + std::to_string(d1) +
                         " WHERE id = " + std::to_string(first)) ||
          !run(conn, "UPDATE ledger SET bal = bal + " + std::to_string(-d1) +
                         " WHERE id = " + std::to_string(second))) {
        ++failures_;
        continue;
      }
      if (timedCommit(conn) && gtids_) {
        const long long seq = lastSeq(conn);
        if (seq < 0) ++failures_;
        std::lock_guard<std::mutex> hold(mutex_);
        done_.push_back({seq, from, to, amount});
      }
    }
    mysql_close(conn);
  }
  void move() {
    MYSQL *conn = connect();
    if (conn == nullptr) return;
    std::vector<long long> keys;
    for (long long a = kMovedEvery; a <= kAccounts; a += kMovedEvery) keys.push_back(a);
    std::mt19937_64 rng(4711);
    while (!stop_) {
      long long &key = keys[rng() % keys.size()];
      const std::string from = std::to_string(key), to = std::to_string(key + kStep);
      if (!run(conn, "BEGIN") ||
          !run(conn, "INSERT INTO ledger SELECT id + " + std::to_string(kStep) +
                         ", bal, pad FROM ledger WHERE id = " + from) ||
          !run(conn, "DELETE FROM ledger WHERE id = " + from)) {
        ++failures_;
        continue;
      }
      timedCommit(conn);
      key += kStep;
    }
    mysql_close(conn);
  }

  const rdtest::ServerInfo server_;
  const std::string database_;
  const bool gtids_;
  std::mutex mutex_;
  std::vector<Transfer> done_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> commits_{0};
  std::atomic<long long> failures_{0};
  std::atomic<long long> longest_us_{0};
};

// What one moment of the ledger must look like.
struct LedgerCheck {
  long long rows = 0;
  long long sum = 0;
  long long keysTwice = 0;
  long long accounts = 0;  // distinct account numbers (key modulo kStep)
};

// The rows of the data files: "id,bal,..." lines.
inline LedgerCheck checkLines(const std::vector<std::string> &lines) {
  LedgerCheck c;
  std::set<long long> keys, accounts;
  for (const std::string &l : lines) {
    const long long id = std::stoll(l);
    const long long bal = std::stoll(l.substr(l.find(',') + 1));
    ++c.rows;
    c.sum += bal;
    if (!keys.insert(id).second) ++c.keysTwice;
    accounts.insert(id % kStep);
  }
  c.accounts = static_cast<long long>(accounts.size());
  return c;
}

inline void expectOneMoment(const LedgerCheck &c) {
  EXPECT_EQ(c.sum, kTotal);
  EXPECT_EQ(c.keysTwice, 0);
  EXPECT_EQ(c.rows, kAccounts);
  EXPECT_EQ(c.accounts, kAccounts);
}

// The same of a copy's target table, whose key allows no key twice.
inline void expectTargetOneMoment(SqlClient &target) {
  auto got = target.query("SELECT COUNT(*), SUM(bal), COUNT(DISTINCT id MOD " +
                          std::to_string(kStep) + ") FROM ledger")[0];
  EXPECT_EQ(*got[0], std::to_string(kAccounts));
  EXPECT_EQ(*got[1], std::to_string(kTotal));
  EXPECT_EQ(*got[2], std::to_string(kAccounts));
}

inline std::vector<std::string> rangeFiles(const rdtest::TempDir &dir, const std::string &prefix,
                                           int n) {
  std::vector<std::string> all;
  for (int i = 0; i < n; ++i) {
    const std::string f = dir.file(prefix + std::to_string(i));
    for (std::string &l : splitLines(readFile(f))) all.push_back(std::move(l));
  }
  return all;
}

// The balances read (the "id,bal,..." lines) are the opening ones plus
// exactly the transfers committed up to the GTID position gtid (one domain):
// every transfer before it is in, none after it.
inline void expectBalancesAt(const std::vector<std::string> &lines,
                             const std::vector<Transfer> &transfers, const std::string &gtid) {
  ASSERT_EQ(std::count(gtid.begin(), gtid.end(), '-'), 2) << gtid;
  const long long at = std::stoll(gtid.substr(gtid.rfind('-') + 1));
  std::map<long long, long long> want;
  for (long long a = 1; a <= kAccounts; ++a) want[a] = kOpening;
  long long before = 0, after = 0;
  for (const Transfer &t : transfers) {
    if (t.seq > at) {
      ++after;
      continue;
    }
    ++before;
    want[t.from] -= t.amount;
    want[t.to] += t.amount;
  }
  EXPECT_GT(before, 0) << "no transfer before the snapshot";
  EXPECT_GT(after, 0) << "no transfer after the snapshot";
  std::map<long long, long long> got;
  long long mismatched = 0;
  for (const std::string &l : lines) {
    const long long account = std::stoll(l) % kStep;
    const long long bal = std::stoll(l.substr(l.find(',') + 1));
    if (!got.emplace(account, bal).second || want[account] != bal) ++mismatched;
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(kAccounts));
  EXPECT_EQ(mismatched, 0) << "balances that do not match the position " << gtid;
}

}  // namespace rdledger
