// Numeric and temporal key values as points on a line and back: decimal
// text of wide integers, civil days of DATETIME values and signed
// microseconds of TIME values. Shared by the value arithmetic of
// key_ranges.cpp and the balancing by row estimates of range_balance.cpp.
#pragma once

#include <mysql.h>

#include "parallel/key_ranges.h"

// Writes v in decimal (a leading '-' when negative) and returns its length;
// out needs room for 41 bytes.
ub4 formatKeyInt(KEYINT v, char *out);
// Reads what formatKeyInt writes; false for anything else.
bool parseKeyInt(const text *v, ub4 len, KEYINT *out);

// An integer bound in the form dbtype: MYSQL_TYPE_LONG (4 bytes),
// MYSQL_TYPE_LONGLONG (8 bytes) or decimal text (MYSQL_TYPE_NEWDECIMAL).
// writeIntBound returns the bytes written into out (room for 48); v must fit
// the form. readIntBound is false for bytes of no such form.
ub4 writeIntBound(KEYINT v, ub4 dbtype, text *out);
bool readIntBound(const text *b, ub4 len, ub4 dbtype, KEYINT *out);

// Days of a proleptic Gregorian date counted from 0000-03-01, free of time
// zones and daylight saving, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d);
void civilFromDays(long long z, long long *y, unsigned *m, unsigned *d);

// A TIME value as signed microseconds, and back (whole days in the day
// member: the client library sends the hours of a TIME parameter in one byte).
long long timeMicros(const MYSQL_TIME &t);
MYSQL_TIME timeFromMicros(long long us);
