// A query of the user's own on a split table: the check that it compares the
// split key with both range markers, and its form for each range. Composing
// the program's own range queries and binding the bounds is workers.h's.
//
// Each range binds its bounds to :minrid and :maxrid. Bounds alone cannot
// hold every key: the largest key of a type has no value above it (TIME
// 838:59:59, DATETIME(6) 9999-12-31 23:59:59.999999), and an ENUM key's
// smallest and largest by its index are not the smallest and largest by
// its text, which "<" and ">=" compare. So the first range of a user query
// has no lower bound and the last no upper bound, as the program's own
// range queries have: there the comparison with the marker becomes
// "KEY IS NOT NULL".
#pragma once

#include <cstddef>

#include "rowdrain/types.h"

// 0 when query, read in the character set csname (db/sql_text.h), uses
// :minrid and :maxrid (outside quoted texts, quoted names and comments) only
// as "KEY >= :minrid" and "KEY < :maxrid", with keycol as KEY (back-quoted or
// qualified by a table name as the query likes), each standing alone between
// AND, OR, WHERE, ON, HAVING, brackets or the ends of the text; at least one
// of each. Otherwise -1, with what is wrong in why.
int checkRangeQuery(const text *query, const text *keycol, const char *csname, char *why,
                    size_t whylen);

// Writes into out (cap bytes) the form of query for range i of n: in the
// first range every "KEY >= :minrid" becomes "KEY IS NOT NULL", in the last
// every "KEY < :maxrid" does. Returns 0, or -1 (out empty) when the query
// fails the check or its form does not fit.
int composeUserRangeQuery(const text *query, const text *keycol, const char *csname, int i, int n,
                          text *out, size_t cap);
