// A table of awkward values for round trips through the program and its
// readers: columns of every class, NULL and empty values, separators,
// quotes, backslashes and line breaks inside values, every byte value,
// multi-byte text, extreme numbers and dates.
#pragma once

#include <string>

#include "support/test_support.h"

namespace rdtest {

// CREATE TABLE name with the awkward table's columns (id INT PRIMARY KEY,
// s, b, t, d, dt, n, f, tm, y, e, big, ti), utf8mb4.
std::string awkwardTableSql(const std::string &name);
// Creates the table aw and fills it with its 6 rows (ids 1 to 6).
void fillAwkward(SqlClient &sql);
constexpr int kAwkwardRows = 6;
// CHECKSUM TABLE's value for table.
std::string tableChecksum(SqlClient &sql, const std::string &table);
// The ids of aw whose row copy lacks or holds otherwise, over the listed
// columns (all of them by default), NULLs compared as NULLs.
std::vector<std::string> awkwardDifferences(SqlClient &sql, const std::string &copy,
                                            const std::string &columns = "");

}  // namespace rdtest
