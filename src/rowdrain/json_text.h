// A small JSON reader and writer for the run record. Byte strings (queries,
// separators, file names) are written one character per byte, code points 0
// to 255, so that any bytes come back exactly as they were; the record keeps
// no text that is not a byte string.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JSONMEMBER;

struct JSONVALUE {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  std::string text;  // a string's bytes, or a number's digits as written
  std::vector<JSONVALUE> items;
  std::vector<JSONMEMBER> members;  // in the order of the text

  // The member named key, or null when there is none (or this is no object).
  const JSONVALUE *member(const char *key) const;
  // Convenience readers: the default when the member is missing or of
  // another kind.
  std::string str(const char *key, const std::string &dflt = "") const;
  long long num(const char *key, long long dflt = 0) const;
  bool isNull(const char *key) const;
};

struct JSONMEMBER {
  std::string first;  // the name
  JSONVALUE second;   // the value
};

// Parses a whole text into *out; 0, or -1 with the byte offset of the fault
// in *where.
int parseJson(const std::string &textin, JSONVALUE *out, size_t *where);

// Appends s as a JSON string, one character per byte.
void appendJsonString(std::string *out, const std::string &s);
